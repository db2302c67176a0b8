"""qvn.write against the programs: the same integers (the same bytes for WAV)
as qvn-batch for the same samples, files that read back through soundfile to
the rendered samples, and FLAC data sets read by qvn.Dataset."""

import errno
import hashlib
import json
import os
import subprocess
import sys
import types

import numpy as np
import pytest

import qvn
from conftest import SOURCE_TREE, python_env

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


# A child Python writes one file over an earlier good one under a file-size
# limit (as a full disk fails a write): the sound is small enough to sit in a
# file object's buffer, so the error shows only at flush and close.
LIMITED_WRITE = """
import json, os, resource, sys
import numpy as np
import qvn
path, format, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
audio = np.random.default_rng(1).uniform(-0.5, 0.5, (2, 600)).astype(np.float32)
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
try:
    qvn.write(path, audio, 48000, format=format)
    print(json.dumps({"ok": True}))
except OSError as e:
    print(json.dumps({"errno": e.errno, "text": str(e)}))
"""


@pytest.mark.parametrize("format", ["wav-float", "wav-pcm16", "flac16"])
def test_write_over_the_size_limit_fails_and_keeps_the_earlier_file(tmp_path, format):
    path = qvn.audio_file.output_path(tmp_path / "kept.wav", format)
    earlier = b"the earlier, complete file"
    open(path, "wb").write(earlier)
    got = subprocess.run([sys.executable, "-c", LIMITED_WRITE, path, format, "1000"],
                         env=python_env(), capture_output=True, text=True, check=True)
    result = json.loads(got.stdout)
    assert result.get("errno") == errno.EFBIG, got
    assert path in result["text"] and "File too large" in result["text"]
    assert open(path, "rb").read() == earlier
    assert sorted(p.name for p in tmp_path.iterdir()) == [os.path.basename(path)]


def test_write_errors_name_the_file_and_the_reason(tmp_path):
    audio = np.zeros((2, 64), np.float32)
    (tmp_path / "folder.wav").mkdir()
    (tmp_path / "folder.flac").mkdir()
    cases = [  # path, format, errno
        (tmp_path / "missing" / "a.wav", "wav-float", errno.ENOENT),
        (tmp_path / "missing" / "a.wav", "flac16", errno.ENOENT),
        (tmp_path / "folder.wav", "wav-float", errno.EISDIR),
        (tmp_path / "folder.wav", "flac24", errno.EISDIR),
        (tmp_path / ("n" * 252 + ".wav"), "wav-pcm24", errno.ENAMETOOLONG),
    ]
    for path, format, code in cases:
        with pytest.raises(OSError) as caught:
            qvn.write(path, audio, 48000, format=format)
        assert caught.value.errno == code, (path, format)
        assert caught.value.filename == qvn.audio_file.output_path(path, format)
        assert caught.value.strerror == os.strerror(code)
    assert not [p for p in tmp_path.rglob("*") if ".qvn-tmp-" in p.name]


def test_longest_valid_name_is_written(tmp_path):
    # 255 bytes is the name limit: the temporary's name must not grow with it.
    for format in ("wav-float", "flac16"):
        ext = ".wav" if format == "wav-float" else ".flac"
        path = tmp_path / ("x" * (255 - len(ext)) + ext)
        written = qvn.write(path, np.zeros((2, 64), np.float32), 48000, format=format)
        assert open(path, "rb").read()[:4] in (b"RIFF", b"fLaC")
        assert written["path"] == str(path)
    assert len(list(tmp_path.iterdir())) == 2


@pytest.mark.parametrize("rate", [-1, 0, 0.49999999999999994, 1e12, float("nan"), float("inf"), "48k"])
def test_rates_without_a_header_value_raise_value_error(tmp_path, rate):
    for format in ("wav-float", "wav-pcm16"):
        with pytest.raises(ValueError, match="rate"):
            qvn.write(tmp_path / "r.wav", np.zeros((2, 8), np.float32), rate, format=format)
    assert not list(tmp_path.iterdir())


def test_rate_rounds_halves_away_from_zero_in_both_writers(tmp_path):
    for rate, header in ((22050.5, 22051), (44100.49999999999, 44100), (1, 1)):
        qvn.write(tmp_path / "a.wav", np.zeros((2, 4), np.float32), rate)
        qvn.write(tmp_path / "b.wav", np.zeros((2, 4), np.float32), rate, format="wav-pcm16")
        assert soundfile.info(str(tmp_path / "a.wav")).samplerate == header
        assert soundfile.info(str(tmp_path / "b.wav")).samplerate == header


def test_soundfile_without_its_internals_gives_a_clear_error():
    # A soundfile release without the internals the exact bytes need.
    release = types.SimpleNamespace(__version__="9.9")
    with pytest.raises(RuntimeError, match=r"^soundfile 9\.9 does not expose libsndfile's sf_command"):
        qvn.audio_file._plain_encoding(release, object())
