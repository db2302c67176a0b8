import json
import os
import pathlib
import subprocess

import pytest


SOURCE_TREE = pathlib.Path(__file__).resolve().parents[2]
QVN_RENDER = SOURCE_TREE / "build" / "qvn-render"
PYTHON_DIR = SOURCE_TREE / "python"


@pytest.fixture(scope="session")
def qvn_render():
    """The command-line program of the same build, to compare against."""
    assert QVN_RENDER.is_file(), f"build {QVN_RENDER} first (scripts/check_python.sh does)"
    return str(QVN_RENDER)


@pytest.fixture(scope="session")
def values_json(qvn_render):
    return json.loads(subprocess.run([qvn_render, "--values-json"], check=True,
                                     capture_output=True).stdout)


def samples_bits(samples):
    """Bit patterns, so that equal means bit for bit (NaN and -0 included)."""
    return samples.view("<u4")


def python_env(**extra):
    """The environment for a child Python that imports this source tree's qvn."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QVN_LIBRARY")}
    env["PYTHONPATH"] = str(PYTHON_DIR)
    env.update(extra)
    return env
