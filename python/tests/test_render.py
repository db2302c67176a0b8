"""qvn.render, render_many and render_file: equal samples, errors, file names."""

import json
import os
import pathlib
import pickle
import re
import subprocess

import numpy as np
import pytest

import qvn
from qvn import _json, _render

from conftest import SOURCE_TREE, samples_bits
from test_golden import golden_jobs


def varied_jobs():
    """Golden jobs that differ in length, rate, mode and notes."""
    return [job for _, job in golden_jobs()][::9]


def test_render_many_equals_serial_renders():
    jobs = varied_jobs()
    assert len(jobs) >= 16
    serial = [qvn.render(job) for job in jobs]
    for workers in (8, 1, None):
        results = qvn.render_many(jobs, workers=workers)
        assert len(results) == len(jobs)
        for got, want in zip(results, serial):
            assert np.array_equal(samples_bits(got), samples_bits(want))


def test_render_repeats_and_text_equals_dict():
    job = {"beats": 1, "values": {"flt_res": 80, "lfo_pitch": 3},
           "notes": [{"pitch": 48, "vel": 0.5}, {"start": 0.5, "pitch": 55}]}
    first = qvn.render(job)
    assert first.shape == (2, 24000) and first.flags.c_contiguous
    for again in (qvn.render(job), qvn.render(json.dumps(job)), qvn.render(json.dumps(job).encode())):
        assert np.array_equal(samples_bits(again), samples_bits(first))


@pytest.mark.parametrize("job,same_as", [
    # NumPy scalars and arrays are written as the values they hold.
    ({"beats": np.float32(0.5), "notes": np.array([[{"pitch": np.int64(60)}]])[0].tolist(),
      "values": {"flt_cutoff": np.float64(900.0), "mode": np.bool_(False)}},
     {"beats": 0.5, "notes": [{"pitch": 60}], "values": {"flt_cutoff": 900.0, "mode": False}}),
    # A key of the wrong kind is passed through and takes its default (8 beats).
    ({"beats": "four", "notes": [{"pitch": 60, "vel": "loud"}]},
     {"beats": 8, "notes": [{"pitch": 60, "vel": 100}]}),
    # Parameters named by id, as an int key or a decimal string.
    ({"beats": 0.5, "values": {26: 500}, "notes": [{}]},
     {"beats": 0.5, "values": {"flt_cutoff": 500}, "notes": [{}]}),
])
def test_dict_meaning_is_kept(job, same_as):
    assert np.array_equal(samples_bits(qvn.render(job)), samples_bits(qvn.render(same_as)))


@pytest.mark.parametrize("job,where", [
    ({"beats": float("nan")}, "job.beats"),
    ({"notes": [{"pitch": 60}, {"vel": float("inf")}]}, "job.notes[1].vel"),
    ({"values": {"flt_cutoff": np.float32("-inf")}}, "job.values.flt_cutoff"),
])
def test_nan_and_infinity_are_refused_before_rendering(job, where):
    with pytest.raises(ValueError, match=f"^{re.escape(where)} is"):
        qvn.render(job)
    with pytest.raises(ValueError, match=r"^jobs\[1\]"):
        qvn.render_many([{}, job])


@pytest.mark.parametrize("job,status,message", [
    ("{not json", 1, "invalid JSON"),
    ("[1, 2]", 1, "invalid JSON"),
    ({"beats": 41667}, 4, "job too long: "),
])
def test_library_errors_raise_qvn_error(job, status, message):
    with pytest.raises(qvn.JobError) as caught:
        qvn.render(job)
    assert isinstance(caught.value, ValueError)
    assert caught.value.status == status
    assert str(caught.value).startswith(message) and caught.value.message == str(caught.value)


@pytest.mark.parametrize("name,cls,builtin", [
    ("QVN_E_INVALID_JSON", qvn.JobError, ValueError),
    ("QVN_E_JOB_INDEX", qvn.JobIndexError, IndexError),
    ("QVN_E_NO_OUT", qvn.JobError, ValueError),
    ("QVN_E_TOO_LONG", qvn.JobError, ValueError),
    ("QVN_E_BUFFER", qvn.ArgumentError, ValueError),
    ("QVN_E_NO_MEMORY", qvn.NoMemoryError, MemoryError),
    ("QVN_E_WRITE", qvn.WriteError, OSError),
    ("QVN_E_STOPPED", qvn.StoppedError, Exception),
    ("QVN_E_READ", qvn.ReadError, OSError),
    ("QVN_E_ARGUMENT", qvn.ArgumentError, ValueError),
    ("QVN_E_REFUSED", qvn.RefusedError, OSError),
    ("QVN_E_INTERNAL", qvn.InternalError, RuntimeError),
])
def test_each_status_raises_its_subclass(name, cls, builtin):
    from qvn import _lib

    status = getattr(_lib, name)
    assert _lib.lib().qvn_status_name(status).decode() == name
    error = _lib.error("what went wrong", status)
    assert type(error) is cls and isinstance(error, (qvn.Error, builtin))
    assert (str(error), error.status) == ("what went wrong", status)
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), again.message, again.status) == (cls, error.message, status)
    if isinstance(error, OSError):
        assert (error.errno, error.strerror) == (None, "what went wrong")


def test_version_is_the_librarys_release():
    number = qvn._lib.lib().qvn_version()
    assert qvn.__version__ == f"{number // 10000}.{number // 100 % 100}.{number % 100}"
    assert qvn.__version__ == (SOURCE_TREE / "VERSION").read_text().strip()


@pytest.mark.parametrize("job", [{"jobs": []}, {"jobs": [{}, {}]}, 42])
def test_render_takes_exactly_one_job(job):
    with pytest.raises(ValueError if isinstance(job, dict) else TypeError):
        qvn.render(job)


def test_error_in_render_many_is_raised():
    with pytest.raises(qvn.Error, match="job too long"):
        qvn.render_many([{}, {"beats": 41667}, {}], workers=2)


def test_render_file_matches_qvn_render(tmp_path, monkeypatch, qvn_render):
    job_file = SOURCE_TREE / "examples" / "batch_one_shots.json"
    (tmp_path / "py").mkdir()
    (tmp_path / "cli").mkdir()
    monkeypatch.chdir(tmp_path / "py")
    count = qvn.render_file(job_file)
    subprocess.run([qvn_render, "render", str(job_file)], cwd=tmp_path / "cli", check=True,
                   capture_output=True)
    names = sorted(os.listdir(tmp_path / "cli"))
    assert count == len(names) == 4
    assert sorted(os.listdir(tmp_path / "py")) == names
    for name in names:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()


def test_render_file_errors(tmp_path):
    missing = tmp_path / "missing.json"
    bad = tmp_path / "bad.json"
    bad.write_text("{")
    batch = tmp_path / "batch.json"
    batch.write_text(json.dumps({"jobs": [
        {"out": str(tmp_path / "first.wav"), "beats": 0.1},
        {"beats": 0.1},
        {"out": str(tmp_path / "third.wav"), "beats": 0.1},
    ]}))
    cases = [
        (missing, 9, f"cannot read {missing}"),
        (tmp_path, 9, f"cannot read {tmp_path}"),
        (bad, 1, f"invalid JSON in {bad}"),
        (batch, 3, "job missing 'out'"),
    ]
    for path, status, message in cases:
        with pytest.raises(qvn.Error) as caught:
            qvn.render_file(path)
        assert (caught.value.status, caught.value.message) == (status, message)
        assert isinstance(caught.value, OSError if status == 9 else ValueError)
    # The batch stopped at its second job: the first file remains, the third
    # was never written.
    assert (tmp_path / "first.wav").is_file() and not (tmp_path / "third.wav").exists()


OUT_NAMES = [
    "café.wav",
    "日本語 ü.wav",
    'quote"and\\backslash.wav',
    "tab\tnewline\nreturn\r.wav",
    "bs\bff\fesc\x1b.wav",
    "\\u00e9 stays six characters.wav",
    os.fsdecode(b"not utf-8 \xff.wav"),
]


@pytest.mark.parametrize("name", OUT_NAMES)
def test_out_reaches_the_file_system_unchanged(tmp_path, name):
    out = str(tmp_path / name)
    job = {"out": out, "beats": 0.1, "notes": [{"pitch": 60}]}
    assert _render.job_info(job)["out"] == out
    job_file = tmp_path / "job.json"
    job_file.write_bytes(_json.encode(job))
    assert qvn.render_file(job_file) == 1
    assert os.fsencode(name) in os.listdir(os.fsencode(tmp_path))
    written = pathlib.Path(out).read_bytes()
    assert written[44:] == qvn.render(job).T.astype("<f4").tobytes()
