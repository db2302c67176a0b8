"""Builds the report: reads the inputs, makes each row (audio, levels,
pictures) on a pool of processes, in input order, and writes the pages and
report.json through the atomic writer."""



from __future__ import annotations

import argparse
import concurrent.futures
import json
import math
import os
import pathlib
import shutil
import sys
import urllib.parse
from collections.abc import Sequence
from typing import Any, BinaryIO, Optional, TextIO

import numpy as np

from .. import _wav
from .._atomic import replace as _atomic
from . import draw, inputs
from .inputs import InputError, ParamTable
from .page import page_html

MAX_PAGE = 200
WAVE_SIZE = (300, 56)
SPECTROGRAM_SIZE = (300, 80)


def page_name(page: int) -> str:
    return "index.html" if page == 0 else f"page-{page + 1}.html"


def _splitmix64(x: np.ndarray) -> np.ndarray:
    x = x + np.uint64(0x9E3779B97F4A7C15)
    x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return x ^ (x >> np.uint64(31))


def choose(count: int, sample: Optional[int] = None, seed: int = 0,
           limit: Optional[int] = None) -> list[int]:
    """Indices (ascending) of the sounds that go onto pages: the `sample`
    with the smallest hashes of (seed, index), so the choice is the same on
    every run and machine, then the first `limit`."""
    chosen = np.arange(count, dtype=np.int64)
    if sample is not None and sample < count:
        with np.errstate(over="ignore"):
            keys = _splitmix64(_splitmix64(np.full(count, seed, np.uint64)) ^ chosen.astype(np.uint64))
        chosen = np.sort(np.argsort(keys, kind="stable")[:sample])
    if limit is not None:
        chosen = chosen[:limit]
    return [int(i) for i in chosen]


def _copy(source: pathlib.Path, f: BinaryIO) -> None:
    with open(source, "rb") as src:
        shutil.copyfileobj(src, f)


def _href(target: pathlib.Path, out_dir: pathlib.Path) -> str:
    rel = os.path.relpath(os.path.abspath(target), os.path.abspath(out_dir))
    return urllib.parse.quote(rel.replace(os.sep, "/"))


class _Job:
    """What a worker needs to make one row."""

    def __init__(self, sound: inputs.Sound, n: int, number: int, out_dir: pathlib.Path,
                 copy_audio: bool) -> None:
        self.sound, self.n, self.number = sound, n, number
        self.out_dir, self.copy_audio = out_dir, copy_audio


def _row(job: _Job, params: ParamTable) -> dict[str, Any]:
    """One sound's row: its audio read (or rendered), levels measured,
    pictures written."""
    s = job.sound
    out = job.out_dir
    stem = f"{job.number:06d}"
    row: dict[str, Any] = {
        "n": job.n, "number": job.number, "name": s.name, "source": s.source,
        "audio": None, "frames": 0, "rate": s.rate or 0, "seconds": 0.0,
        "wave": None, "spectrogram": None, "wave_size": WAVE_SIZE,
        "spectrogram_size": SPECTROGRAM_SIZE,
        "peak_dbfs": None, "rms_dbfs": None, "over": 0, "non_finite": 0,
        "split": s.split, "pitch": s.pitch, "velocity": s.velocity,
        "info": [(k, v) for k, v in s.info.items()], "warnings": [], "detail": None,
    }
    if s.error:
        row["warnings"].append(f"error: {s.error}")
    samples = None
    try:
        if s.job is not None and not s.error:
            rendered, rate = inputs.render_job(s)
            samples = rendered
            target = out / "audio" / f"{stem}.wav"
            _atomic(target, lambda f: f.write(_wav.float_wav_bytes(rendered, rate)))
            row["audio"] = _href(target, out)
        elif s.wav is not None:
            wav = s.wav
            samples, rate = _wav.read_wav(wav)
            if job.copy_audio:
                target = out / "audio" / f"{stem}.wav"
                _atomic(target, lambda f: _copy(wav, f))
                row["audio"] = _href(target, out)
            else:
                row["audio"] = _href(wav, out)
    except (OSError, ValueError) as e:
        row["warnings"].append(f"audio unreadable: {getattr(e, 'strerror', None) or e}")
        samples = None
    except Exception as e:  # the library's refusal of a job (qvn.Error)
        row["warnings"].append(f"render failed: {e}")
        samples = None
    if samples is None:
        row["audio"] = None
        if s.levels:
            row["peak_dbfs"] = _finite(s.levels.get("peak_dbfs"))
            row["rms_dbfs"] = _finite(s.levels.get("rms_dbfs"))
    else:
        header_rate = int(math.floor(rate + 0.5))
        row.update(frames=samples.shape[1], rate=header_rate,
                   seconds=samples.shape[1] / header_rate if header_rate > 0 else 0.0)
        levels = [_wav.channel_levels(ch) for ch in samples]
        peaks = [lv["peak_dbfs"] for lv in levels if lv["peak_dbfs"] is not None]
        rmss = [lv["rms_dbfs"] for lv in levels if lv["rms_dbfs"] is not None]
        row["peak_dbfs"] = max(peaks) if peaks else None
        row["rms_dbfs"] = max(rmss) if rmss else None
        row["over"] = sum(lv["over"] for lv in levels)
        row["non_finite"] = sum(lv["non_finite"] for lv in levels)
        if row["over"]:
            row["warnings"].append(f"clips: {plural(row['over'], 'sample')} over full scale")
        if row["non_finite"]:
            row["warnings"].append(f"non-finite: {plural(row['non_finite'], 'sample')}")
        if row["rms_dbfs"] is None and not row["non_finite"]:
            row["info"].append(("silent", ""))
        if samples.shape[1] > 0 and header_rate > 0:
            _draw_pictures(row, s, samples, header_rate, out, stem, params)
    changed = set(params.changed(s.stored))
    row["params"] = [(k, params.text(k, s.stored[k]), k in s.sampled)
                     for k in params.keys if k in changed or k in s.sampled]
    row["values"] = {k: params.real(k, s.stored[k]) for k in changed | set(s.sampled)}
    row["stored_all"] = {k: s.stored[k] for k in params.keys if k in s.stored}
    words = [s.name, s.split or "", " ".join(f"{k} {v}" for k, v in row["info"])]
    if s.pitch is not None:
        words.append(f"pitch {s.pitch} velocity {s.velocity}")
    words += row["warnings"] + [f"{k}={t}" for k, t, _ in row["params"]]
    row["text"] = " ".join(str(w) for w in words)
    return row


def _draw_pictures(row: dict, s: inputs.Sound, samples: np.ndarray, rate: int,
                   out: pathlib.Path, stem: str, params: ParamTable) -> None:
    """The row's strips (and a job's detail figure), each written atomically."""
    wave = out / "img" / f"{stem}-wave.png"
    _atomic(wave, lambda f: draw.waveform_strip(samples, f, *WAVE_SIZE))
    row["wave"] = _href(wave, out)
    spectrogram = out / "img" / f"{stem}-spectrogram.png"
    _atomic(spectrogram, lambda f: draw.spectrogram_strip(samples, rate, f, *SPECTROGRAM_SIZE))
    row["spectrogram"] = _href(spectrogram, out)
    if s.job is not None:
        detail = out / "img" / f"{stem}-detail.png"
        _atomic(detail, lambda f: draw.detail_figure(
            samples, rate, s.notes, s.locks, lambda values: _lock_text(values, params), f))
        row["detail"] = {
            "image": _href(detail, out), "notes": s.notes,
            "locks": [(t, _lock_text(v, params)) for t, v in s.locks],
        }


def _finite(v: object) -> Optional[float]:
    return v if isinstance(v, (int, float)) and math.isfinite(v) else None


def _lock_text(values: dict[str, float], params: ParamTable) -> str:
    return ", ".join(f"{k} {params.text(k, v)}" for k, v in values.items()) or "(no values)"


_worker_params = None


def _worker_row(job: _Job) -> dict[str, Any]:
    global _worker_params
    if _worker_params is None:
        _worker_params = ParamTable()
    return _row(job, _worker_params)


def _progress(done: int, total: int, stream: TextIO = sys.stderr) -> None:
    if stream.isatty():
        stream.write(f"\rqvn.report: {done}/{plural(total, 'sound')}")
        if done == total:
            stream.write("\n")
        stream.flush()


def plural(count: int, noun: str) -> str:
    """ "1 sound", "2 sounds"."""
    return f"{count} {noun}" if count == 1 else f"{count} {noun}s"


def _notices(paths: Sequence[str], shown: int, total: int, sample: Optional[int],
             seed: int) -> list[str]:
    notices = []
    for path in paths:
        p = pathlib.Path(path)
        if (p / inputs.LABELS).is_file() and not (p / inputs.MANIFEST).is_file():
            notices.append(f"{p}: no {inputs.MANIFEST}, so the data set is incomplete "
                           "(still being written, or interrupted)")
    if shown < total:
        notices.append(f"showing {shown} of {plural(total, 'sound')}"
                       + (f" (sample of {sample}, seed {seed})" if sample is not None else ""))
    return notices


def _make_rows(jobs: list[_Job], params: ParamTable, workers: Optional[int]) -> list[dict]:
    """Every row, in the order of `jobs` whatever order the workers finish in."""
    if workers is None:
        workers = min(len(os.sched_getaffinity(0)), 8)
    rows: list[dict] = []
    if workers <= 1 or len(jobs) <= 2:
        for job in jobs:
            rows.append(_row(job, params))
            _progress(len(rows), len(jobs))
    else:
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
            for row in pool.map(_worker_row, jobs, chunksize=4):
                rows.append(row)
                _progress(len(rows), len(jobs))
    return rows


def _write_page(out: pathlib.Path, number: int, pages: int, rows: list[dict], total: int,
                first: int, title: str, notices: list[str], dataset_columns: bool,
                params: ParamTable) -> pathlib.Path:
    sort_keys = [k for k in params.keys if any(k in r["values"] for r in rows)]
    values = {k: [params.real(k, r["stored_all"][k]) if k in r["stored_all"] else None
                  for r in rows] for k in sort_keys}
    summary = plural(total, "sound")
    if pages > 1:
        summary += f"; page {number + 1} of {pages}: {first}-{first + len(rows) - 1}"
    text = page_html(title, summary, notices, rows, values, sort_keys, dataset_columns,
                     number, pages, page_name)
    target = out / page_name(number)
    _atomic(target, lambda f: f.write(text.encode("utf-8")))
    return target


def _write_records(out: pathlib.Path, rows: list[dict], page_size: int,
                   written: list[pathlib.Path]) -> None:
    records = [{
        "number": r["number"], "name": r["name"], "source": r["source"], "audio": r["audio"],
        "page": page_name(k // page_size),
        "frames": r["frames"], "rate": r["rate"], "peak_dbfs": r["peak_dbfs"],
        "rms_dbfs": r["rms_dbfs"], "over": r["over"], "non_finite": r["non_finite"],
        "warnings": r["warnings"],
    } for k, r in enumerate(rows)]
    report = json.dumps({"sounds": records, "pages": [p.name for p in written]}, indent=1)
    _atomic(out / "report.json", lambda f: f.write((report + "\n").encode("utf-8")))


def build(paths: Sequence[str], out_dir: str | os.PathLike, limit: Optional[int] = None,
          sample: Optional[int] = None, seed: int = 0, page_size: int = MAX_PAGE,
          copy_audio: bool = False, workers: Optional[int] = None,
          title: Optional[str] = None) -> list[pathlib.Path]:
    """Writes the report; returns the list of page files. InputError for an
    input that cannot be read."""
    params = ParamTable()
    sounds: list[inputs.Sound] = []
    for path in paths:
        sounds += inputs.sounds_from(path, params)
    chosen = choose(len(sounds), sample, seed, limit)
    out = pathlib.Path(out_dir)
    for sub in ("", "img", "audio"):
        (out / sub).mkdir(parents=True, exist_ok=True)
    notices = _notices(paths, len(chosen), len(sounds), sample, seed)
    jobs = [_Job(sounds[i], k % page_size, i + 1, out, copy_audio) for k, i in enumerate(chosen)]
    rows = _make_rows(jobs, params, workers)
    dataset_columns = any(s.split is not None or s.pitch is not None for s in sounds)
    title = title or "qvn report: " + ", ".join(pathlib.Path(p).name or str(p) for p in paths)
    pages = max(1, math.ceil(len(chosen) / page_size))
    written = [_write_page(out, n, pages, rows[n * page_size:(n + 1) * page_size], len(chosen),
                           n * page_size + 1, title, notices, dataset_columns, params)
               for n in range(pages)]
    # Pages of an earlier, longer report in the same folder would link to
    # sounds this one does not show.
    for old in out.glob("page-*.html"):
        if old not in written:
            old.unlink()
    _write_records(out, rows, page_size, written)
    return written


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(
        prog="python3 -m qvn.report",
        description="Writes a static audition page (no server, no network) for renders and "
                    "data sets: players, waveforms, spectrograms, levels and parameters.")
    ap.add_argument("paths", nargs="+", metavar="PATH",
                    help="data-set folder, qvn-batch results file, job file, WAV file or folder")
    ap.add_argument("-o", "--output", required=True, metavar="REPORT_DIR")
    ap.add_argument("--limit", type=int, metavar="N", help="show only the first N sounds")
    ap.add_argument("--sample", type=int, metavar="K", help="show K sounds chosen by --seed")
    ap.add_argument("--seed", type=int, default=0, metavar="S", help="seed of --sample (0)")
    ap.add_argument("--page-size", type=int, default=MAX_PAGE, metavar="N",
                    help=f"sounds per page, at most {MAX_PAGE} (default)")
    ap.add_argument("--copy-audio", action="store_true",
                    help="copy WAV files into REPORT_DIR/audio instead of linking them")
    ap.add_argument("--workers", type=int, metavar="N", help="processes drawing (default: cores, up to 8)")
    ap.add_argument("--title", help="page title")
    args = ap.parse_args(argv)
    if not 1 <= args.page_size <= MAX_PAGE:
        ap.error(f"--page-size must be from 1 to {MAX_PAGE}")
    for name in ("limit", "sample", "workers"):
        v = getattr(args, name)
        if v is not None and v < 1:
            ap.error(f"--{name} must be at least 1")
    if args.seed < 0 or args.seed >= 2 ** 64:
        ap.error("--seed must be from 0 to 2^64-1")
    try:
        pages = build(args.paths, args.output, args.limit, args.sample, args.seed,
                      args.page_size, args.copy_audio, args.workers, args.title)
    except InputError as e:
        print(f"qvn.report: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"qvn.report: {e.filename or args.output}: {e.strerror}", file=sys.stderr)
        return 2
    print(f"qvn.report: {plural(len(pages), 'page')}, open {pages[0]}")
    return 0
