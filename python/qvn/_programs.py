"""The command-line programs as console scripts of the package.

A wheel carries qvn-render, qvn-batch and qvn-dataset in qvn/bin/ (setup.py
builds them with the library), and pip puts a script of each name on the
environment's PATH that runs the program with its arguments. From the source
tree (no bin/), the scripts run the CMake build's programs in build/.
"""

from __future__ import annotations

import os
import pathlib
import sys
from typing import Optional

_PACKAGE = pathlib.Path(__file__).resolve().parent


def program_path(name: str) -> Optional[pathlib.Path]:
    """The path of program `name` ("qvn-batch") this package runs, or None
    when it has none (a build without libsndfile or CLI11 has no qvn-batch or
    qvn-dataset)."""
    for folder in (_PACKAGE / "bin", _PACKAGE.parent.parent / "build"):
        path = folder / name
        if path.is_file() and os.access(path, os.X_OK):
            return path
    return None


def _run(name: str) -> None:
    path = program_path(name)
    if path is None:
        sys.exit(f"{name}: not part of this installation of qvn (building it needs libsndfile "
                 "and CLI11: apt-get install libsndfile1-dev libcli11-dev, then reinstall)")
    # The package's copy of the presets, for recipes that name them.
    if "QVN_PRESETS_DIR" not in os.environ and (_PACKAGE / "presets").is_dir():
        os.environ["QVN_PRESETS_DIR"] = str(_PACKAGE / "presets")
    os.execv(path, [name] + sys.argv[1:])


def render() -> None:
    _run("qvn-render")


def batch() -> None:
    _run("qvn-batch")


def dataset() -> None:
    _run("qvn-dataset")
