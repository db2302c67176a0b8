"""qvn.write against the programs: the same integers (the same bytes for WAV)
as qvn-batch for the same samples, files that read back through soundfile to
the rendered samples, and FLAC data sets read by qvn.Dataset."""

import hashlib
import json
import subprocess

import numpy as np
import pytest

import qvn
from conftest import SOURCE_TREE

soundfile = pytest.importorskip("soundfile")

QVN_BATCH = SOURCE_TREE / "build" / "qvn-batch"
QVN_DATASET = SOURCE_TREE / "build" / "qvn-dataset"

JOB = {"rate": 48000, "bpm": 120, "beats": 2,
       "values": {"osc1_unison": 5, "osc1_spread": 90, "osc1_detune": 40, "level": 0.7},
       "notes": [{"start": 0, "duration": 1, "pitch": 57, "vel": 0.9}]}

CASES = [  # format, --channels, --normalize-peak
    ("wav-float", 2, None), ("wav-float", 1, -1.0),
    ("wav-pcm16", 2, None), ("wav-pcm16", 1, -0.5),
    ("wav-pcm24", 2, -3.0), ("flac16", 2, None), ("flac16", 1, -1.0), ("flac24", 2, None),
]


def batch(tmp, format, channels, peak):
    assert QVN_BATCH.is_file(), f"build {QVN_BATCH} first (scripts/check_python.sh does)"
    (tmp / "job.json").write_text(json.dumps(dict(JOB, out="tone.wav")))
    args = [str(QVN_BATCH), "--format", format, "--channels", str(channels), "--stats", "stats.jsonl"]
    if peak is not None:
        args += ["--normalize-peak", str(peak)]
    subprocess.run(args + ["job.json"], cwd=tmp, check=True, capture_output=True)
    return json.loads((tmp / "stats.jsonl").read_text().splitlines()[0])


def ints(path):
    info = soundfile.info(str(path))
    data, _ = soundfile.read(str(path), dtype="int32", always_2d=True)
    return data, info


@pytest.mark.parametrize("format,channels,peak", CASES)
def test_write_stores_what_qvn_batch_stores(tmp_path, format, channels, peak):
    line = batch(tmp_path, format, channels, peak)
    rendered = qvn.render(JOB)
    written = qvn.write(tmp_path / "py.wav", rendered, 48000, format=format, channels=channels,
                        normalize_peak=peak)
    program = tmp_path / line["out"]
    assert written["path"].endswith(".flac" if format.startswith("flac") else ".wav")
    assert written["samples_sha256"] == line["samples_sha256"]
    assert written["output"] == line["output"]
    if format.startswith("wav"):
        assert open(written["path"], "rb").read() == program.read_bytes()
    else:
        a, info = ints(written["path"])
        b, _ = ints(program)
        assert info.subtype == ("PCM_16" if format == "flac16" else "PCM_24")
        assert np.array_equal(a, b)
    assert hashlib.sha256(program.read_bytes()).hexdigest() == line["sha256"]

    # Read back through soundfile: the stored samples, exactly for float,
    # within half a step for integers.
    expected, _ = qvn.audio_file.shape(rendered, channels, peak)
    back, rate = qvn.read(program)
    assert rate == 48000 and back.shape == expected.shape
    bits = qvn.audio_file.FORMATS[format][3]
    if bits == 0:
        assert np.array_equal(back.view("<u4"), expected.view("<u4"))
    else:
        step = 1.0 / (1 << (bits - 1))
        assert np.max(np.abs(back.astype(np.float64) - expected)) <= 0.5 * step
    if peak is not None:
        assert abs(20 * np.log10(np.max(np.abs(expected))) - peak) < 0.01


def test_integer_rule_and_silence():
    values = np.array([0.5, 1.5, -2.5, 32767.0, 32767.5, 32768.0, -32768.0, -32768.5, -32769.0],
                      np.float64) / 32768.0
    got, clipped = qvn.audio_file.to_pcm(values.astype(np.float32), 16)
    assert got.tolist() == [0, 2, -2, 32767, 32767, 32767, -32768, -32768, -32768]
    assert clipped == 3
    got, clipped = qvn.audio_file.to_pcm(np.array([np.nan, np.inf], np.float32), 24)
    assert got.tolist() == [0, 8388607] and clipped == 2
    silent, info = qvn.audio_file.shape(np.zeros((2, 16), np.float32), 1, -1.0)
    assert info == {"gain": 1.0, "gain_db": 0.0, "silent": True} and not silent.any()


def test_flac_dataset_reads_through_dataset(tmp_path):
    recipe = {"seed": 3, "size": 4, "rate": 16000,
              "note": {"pitch": [45, 57], "seconds": 0.2, "tail": 0.05},
              "sample": {"flt_cutoff": {"real": [300, 6000]}},
              "output": {"format": "flac16", "channels": 1, "normalize_peak_dbfs": -1}}
    (tmp_path / "recipe.json").write_text(json.dumps(recipe))
    subprocess.run([str(QVN_DATASET), str(tmp_path / "recipe.json"), str(tmp_path / "set")],
                   check=True, capture_output=True)
    data = qvn.Dataset(tmp_path / "set")
    for index in range(4):
        audio, label = data[index]
        assert audio.shape == (1, label["frames"])
        assert label["output"]["format"] == "flac16" and label["output"]["channels"] == 1
        # The item's samples, shaped and stored as 16-bit integers.
        rendered = qvn.render(label["job"])
        shaped, info = qvn.audio_file.shape(rendered, 1, -1.0)
        assert info["gain"] == label["output"]["gain"]
        expected, _ = qvn.audio_file.to_pcm(shaped, 16)
        assert np.array_equal(np.rint(audio * 32768.0).astype(np.int32), expected)
        # sample() gives the label but for the file's hash.
        made = qvn.sample(recipe, index)
        assert made["sha256"] is None
        assert dict(made, sha256=label["sha256"]) == label
