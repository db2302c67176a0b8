"""The golden corpus rendered through qvn.render gives the stored WAV hashes."""

import hashlib
import json
import math
import struct
import subprocess

import pytest

import qvn
from qvn import _render

from conftest import SOURCE_TREE

GOLDEN = SOURCE_TREE / "tests" / "golden"


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def split_jobs(doc):
    """Each job of a job file as a standalone job object carrying the settings
    it inherits: a job's own "rate", "bpm" or "raw_values" of the wrong kind
    gives way to the top level's."""
    jobs = doc["jobs"] if isinstance(doc.get("jobs"), list) else [doc]
    kinds = {"rate": is_number, "bpm": is_number,
             "raw_values": lambda v: isinstance(v, bool) or is_number(v)}
    result = []
    for job in jobs:
        job = dict(job)
        for key, valid in kinds.items():
            if key in doc and valid(doc[key]) and not valid(job.get(key)):
                job[key] = doc[key]
        result.append(job)
    return result


def has_non_finite(value):
    if isinstance(value, float):
        return not math.isfinite(value)
    if isinstance(value, dict):
        return any(has_non_finite(v) for v in value.values())
    if isinstance(value, list):
        return any(has_non_finite(v) for v in value)
    return False


def as_renderable(job):
    # A dict cannot carry 1e999 past the NaN/infinity check; such a job goes
    # in as JSON text spelling it the way the corpus does.
    if not has_non_finite(job):
        return job
    text = json.dumps(job, ensure_ascii=False, allow_nan=True)
    assert "NaN" not in text
    return text.replace("-Infinity", "-1e999").replace("Infinity", "1e999")


def c_round_to_uint32(x):
    # std::round (halves away from zero), then int32 (NaN and out of range
    # give INT32_MIN), then the header's unsigned field.
    if not math.isfinite(x) or abs(x) >= 2.0**31:
        return 0x80000000
    r = math.floor(abs(x) + 0.5) * (1 if x >= 0 else -1)
    return (r if -(2**31) <= r < 2**31 else -(2**31)) & 0xFFFFFFFF


def wav_bytes(samples, rate):
    frames = samples.shape[1]
    r = c_round_to_uint32(rate)
    data = 8 * frames
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", (36 + data) & 0xFFFFFFFF, b"WAVE",
                         b"fmt ", 16, 3, 2, r, (r * 8) & 0xFFFFFFFF, 8, 32, b"data", data)
    return header + samples.T.astype("<f4").tobytes()


def golden_jobs():
    for path in sorted(GOLDEN.glob("*.json")):
        for job in split_jobs(json.loads(path.read_text(encoding="utf-8"))):
            yield path.name, job


def expected_hashes():
    lines = (GOLDEN / "hashes.txt").read_text().split("\n")
    return dict(reversed(line.split("  ", 1)) for line in lines if line)


def test_golden_corpus_through_render():
    expected = expected_hashes()
    seen = {}
    for file_name, job in golden_jobs():
        out = job["out"]
        assert out not in seen, f"{out} written by {seen[out]} and {file_name}"
        seen[out] = file_name
        job = as_renderable(job)
        samples = qvn.render(job)
        assert samples.dtype.name == "float32" and samples.shape[0] == 2
        digest = hashlib.sha256(wav_bytes(samples, _render.job_info(job)["rate"])).hexdigest()
        assert digest == expected.get(out), f"{file_name}: {out}"
    assert sorted(seen) == sorted(expected)


@pytest.mark.parametrize("rate", [48000, 22050.5, -0.5, 999, 400000.25])
def test_wav_bytes_match_qvn_render(tmp_path, qvn_render, rate):
    # wav_bytes stands in for the program's header writer above; whole files
    # at odd rates (rounded, negative, outside the engine's range) agree.
    job = {"out": "odd_rate.wav", "rate": rate, "beats": 0.25, "notes": [{"pitch": 64}]}
    (tmp_path / "job.json").write_text(json.dumps(job))
    subprocess.run([qvn_render, "render", "job.json"], cwd=tmp_path, check=True,
                   capture_output=True)
    assert wav_bytes(qvn.render(job), rate) == (tmp_path / "odd_rate.wav").read_bytes()
