"""The preset library: every demo passes the quality gate, presets differ from
each other on paper and to the ear, the three ways of rendering agree byte
for byte, and the functions that list, read, tag and check behave."""
import collections
import itertools
import json
import subprocess

import numpy as np
import pytest

import qvn
from qvn import quality
from qvn._presets import stored_values

from conftest import SOURCE_TREE

PRESETS = SOURCE_TREE / "presets"
QVN_BATCH = SOURCE_TREE / "build" / "qvn-batch"
RATE = 48000

# Largest number of the 59 stored values two presets may share.
MAX_SHARED_VALUES = 54
# Smallest spectrogram distance (dB) between two demos of a category; see
# docs/presets.md for how it was chosen.
MIN_DEMO_DISTANCE_DB = 4.0


@pytest.fixture(scope="module")
def demos():
    """Every preset with its job and its demo, rendered through the library."""
    listed = qvn.presets()
    jobs = [qvn.preset(p["name"]) for p in listed]
    return list(zip(listed, jobs, qvn.render_many(jobs)))


def test_library_layout(demos):
    files = sorted(PRESETS.glob("*/*.json"))
    assert len(demos) == len(files) >= 64
    by_category = collections.Counter(p["category"] for p, _, _ in demos)
    assert len(by_category) >= 8 and min(by_category.values()) >= 5, by_category
    outs = set()
    for p, job, audio in demos:
        record = job["preset"]
        assert p["name"] == f"{record['category']}/{record['name']}", p["path"]
        assert p["path"] == PRESETS / record["category"] / (record["name"] + ".json")
        assert record["description"] and "\n" not in record["description"], p["name"]
        assert isinstance(record["tags"], list) and record["tags"], p["name"]
        assert 2.0 <= audio.shape[1] / RATE <= 8.0, p["name"]
        outs.add(job["out"])
    # Every demo has its own output name, so one folder holds them all.
    assert len(outs) == len(demos)


def test_presets_are_clean_job_files():
    """qvn-batch --check finds nothing: no misspelt parameter, no value out of
    range, no fractional velocity, and the "preset" record is accepted."""
    result = subprocess.run([str(QVN_BATCH), "--check", *sorted(map(str, PRESETS.glob("*/*.json")))],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_reader_ignores_the_preset_record(demos):
    _, job, audio = demos[0]
    bare = {k: v for k, v in job.items() if k != "preset"}
    assert np.array_equal(qvn.render(bare).view("<u4"), audio.view("<u4"))


def test_every_demo_passes_the_gate(demos):
    failures = [f"{p['name']}: {rule}" for p, _, audio in demos
                for rule in qvn.check_sound(audio, RATE)]
    assert not failures, "\n".join(failures)


def test_loudness_is_even_within_each_category(demos):
    by_category = collections.defaultdict(dict)
    for p, _, audio in demos:
        by_category[p["category"]][p["name"]] = quality.levels(audio)["rms_dbfs"]
    failures = [f for rms in by_category.values() for f in quality.check_category(rms)]
    assert not failures, "\n".join(failures)


def test_patches_differ_in_enough_values(demos):
    stored = [(p["name"], stored_values(job)) for p, job, _ in demos]
    too_close = []
    for (a, va), (b, vb) in itertools.combinations(stored, 2):
        shared = sum(x == y for x, y in zip(va, vb))
        if shared > MAX_SHARED_VALUES:
            too_close.append(f"{a} and {b} share {shared} of 59 stored values")
    assert not too_close, "\n".join(too_close)


def test_demos_differ_within_each_category(demos):
    too_close = []
    for (pa, _, a), (pb, _, b) in itertools.combinations(demos, 2):
        if pa["category"] != pb["category"]:
            continue
        d = quality.spectral_distance(a, RATE, b, RATE)
        if d < MIN_DEMO_DISTANCE_DB:
            too_close.append(f"{pa['name']} and {pb['name']}: {d:.2f} dB")
    assert not too_close, "\n".join(too_close)


def test_examples_pass_the_gate():
    failures = []
    for path in sorted((SOURCE_TREE / "examples").glob("*.json")):
        doc = json.loads(path.read_text())
        top = {k: doc[k] for k in ("rate", "bpm", "raw_values") if k in doc}
        for job in doc.get("jobs", [doc]):
            job = {**top, **job}
            rate = job.get("rate", RATE)
            failures += [f"{path.name} {job['out']}: {rule}"
                         for rule in qvn.check_sound(qvn.render(job), rate)]
    assert not failures, "\n".join(failures)


def test_demos_render_alike_through_program_library_and_batch(demos, qvn_render, tmp_path):
    """qvn-render, qvn-batch (over a glob of the category folders) and the
    library (qvn.render) give the same samples for every demo."""
    (tmp_path / "cli").mkdir()
    (tmp_path / "batch").mkdir()
    for p, _, _ in demos:
        subprocess.run([qvn_render, "render", str(p["path"])], cwd=tmp_path / "cli", check=True,
                       capture_output=True)
    subprocess.run([str(QVN_BATCH), "--workers", "2", *sorted(map(str, PRESETS.glob("*/*.json")))],
                   cwd=tmp_path / "batch", check=True, capture_output=True)
    for p, job, audio in demos:
        cli = (tmp_path / "cli" / job["out"]).read_bytes()
        assert (tmp_path / "batch" / job["out"]).read_bytes() == cli, p["name"]
        samples = np.frombuffer(cli, "<f4", offset=44).reshape(-1, 2).T
        assert np.array_equal(samples.view("<u4"), audio.view("<u4")), p["name"]


def test_preset_lookup(tmp_path, monkeypatch):
    first = qvn.presets()[0]
    assert qvn.preset(first["name"]) == json.loads(first["path"].read_text())
    for name in ["bass", "bass/", "nope/none", "../bass/x", "bass/../../etc", "a/b/c"]:
        with pytest.raises(KeyError):
            qvn.preset(name)
    # QVN_PRESETS_DIR points the library elsewhere: the listing follows it.
    (tmp_path / "lab").mkdir()
    (tmp_path / "lab" / "beep.json").write_text(json.dumps(
        {"preset": {"name": "beep", "category": "lab", "tags": ["test"], "description": "A beep."},
         "out": "beep.wav", "values": {"poly": 1, "osc1_type": 3, "osc1_fm_index": 2}}))
    monkeypatch.setenv("QVN_PRESETS_DIR", str(tmp_path))
    assert qvn.presets() == [{"name": "lab/beep", "category": "lab",
                              "tags": ["test", "mono", "fm", "sustained"],
                              "description": "A beep.", "path": tmp_path / "lab" / "beep.json"}]
    assert qvn.presets("bass") == []
    monkeypatch.setenv("QVN_PRESETS_DIR", str(tmp_path / "missing"))
    with pytest.raises(OSError, match="QVN_PRESETS_DIR"):
        qvn.presets()


@pytest.mark.parametrize("values, tags", [
    ({}, ["poly", "sustained"]),
    ({"poly": 1, "glide": 80}, ["mono", "glide", "sustained"]),
    ({"osc1_unison": 3}, ["poly", "unison", "sustained"]),
    ({"osc1_type": 1}, ["poly", "unison", "sustained"]),
    ({"osc1_type": 2, "osc1_detune": 10}, ["poly", "unison", "wavetable", "sustained"]),
    ({"osc1_type": 2}, ["poly", "wavetable", "sustained"]),
    ({"osc1_type": 3}, ["poly", "sustained"]),                  # FM at index 0 is a sine
    ({"osc1_type": 3, "osc1_fm_index": 1}, ["poly", "fm", "sustained"]),
    ({"drive_amt": 3}, ["poly", "drive", "sustained"]),
    ({"drive_amt": 3, "drive_mix": 0}, ["poly", "sustained"]),  # a mix of 0 turns it off
    ({"flt_drive": 1}, ["poly", "drive", "sustained"]),
    ({"amp_atk": 500}, ["poly", "slow-attack", "sustained"]),
    ({"amp_sus": 0}, ["poly", "percussive"]),
    ({"mode": 1}, ["poly", "percussive"]),
    ({"lfo_cutoff": 12}, ["poly", "sustained", "lfo"]),
    ({"lfo_rate": 5}, ["poly", "sustained"]),                   # a rate alone moves nothing
    ({"4": 1, "12": 4}, ["mono", "unison", "sustained"]),       # parameters named by id
    ({"osc1_type": 1, "osc1_unison": "7", "poly": None}, ["poly", "unison", "sustained"]),
])
def test_feature_tags(values, tags):
    assert qvn.feature_tags({"values": values}) == tags


def test_feature_tags_read_stored_values():
    stored = {"poly": qvn.to_stored("poly", 1), "amp_atk": qvn.to_stored("amp_atk", 900)}
    assert qvn.feature_tags({"raw_values": True, "values": stored}) == \
        ["mono", "slow-attack", "sustained"]


def _faded_tone(seconds=1.0, amplitude=0.5, fade=0.2):
    t = np.arange(int(seconds * RATE)) / RATE
    env = np.clip((0.9 * seconds - t) / fade, 0, 1)  # silent for its last 0.1 s
    tone = amplitude * np.sin(2 * np.pi * 220 * t) * env
    return np.stack([tone, tone]).astype(np.float32)


def _offset(dc):
    """A constant offset while the tone sounds, none in its silent end."""
    return np.where(np.arange(RATE) < 0.85 * RATE, dc, 0).astype(np.float32)


@pytest.mark.parametrize("change, rules", [
    (lambda x: x, []),
    (lambda x: x[0], []),                                    # one channel, 1-D
    (lambda x: np.where(np.arange(x.shape[1]) == 9, np.nan, x), ["finite"]),
    (lambda x: x * 2.2, ["peak"]),                           # +0.8 dBFS
    (lambda x: x * 0.05, ["peak"]),                          # -32 dBFS peak
    (lambda x: x * 0.1 * np.linspace(1, 0, x.shape[1]) ** 8, ["rms"]),
    (lambda x: x + _offset(0.02), ["dc", "dc"]),             # 2 % of full scale, 6 % of RMS
    (lambda x: np.stack([x[0], x[1] - _offset(0.02)]), ["dc"]),  # one channel only
    (lambda x: x + _offset(0.008), []),                      # under 1 % of full scale
    (lambda x: x[:, : int(0.75 * RATE)], ["tail"]),          # cut before the fade ends
])
def test_check_sound_rules(change, rules):
    failed = qvn.check_sound(change(_faded_tone()), RATE)
    assert [f.split(":")[0] for f in failed] == rules, failed


def test_check_sound_figures_and_errors():
    loud = _faded_tone() * 2.2
    assert qvn.check_sound(loud, RATE) == ["peak: 0.8 dBFS, outside -30 to -1 dBFS"]
    assert qvn.check_sound(np.zeros((2, 100), np.float32), RATE) == [
        "peak: silence, outside -30 to -1 dBFS", "rms: silence, not above -40 dBFS"]
    for audio, rate in [(np.zeros((2, 0), np.float32), RATE), (np.zeros((2, 2, 2)), RATE),
                        (np.zeros((2, 10), np.int16), RATE), (np.zeros((2, 10)), 0)]:
        with pytest.raises(ValueError):
            qvn.check_sound(audio, rate)


def test_category_rule():
    assert quality.check_category({"a": -20.0, "b": -21.0, "c": -22.9}) == []
    failed = quality.check_category({"a": -20.0, "b": -21.0, "c": -24.5})
    assert failed == ["c: rms: -24.5 dBFS is -3.5 dB from its category's median -21.0 dBFS "
                      "(at most 3 dB)"]


def test_spectral_distance_ignores_level_and_sees_timbre():
    tone = _faded_tone()
    assert quality.spectral_distance(tone, RATE, tone * 0.1, RATE) < 1e-6
    noise = np.random.default_rng(1).standard_normal(tone.shape) * 0.1
    assert quality.spectral_distance(tone, RATE, noise, RATE) > 10


def test_gallery_is_current():
    """docs/presets.md is what scripts/make_preset_gallery.py makes today
    (its text: figures to 0.1 dB; the pictures are not compared)."""
    result = subprocess.run(["/usr/bin/python3", str(SOURCE_TREE / "scripts" / "make_preset_gallery.py"),
                             "--check"], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]


def test_design_tool_measures_a_preset():
    """scripts/preset_tool.py measure prints one row of figures per preset."""
    result = subprocess.run(["/usr/bin/python3", str(SOURCE_TREE / "scripts" / "preset_tool.py"),
                             "measure", "bass/round_sub", "presets/lead/chip_trill.json"],
                            capture_output=True, text=True, cwd=SOURCE_TREE)
    assert result.returncode == 0, result.stderr
    header, *rows = result.stdout.splitlines()
    assert header.split()[:3] == ["preset", "peak", "rms"] and len(rows) == 2
    assert [len(r.split()) for r in rows] == [len(header.split())] * 2
    assert float(rows[0].split()[6]) > 90  # a sub bass: over 90 % of its energy below 300 Hz
