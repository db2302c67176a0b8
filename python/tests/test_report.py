"""qvn.report: WAV reading and writing, levels, inputs of every kind, the
choice of sounds, the pages, and the pages in headless Chromium with the
network off.

The browser test needs Debian's chromium; it is skipped without it unless
QVN_REPORT_BROWSER=require (scripts/check_report.sh sets it). With
QVN_UPDATE_SCREENSHOT=1 it also rewrites docs/report-screenshot.png.
"""

import hashlib
import io
import json
import math
import os
import pathlib
import re
import struct
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("matplotlib")

import qvn  # noqa: E402
from qvn import _wav, report  # noqa: E402
from qvn.report import draw, inputs  # noqa: E402

from chromium import Chromium, find_chromium  # noqa: E402
from conftest import SOURCE_TREE, python_env, samples_bits  # noqa: E402

SCREENSHOT = SOURCE_TREE / "docs" / "report-screenshot.png"


def wav_header(tag, channels, rate, bits, data_len, extensible=False):
    block = channels * bits // 8
    if extensible:
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits,
                          22, bits, 0) + struct.pack("<H", tag) + bytes(14)
    else:
        fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + data_len) + b"WAVE"
            + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_len))


def test_wav_files_written_like_qvn_render_and_read_back(tmp_path, qvn_render):
    # Rates with a fraction: the header holds the rate rounded, halves away from zero.
    for rate, header_rate in ((48000, 48000), (22050.5, 22051), (44100.4, 44100)):
        job = {"rate": rate, "beats": 0.25, "notes": [{"pitch": 50}], "values": {"flt_res": 70}}
        out = tmp_path / f"{rate}.wav"
        (tmp_path / "job.json").write_text(json.dumps(dict(job, out=str(out))))
        subprocess.run([qvn_render, "render", str(tmp_path / "job.json")], check=True,
                       capture_output=True)
        samples = qvn.render(job)
        assert _wav.float_wav_bytes(samples, rate) == out.read_bytes()
        back, got_rate = _wav.read_wav(out)
        assert got_rate == header_rate
        assert np.array_equal(samples_bits(back), samples_bits(samples))


@pytest.mark.parametrize("tag,bits,extensible,ints,want", [
    (1, 16, False, np.array([0, 16384, -32768, 32767], "<i2"), [0, 0.5, -1, 32767 / 32768]),
    (1, 8, False, np.array([128, 192, 0, 255], "u1"), [0, 0.5, -1, 127 / 128]),
    (1, 32, True, np.array([0, 1 << 30, -(1 << 31), 1], "<i4"), [0, 0.5, -1, 2.0 ** -31]),
    (3, 64, False, np.array([0, 0.5, -4.0, np.nan], "<f8"), [0, 0.5, -4, np.nan]),
])
def test_wav_reader_pcm_and_float_formats(tmp_path, tag, bits, extensible, ints, want):
    # Two channels interleaved: frames (a, b) and (c, d).
    path = tmp_path / "x.wav"
    data = ints.tobytes()
    path.write_bytes(wav_header(tag, 2, 8000, bits, len(data), extensible) + data)
    samples, rate = _wav.read_wav(path)
    assert rate == 8000 and samples.shape == (2, 2)
    np.testing.assert_allclose(samples, np.array(want, np.float32).reshape(2, 2).T, rtol=1e-6)


def test_wav_reader_24_bit_and_refusals(tmp_path):
    values = [0, 1 << 22, -(1 << 23), -1]
    data = b"".join(struct.pack("<i", v)[:3] for v in values)
    path = tmp_path / "mono24.wav"
    path.write_bytes(wav_header(1, 1, 44100, 24, len(data)) + data)
    samples, _ = _wav.read_wav(path)
    np.testing.assert_allclose(samples[0], [0, 0.5, -1, -2.0 ** -23])
    for name, content in (("text.wav", b"hello"),
                          ("adpcm.wav", wav_header(2, 1, 8000, 4, 0)),
                          ("nodata.wav", wav_header(1, 1, 8000, 16, 0)[:-8])):
        (tmp_path / name).write_bytes(content)
        with pytest.raises(ValueError, match=re.escape(str(tmp_path / name))):
            _wav.read_wav(tmp_path / name)


def test_levels_as_qvn_batch_reports_them():
    x = np.array([0.5, -2.0, np.nan, np.inf, 0.25, -0.75], np.float32)
    lv = _wav.channel_levels(x)
    good = np.array([0.5, -2.0, 0.25, -0.75])
    assert lv["peak"] == 2.0 and lv["over"] == 1 and lv["non_finite"] == 2
    assert lv["peak_dbfs"] == pytest.approx(20 * math.log10(2.0))
    assert lv["rms_dbfs"] == pytest.approx(20 * math.log10(math.sqrt(np.mean(good ** 2))))
    assert lv["dc"] == pytest.approx(np.mean(good))
    silent = _wav.channel_levels(np.zeros(10, np.float32))
    assert silent["peak_dbfs"] is None and silent["rms_dbfs"] is None


@pytest.fixture(scope="module")
def params():
    return inputs.ParamTable()


def test_job_timing_and_values_read_as_the_renderer_reads_them(params):
    batch = {"rate": 44100, "bpm": 90, "raw_values": True, "jobs": [
        {"rate": "wrong kind", "beats": 4,
         "values": {"26": 0.25, "flt_res": 0.85, "mode": 0},
         "notes": [{"start": 0.5, "duration": 1, "pitch": 61.5}, {"start": 2, "duration": 0},
                   "not a note"],
         "locks": [{"beat": 1.5, "values": {"flt_cutoff": 0.9, "nonsense": 3}}, {"beat": -1}]},
        {"bpm": 0.5, "raw_values": 0, "values": {"flt_cutoff": 800}},
    ]}
    (job, _, _, _), (second, _, _, _) = inputs._jobs_of(batch)
    merged, stored, notes, locks = inputs.job_schedule(job, params, 44100, 90, True)
    assert merged["rate"] == 44100 and merged["bpm"] == 90 and merged["raw_values"] is True
    spb = 60 / 90
    # round(0.5 * spb * 44100) = 14700; a zero duration still lasts one frame;
    # pitch 61.5 rounds away from zero.
    assert notes == [(14700 / 44100, round(1.5 * spb * 44100) / 44100, 62),
                     (2 * spb, (2 * spb * 44100 + 1) / 44100, 60)]
    assert locks == [(1.5 * spb, {"flt_cutoff": pytest.approx(0.9)}), (0.0, {})]
    assert params.changed(stored) == ["flt_cutoff", "flt_res"]  # in id order; mode is default
    assert stored["flt_cutoff"] == pytest.approx(0.25)
    merged, stored, _, _ = inputs.job_schedule(second, params, 44100, 90, True)
    # A tempo of 1 or less means 60 seconds per beat; real values from raw_values 0.
    assert merged["bpm"] == 0.5 and merged["raw_values"] is False
    assert params.real("flt_cutoff", stored["flt_cutoff"]) == pytest.approx(800, rel=1e-4)
    assert params.text("flt_cutoff", stored["flt_cutoff"]) == "800 Hz"
    assert params.text("osc1_type", 0.5) in ("SUPERSAW", "WAVE")


def test_sample_is_fixed_by_its_seed_and_limit_applies_after():
    a = report.choose(1000, sample=50, seed=7)
    assert a == report.choose(1000, sample=50, seed=7) and a == sorted(set(a)) and len(a) == 50
    assert a != report.choose(1000, sample=50, seed=8)
    assert report.choose(1000, sample=50, seed=7, limit=10) == a[:10]
    assert report.choose(5, sample=9) == [0, 1, 2, 3, 4]
    assert report.choose(5, limit=2) == [0, 1]
    # A larger sample holds a smaller one of the same seed: the smallest hashes.
    assert set(report.choose(1000, sample=20, seed=7)) <= set(a)


SAMPLED = ("flt_cutoff", "flt_res")


def make_dataset(folder, bad_samples=True):
    """A data-set folder as qvn-dataset writes it: audio/ID.wav (written by
    the library's job-file renderer), labels.jsonl and manifest.json. Item 3
    holds samples above full scale and non-finite ones, written by hand."""
    params = qvn.params()
    audio = folder / "audio"
    audio.mkdir(parents=True)
    items = [(36, 100, 300.0, 20.0, "train"), (48, 64, 2500.0, 60.0, "train"),
             (60, 127, 900.0, 85.0, "valid"), (55, 90, 6000.0, 10.0, "train"),
             (72, 30, 150.0, 40.0, "test"), (43, 110, 1200.0, 0.0, "train")]
    jobs, labels = [], []
    for index, (pitch, vel, cutoff, res, split) in enumerate(items):
        ident = f"{index:06d}"
        job = {"rate": 22050 if index == 4 else 48000, "beats": 0.4 + 0.1 * index,
               "values": {"flt_cutoff": cutoff, "flt_res": res, "level": 0.5},
               "notes": [{"pitch": pitch, "vel": vel, "duration": 0.3}],
               "out": str(audio / f"{ident}.wav")}
        jobs.append(job)
        stored = [p["def"] for p in params]
        stored[qvn.param_id("level")] = qvn.to_stored("level", 0.5)  # none clips
        for key, real in zip(SAMPLED, (cutoff, res)):
            stored[qvn.param_id(key)] = qvn.to_stored(key, real)
        labels.append({"id": ident, "index": index, "attempts": 1 + index % 3, "split": split,
                       "pitch": pitch, "velocity": vel, "rate": job["rate"],
                       "values": {p["key"]: qvn.to_real(p["key"], s) for p, s in zip(params, stored)},
                       "stored": {p["key"]: s for p, s in zip(params, stored)},
                       "sampled": list(SAMPLED), "job": job})
    (folder / "jobs.json").write_text(json.dumps({"jobs": jobs}))
    qvn.render_file(folder / "jobs.json")
    (folder / "jobs.json").unlink()
    if bad_samples:
        path = audio / "000003.wav"
        x, rate = _wav.read_wav(path)
        x = x * 3.0
        x[0, 100] = np.nan
        x[1, 200] = -np.inf
        path.write_bytes(_wav.float_wav_bytes(x, rate))
    for label in labels:
        x, _ = _wav.read_wav(audio / f"{label['id']}.wav")
        lv = [_wav.channel_levels(ch) for ch in x]
        label.update(frames=x.shape[1], peak_dbfs=max(v["peak_dbfs"] for v in lv),
                     rms_dbfs=max(v["rms_dbfs"] for v in lv),
                     sha256=hashlib.sha256((audio / f"{label['id']}.wav").read_bytes()).hexdigest())
    (folder / "labels.jsonl").write_text("".join(json.dumps(label) + "\n" for label in labels))
    (folder / "manifest.json").write_text(json.dumps({"size": len(labels)}))
    return labels


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    folder = tmp_path_factory.mktemp("report") / "set"
    return folder, make_dataset(folder)


def test_inputs_of_every_kind(tmp_path, dataset, params):
    folder, labels = dataset
    sounds = inputs.sounds_from(folder, params)
    assert [s.name for s in sounds] == [label["id"] for label in labels]
    assert sounds[2].split == "valid" and sounds[2].pitch == 60
    assert params.changed(sounds[2].stored) == ["level"] + list(SAMPLED)
    assert [s.name for s in inputs.sounds_from(folder / "labels.jsonl", params)] == \
        [s.name for s in sounds]
    # A qvn-batch results file: a job that failed, one that rendered (its
    # values from its job file, found next to the results), the totals and the
    # cut-off last line of an interrupted run.
    (tmp_path / "jobs.json").write_text(json.dumps(
        {"jobs": [{"out": "a.wav"}, {"out": "b.wav", "values": {"flt_res": 50}}]}))
    wav = folder / "audio" / "000001.wav"
    # The lines come in the order the jobs finished; the rows follow "index".
    stats = [
        {"file": "jobs.json", "job": 1, "index": 1, "out": str(wav), "frames": 100,
         "rate": 48000, "status": "ok", "error": "", "sha256": labels[1]["sha256"],
         "channels": [{"peak_dbfs": -3.0, "rms_dbfs": -20.0}, {"peak_dbfs": -2.5, "rms_dbfs": None}]},
        {"file": "jobs.json", "job": 0, "index": 0, "out": "a.wav", "frames": 0, "rate": 48000,
         "status": "failed", "error": "cannot write a.wav", "channels": None},
        {"totals": True, "jobs": 2},
    ]
    (tmp_path / "stats.jsonl").write_text(
        "".join(json.dumps(s) + "\n" for s in stats) + '{"file": "jobs.json", "jo')
    failed, ok = inputs.sounds_from(tmp_path / "stats.jsonl", params)
    assert failed.error == "failed: cannot write a.wav" and failed.wav is None
    assert ok.wav == wav and ok.levels == {"peak_dbfs": -2.5, "rms_dbfs": -20.0}
    assert params.changed(ok.stored) == ["flt_res"]
    # WAV files, one at a time or a folder of them.
    assert [s.wav for s in inputs.sounds_from(wav, params)] == [wav]
    assert len(inputs.sounds_from(folder / "audio", params)) == len(labels)
    # A job file: a batch of two jobs, each rendered in memory.
    jobs = inputs.sounds_from(tmp_path / "jobs.json", params)
    assert [s.name for s in jobs] == ["jobs[0]", "jobs[1]"] and jobs[1].job["out"] == "b.wav"


@pytest.mark.parametrize("make,message", [
    (lambda d: d / "missing.json", "missing.json: cannot read"),
    (lambda d: d, "a folder with neither labels.jsonl nor WAV files"),
    (lambda d: (d / "x.json").write_text("{nope") and d / "x.json", "x.json: not JSON"),
    (lambda d: (d / "labels.jsonl").write_text('{"id": "1"}\n[1]\n') and d,
     "labels.jsonl line 2: not a label"),
    (lambda d: (d / "labels.jsonl").write_text('{"id": "1"}\n{"id": "2", "pitch": "C4"}\n')
     and d, 'labels.jsonl line 2: "pitch" is "C4", not a number'),
])
def test_unreadable_inputs_give_one_line_naming_the_file(tmp_path, capsys, make, message):
    path = make(tmp_path)
    assert report.main([str(path), "-o", str(tmp_path / "out")]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and message in err and err.startswith("qvn.report: ")


def page_rows(page):
    return re.findall(r'<tr id="s\d+"[^>]*data-number="(\d+)"', page.read_text())


def test_pages_of_a_data_set(tmp_path, dataset):
    folder, labels = dataset
    out = tmp_path / "report"
    (out).mkdir()
    (out / "page-9.html").write_text("an earlier report's page")
    assert report.main([str(folder), "-o", str(out), "--page-size", "4", "--workers", "2"]) == 0
    pages = sorted(out.glob("*.html"))
    assert [p.name for p in pages] == ["index.html", "page-2.html"]
    assert page_rows(out / "index.html") == ["1", "2", "3", "4"]
    assert page_rows(out / "page-2.html") == ["5", "6"]
    records = json.loads((out / "report.json").read_text())["sounds"]
    for record, label in zip(records, labels):
        assert record["peak_dbfs"] == pytest.approx(label["peak_dbfs"])
        assert record["rms_dbfs"] == pytest.approx(label["rms_dbfs"])
        assert (out / record["audio"]).resolve() == (folder / "audio" / f"{label['id']}.wav").resolve()
    assert records[3]["over"] > 0 and records[3]["non_finite"] == 2
    assert [bool(r["warnings"]) for r in records] == [i == 3 for i in range(len(labels))]
    text = (out / "index.html").read_text()
    assert "clips: " in text and "non-finite: 2 samples" in text
    assert 'title="sampled">flt_cutoff <b>300 Hz</b>' in text
    assert 'title="differs from the default">level <b>0.5</b>' in text
    # Nothing the page loads is outside the file system.
    assert not re.search(r"(src|href)=\"(https?:)?//", text)
    assert len(list((out / "img").glob("*.png"))) == 2 * len(labels)

    # A sample gets pictures for its sounds only, and copies of their audio.
    out2 = tmp_path / "sampled"
    assert report.main([str(folder), "-o", str(out2), "--sample", "3", "--seed", "5",
                        "--copy-audio", "--workers", "1"]) == 0
    chosen = [i + 1 for i in report.choose(len(labels), 3, 5)]
    assert page_rows(out2 / "index.html") == [str(i) for i in chosen]
    assert sorted(p.name for p in (out2 / "img").iterdir()) == sorted(
        f"{i:06d}-{kind}.png" for i in chosen for kind in ("spectrogram", "wave"))
    for i in chosen:
        assert (out2 / "audio" / f"{i:06d}.wav").read_bytes() == \
            (folder / "audio" / f"{i - 1:06d}.wav").read_bytes()
    assert "showing 3 of 6 sounds (sample of 3, seed 5)" in (out2 / "index.html").read_text()


def test_job_file_in_detail(tmp_path, qvn_render):
    job = {"bpm": 120, "beats": 2, "out": str(tmp_path / "ref.wav"),
           "values": {"flt_cutoff": 600},
           "notes": [{"pitch": 45, "duration": 1}, {"start": 1.25, "pitch": 57}],
           "locks": [{"beat": 0.5, "values": {"flt_cutoff": 4000}}]}
    (tmp_path / "job.json").write_text(json.dumps(job))
    subprocess.run([qvn_render, "render", str(tmp_path / "job.json")], check=True,
                   capture_output=True)
    out = tmp_path / "report"
    # As a user runs it: Debian's interpreter, the module from this tree.
    run = subprocess.run([sys.executable, "-m", "qvn.report", str(tmp_path / "job.json"),
                          "-o", str(out)], env=python_env(), capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert (out / "audio" / "000001.wav").read_bytes() == (tmp_path / "ref.wav").read_bytes()
    assert (out / "img" / "000001-detail.png").stat().st_size > 10000
    text = (out / "index.html").read_text()
    assert '<a href="#d0">in detail</a>' in text and 'id="d0"' in text
    assert "<td>flt_cutoff 4000 Hz</td>" in text  # the lock, at 0.25 s
    assert "1 sound<" in text and "1 sounds" not in text
    assert '<td class="num">0.250</td>' in text and '<td class="num">0.625</td>' in text
    assert 'flt_cutoff <b>600 Hz</b>' in text


def test_lock_labels_never_cover_each_other(tmp_path):
    # 65 locks in the first quarter second: each line is labelled with its number where
    # a label fits, in rows, and no two labels overlap.
    rate = 8000
    samples = np.zeros((2, rate), np.float32)
    locks = [(i / 256, {"flt_cutoff": 0.5}) for i in range(65)]
    with open(tmp_path / "detail.png", "wb") as f:
        fig = draw.detail_figure(samples, rate, [], locks, lambda values: "flt_cutoff 1 kHz", f)
    renderer = fig.canvas.get_renderer()
    labels = [t for ax in fig.axes for t in ax.texts if t.get_gid() == "lock-label"]
    boxes = [t.get_window_extent(renderer) for t in labels]
    assert len(labels) >= 20
    assert sorted(int(t.get_text()) for t in labels) == sorted(set(int(t.get_text()) for t in labels))
    for i, a in enumerate(boxes):
        assert not any(a.overlaps(b) for b in boxes[i + 1:]), labels[i].get_text()
    # A few locks carry their values too.
    with open(tmp_path / "few.png", "wb") as f:
        fig = draw.detail_figure(samples, rate, [], locks[:2], lambda values: "flt_cutoff 1 kHz", f)
    assert [t.get_text() for ax in fig.axes for t in ax.texts if t.get_gid() == "lock-label"] == \
        ["1 flt_cutoff 1 kHz", "2 flt_cutoff 1 kHz"]


# The checks run in the page: a promise that settles once every player has
# read its file's header (or failed to).
WAIT_FOR_AUDIO = """new Promise(done => {
  const players = [...document.querySelectorAll("audio")];
  let left = players.length;
  const one = () => { if (--left <= 0) done(); };
  if (!left) done();
  players.forEach(a => {
    if (a.readyState >= 1 || a.error) one();
    else { a.addEventListener("loadedmetadata", one); a.addEventListener("error", one); }
  });
  setTimeout(done, 20000);
})"""

STATE = """(() => {
  const rows = [...document.querySelectorAll("#sounds tbody tr")];
  return {
    images: [...document.images].map(i => [i.getAttribute("src"), i.complete, i.naturalWidth]),
    audio: [...document.querySelectorAll("audio")].map(a => [a.getAttribute("src"),
            a.duration, a.dataset.frames / a.dataset.rate, a.error && a.error.code]),
    order: rows.map(r => r.dataset.number),
    shown: rows.filter(r => !r.hidden).map(r => r.dataset.number),
    peaks: rows.map(r => +r.dataset.peak),
    selected: (document.querySelector("tr.sel") || {dataset: {}}).dataset.number || null,
    playing: [...document.querySelectorAll("audio")].filter(a => !a.paused).map(
             a => a.closest("tr").dataset.number),
  };
})()"""


def colours(png):
    from matplotlib import image as mpimage

    pixels = mpimage.imread(io.BytesIO(png), format="png")
    return len(np.unique(pixels.reshape(-1, pixels.shape[-1]), axis=0))


def test_report_in_headless_chromium_with_the_network_off(tmp_path, dataset):
    binary = find_chromium()
    if binary is None:
        if os.environ.get("QVN_REPORT_BROWSER") == "require":
            pytest.fail("chromium is not installed (scripts/check_report.sh installs it)")
        pytest.skip("chromium is not installed")
    folder, labels = dataset
    out = tmp_path / "report"
    assert report.main([str(folder), "-o", str(out), "--title", "qvn report: a small data set"]) == 0
    with Chromium(binary, width=1280, height=720) as browser:
        browser.navigate((out / "index.html").as_uri())
        browser.evaluate(WAIT_FOR_AUDIO)
        state = browser.evaluate(STATE)
        n = len(labels)
        # Every picture loaded; every player knows its file's length.
        assert len(state["images"]) == 2 * n
        assert all(complete and width > 0 for _, complete, width in state["images"]), state["images"]
        assert len(state["audio"]) == n
        for src, duration, seconds, error in state["audio"]:
            assert error is None and duration == pytest.approx(seconds, abs=1e-3), src
        assert sorted({a[2] for a in state["audio"]}) != [state["audio"][0][2]]  # lengths differ
        assert state["order"] == [str(i) for i in range(1, n + 1)]

        # Sorting by peak: a click on the heading, then a second for descending.
        browser.evaluate('document.querySelector(\'th[data-sort="peak"]\').click()')
        up = browser.evaluate(STATE)
        assert up["peaks"] == sorted(up["peaks"]) and up["order"] != state["order"]
        browser.evaluate('document.querySelector(\'th[data-sort="peak"]\').click()')
        down = browser.evaluate(STATE)
        assert down["peaks"] == sorted(down["peaks"], reverse=True)
        # By a parameter chosen in the list.
        browser.evaluate("""(() => { const s = document.getElementById("sortkey");
            s.value = "flt_cutoff"; s.dispatchEvent(new Event("change")); })()""")
        by_cutoff = browser.evaluate(STATE)["order"]
        cutoffs = {str(i + 1): label["values"]["flt_cutoff"] for i, label in enumerate(labels)}
        assert [cutoffs[k] for k in by_cutoff] == sorted(cutoffs.values())

        # The filter box, typed into as a user types: words and comparisons.
        browser.evaluate('document.getElementById("filter").focus()')
        browser.call("Input.insertText", {"text": "train"})
        shown = browser.evaluate(STATE)["shown"]
        assert sorted(shown, key=int) == [str(i + 1) for i, label in enumerate(labels)
                                          if label["split"] == "train"]
        browser.evaluate("""(() => { const f = document.getElementById("filter");
            f.value = "clips"; f.dispatchEvent(new Event("input")); })()""")
        assert browser.evaluate(STATE)["shown"] == ["4"]
        browser.evaluate("""(() => { const f = document.getElementById("filter");
            f.value = "pitch>50 velocity<=100"; f.dispatchEvent(new Event("input")); })()""")
        assert sorted(browser.evaluate(STATE)["shown"], key=int) == [
            str(i + 1) for i, label in enumerate(labels)
            if label["pitch"] > 50 and label["velocity"] <= 100]

        # Keyboard: Escape clears the filter, down moves, space plays.
        browser.key("Escape", "Escape", 27)
        browser.evaluate("""document.querySelector('th[data-sort="number"]').click()""")
        browser.key("ArrowDown", "ArrowDown", 40)
        browser.key("ArrowDown", "ArrowDown", 40)
        browser.key("ArrowUp", "ArrowUp", 38)
        browser.key("ArrowDown", "ArrowDown", 40)
        state = browser.evaluate(STATE)
        assert len(state["shown"]) == n and state["selected"] == "2"
        browser.key(" ", "Space", 32, text=" ")
        browser.evaluate("new Promise(r => setTimeout(r, 300))")
        assert browser.evaluate(STATE)["playing"] == ["2"]
        browser.key(" ", "Space", 32, text=" ")
        assert browser.evaluate(STATE)["playing"] == []

        # The picture for the README: loudest first, so the clipping sound shows.
        browser.evaluate('document.querySelector(\'th[data-sort="peak"]\').click()')
        browser.evaluate('document.querySelector(\'th[data-sort="peak"]\').click()')
        browser.evaluate("window.scrollTo(0, 0)")
        shot = browser.screenshot({"x": 0, "y": 0, "width": 1280, "height": 560})
        assert colours(shot) > 100  # not blank: pictures, text and controls
        urls = browser.requested_urls()
        assert urls and all(u.split(":", 1)[0] in ("file", "data") for u in urls), urls
    if os.environ.get("QVN_UPDATE_SCREENSHOT") == "1":
        SCREENSHOT.parent.mkdir(exist_ok=True)
        SCREENSHOT.write_bytes(shot)


def test_temporaries_are_created_exclusively(tmp_path, qvn_render):
    # Another user of a shared folder plants links where a temporary with a
    # predictable name (the writer's process id) would go: the report writes
    # through none of them, and leaves no temporary of its own.
    job = {"bpm": 120, "beats": 0.5, "notes": [{"pitch": 60}]}
    (tmp_path / "job.json").write_text(json.dumps(job))
    out = tmp_path / "report"
    for sub in ("", "img", "audio"):
        (out / sub).mkdir(exist_ok=True)
    victim = tmp_path / "victim"
    victim.write_text("not the report's to write")
    names = ["index.html", "report.json", "audio/000001.wav", "img/000001-wave.png",
             "img/000001-spectrogram.png", "img/000001-detail.png"]
    planted = [out / os.path.dirname(n) / f".{os.path.basename(n)}.{os.getpid()}.tmp" for n in names]
    for link in planted:
        link.symlink_to(victim)
    assert report.main([str(tmp_path / "job.json"), "-o", str(out), "--workers", "1"]) == 0
    assert victim.read_text() == "not the report's to write"
    for name in names:
        assert (out / name).is_file() and not (out / name).is_symlink(), name
    left = sorted(p.name for p in out.rglob(".*") if p not in planted)
    assert left == []
