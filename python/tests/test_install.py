"""The wheel installed into a fresh virtual environment: the package imports
from any folder and renders with its own copy of the library, its console
scripts run the programs it ships, and its metadata says what it is."""

import hashlib
import os
import subprocess

import qvn

from conftest import PYTHON_DIR, SOURCE_TREE, samples_bits

PRESETS = SOURCE_TREE / "presets"

VERSION = (SOURCE_TREE / "VERSION").read_text().strip()
JOB = {"beats": 0.5, "values": {"osc1_type": 1}, "notes": [{"pitch": 57, "vel": 90}]}

CHECK = f"""
import hashlib, importlib.metadata, json, pathlib, qvn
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
meta = importlib.metadata.metadata("qvn")
print(json.dumps({{k: meta[k] for k in ("Version", "Summary", "License", "Requires-Python")}}))
print(len(meta.get_payload() or meta["Description"] or ""))
print(hashlib.sha256(qvn.render({JOB!r}).view("<u4").tobytes()).hexdigest())
"""


def test_wheel_in_a_fresh_venv(tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QVN_LIBRARY")}

    def run(*args, cwd=None):
        done = subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env,
                              cwd=cwd)
        assert done.returncode == 0, f"{args}: {done.stdout}{done.stderr}"
        return done.stdout

    venv = tmp_path / "venv"
    run("/usr/bin/python3", "-m", "venv", "--system-site-packages", venv)
    run(venv / "bin" / "pip", "wheel", "--no-deps", "--no-build-isolation", "--no-index",
        "-w", tmp_path / "dist", PYTHON_DIR)
    (wheel,) = (tmp_path / "dist").glob("qvn-*.whl")
    run(venv / "bin" / "pip", "install", "--no-index", wheel)

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    meta, description, digest = run(venv / "bin" / "python", "-c", CHECK,
                                    cwd=elsewhere).splitlines()
    version = (SOURCE_TREE / "VERSION").read_text().strip()
    assert meta == ('{"Version": "%s", "Summary": "Offline renderer of an eight-voice synthesizer '
                    'engine: the engine, its programs and a Python module that renders jobs into '
                    'NumPy arrays", "License": "MIT", "Requires-Python": ">=3.9"}' % version)
    assert int(description) > 1000  # the README
    assert digest == hashlib.sha256(samples_bits(qvn.render(JOB)).tobytes()).hexdigest()

    # The programs, run through the console scripts from another folder.
    for program in ("qvn-dataset", "qvn-batch"):
        out = run(venv / "bin" / program, "--version", cwd=elsewhere)
        assert out.startswith(f"{program} {version} "), out
    assert '"uid"' in run(venv / "bin" / "qvn-render", "--version", cwd=elsewhere)
    assert "--no-browser" in run(venv / "bin" / "qvn-studio", "--help", cwd=elsewhere)
