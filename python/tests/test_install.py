"""pip install into a fresh virtual environment; the package imports from
any folder, renders with its own copy of the library and carries the
presets."""

import hashlib
import os
import subprocess

import qvn

from conftest import PYTHON_DIR, SOURCE_TREE, samples_bits

PRESETS = SOURCE_TREE / "presets"

VERSION = (SOURCE_TREE / "VERSION").read_text().strip()
JOB = {"beats": 0.5, "values": {"osc1_type": 1}, "notes": [{"pitch": 57, "vel": 90}]}

CHECK = f"""
import hashlib, json, pathlib, qvn
package = pathlib.Path(qvn.__file__).resolve().parent
assert package.parent.name == "site-packages", package
assert qvn.library_path() == package / "libqvn.so.1", qvn.library_path()
assert qvn.presets_dir() == package / "presets", qvn.presets_dir()
assert len(qvn.presets()) == {len(list(PRESETS.glob("*/*.json")))}
assert (package / "py.typed").is_file()
from qvn.report import page  # its template and style come along as package files
assert "<table" in page.page_html("t", "s", [], [], {{}}, [], False, 0, 1, str) and "th" in page._static("report.css")
import importlib.metadata
assert importlib.metadata.version("qvn") == qvn.__version__ == {VERSION!r}
for name in ("index.html", "studio.js", "studio.css"):
    assert (package / "studio" / "static" / name).is_file(), name
print(hashlib.sha256(qvn.render({JOB!r}).view("<u4").tobytes()).hexdigest())
"""


def test_pip_install_into_a_fresh_venv(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, capture_output=True)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QVN_LIBRARY")}
    installed = subprocess.run(
        [str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
         str(PYTHON_DIR)],
        capture_output=True, text=True, env=env,
    )
    assert installed.returncode == 0, installed.stdout + installed.stderr
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    run = subprocess.run([str(venv / "bin" / "python"), "-c", CHECK], capture_output=True,
                         text=True, env=env, cwd=elsewhere)
    assert run.returncode == 0, run.stderr
    want = hashlib.sha256(samples_bits(qvn.render(JOB)).tobytes()).hexdigest()
    assert run.stdout.strip() == want
    studio = subprocess.run([str(venv / "bin" / "qvn-studio"), "--help"], capture_output=True,
                            text=True, env=env, cwd=elsewhere)
    assert studio.returncode == 0 and "--no-browser" in studio.stdout, studio.stderr
