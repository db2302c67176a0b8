"""What a report shows: the sounds named on its command line.

A path is a data-set folder (labels.jsonl and audio/ID.wav inside, as
qvn-dataset writes it), a qvn-batch results file (JSON lines with "out"), a
job file (rendered in memory), a WAV file, or a folder of WAV files. Each
gives `Sound` records; the audio itself is read later, only for the sounds
that get onto a page.
"""

from __future__ import annotations

import json
import math
import os
import pathlib
from collections.abc import Iterator
from typing import Any, Optional, Union, cast

import numpy as np

from .. import _params, _render

PathLike = Union[str, "os.PathLike[str]"]

LABELS = "labels.jsonl"
MANIFEST = "manifest.json"


class InputError(Exception):
    """A path that cannot be read as any input; the message names it."""


class Sound:
    """One row of the report."""

    def __init__(self, name: str, source: str, wav: Optional[pathlib.Path] = None) -> None:
        self.name = name          # shown and matched by the filter
        self.source = source      # the path it came from
        self.wav = wav            # audio file, or None
        # A job dict rendered in memory (job files).
        self.job: Optional[dict[str, Any]] = None
        self.rate: Any = None     # the file's rate, when known before reading
        self.error = ""           # why there is no sound (a failed job or item)
        self.split: Any = None
        self.pitch: Any = None
        self.velocity: Any = None
        self.stored: dict[str, float] = {}  # key -> stored value, for every key known
        self.sampled: list[str] = []  # keys a data set drew for this item
        self.info: dict[str, Any] = {}  # further facts shown as text (attempts, file)
        # Levels recorded by the producer, if any.
        self.levels: Optional[dict[str, Any]] = None
        # (start s, end s, pitch) of a job's notes.
        self.notes: list[tuple[float, float, int]] = []
        # (time s, {key: stored}) of a job's locks.
        self.locks: list[tuple[float, dict[str, float]]] = []


class ParamTable:
    """The parameter description (qvn.params()) and value formatting."""

    def __init__(self) -> None:
        self.rows = _params.params()
        self.by_key = {p["key"]: p for p in self.rows}
        self.keys = [p["key"] for p in self.rows]
        self.default_stored = {p["key"]: np.float32(p["def"]) for p in self.rows}

    def changed(self, stored: dict[str, float]) -> list[str]:
        """Keys whose stored value differs from the default, in id order."""
        return [k for k in self.keys
                if k in stored and np.float32(stored[k]) != self.default_stored[k]]

    def real(self, key: str, stored: float) -> float:
        return float(_params.to_real(key, float(stored)))

    def text(self, key: str, stored: float) -> str:
        """A value in real units with its unit: "1200 Hz", "SAW", "35 %"."""
        p = self.by_key[key]
        real = self.real(key, stored)
        choices = p.get("choices")
        if choices:
            i = int(round(real))
            if 0 <= i < len(choices):
                return choices[i]
        if p["kind"] == "int":
            text = str(int(round(real)))
        else:
            text = f"{real:.4g}" if abs(real) < 1e4 else f"{real:.0f}"
        unit = {"hz": " Hz", "ms": " ms", "pct": " %", "semi": " st"}.get(p["unit"], "")
        return text + unit


def _is_number(v: object) -> bool:
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _c_round(x: float) -> float:
    # The C library's round: halves away from zero.
    return math.copysign(math.floor(abs(x) + 0.5), x)


def _frame(beats: float, seconds_per_beat: float, rate: float) -> int:
    x = _c_round(beats * seconds_per_beat * rate)
    return int(x) if math.isfinite(x) and abs(x) < 2 ** 31 else -(2 ** 31)


def _param_values(values: Any, raw: bool, params: ParamTable,
                  into: dict[str, float]) -> dict[str, float]:
    """A job's, note's or lock's "values" as stored values by key, read as
    the engine reads them: members in byte order of their keys, numbers only."""
    if not isinstance(values, dict):
        return into
    for name in sorted(values, key=lambda k: str(k).encode("utf-8", "surrogateescape")):
        v = values[name]
        if not _is_number(v) or not math.isfinite(v):
            continue
        try:
            key = params.keys[_params.param_id(name)]
        except (KeyError, ValueError):
            continue
        into[key] = float(np.float32(v)) if raw else cast(float, _params.to_stored(key, float(v)))
    return into


def _raw_flag(v: Any, inherited: bool) -> bool:
    if isinstance(v, bool):
        return v
    if _is_number(v):
        return v != 0
    return inherited


def job_schedule(job: dict, params: ParamTable, rate: float = 48000.0, bpm: float = 120.0,
                 raw: bool = False) -> tuple[dict, dict[str, float], list, list]:
    """The settings a job inherits filled in, its stored values by key, its
    notes as (start s, end s, pitch) and locks as (time s, {key: stored}),
    timed as the renderer times them."""
    merged = dict(job)
    rate = job["rate"] if _is_number(job.get("rate")) else rate
    bpm = job["bpm"] if _is_number(job.get("bpm")) else bpm
    raw = _raw_flag(job.get("raw_values"), raw)
    merged.update({"rate": rate, "bpm": bpm, "raw_values": raw})
    spb = 60.0 / bpm if bpm > 1 else 60.0
    stored = {p["key"]: float(p["def"]) for p in params.rows}
    _param_values(job.get("values"), raw, params, stored)
    notes = []
    job_notes = job.get("notes")
    for note in job_notes if isinstance(job_notes, list) else []:
        if not isinstance(note, dict):
            continue
        start = note["start"] if _is_number(note.get("start")) else 0.0
        duration = note["duration"] if _is_number(note.get("duration")) else 0.5
        pitch = int(_c_round(note["pitch"])) if _is_number(note.get("pitch")) else 60
        on = max(0, _frame(start, spb, rate))
        off = max(on + 1, _frame(start + duration, spb, rate))
        notes.append((on / rate, off / rate, pitch))
    locks = []
    job_locks = job.get("locks")
    for lock in job_locks if isinstance(job_locks, list) else []:
        if not isinstance(lock, dict):
            continue
        beat = lock["beat"] if _is_number(lock.get("beat")) else 0.0
        frame = max(0, _frame(beat, spb, rate))
        locks.append((frame / rate, _param_values(lock.get("values"), raw, params, {})))
    return merged, stored, notes, locks


def _jobs_of(doc: Any) -> list[tuple[Any, float, float, bool]]:
    """(job, rate, bpm, raw) for each job of a job file or batch file."""
    if isinstance(doc, dict) and isinstance(doc.get("jobs"), list):
        rate = doc["rate"] if _is_number(doc.get("rate")) else 48000.0
        bpm = doc["bpm"] if _is_number(doc.get("bpm")) else 120.0
        raw = _raw_flag(doc.get("raw_values"), False)
        return [(job, rate, bpm, raw) for job in doc["jobs"]]
    return [(doc, 48000.0, 120.0, False)]


def _read_json(path: PathLike) -> Any:
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            return json.load(f)
    except OSError as e:
        raise InputError(f"{path}: cannot read: {e.strerror}") from None
    except ValueError as e:
        raise InputError(f"{path}: not JSON: {e}") from None


def _numbered_lines(path: PathLike, errors: str = "strict") -> Iterator[tuple[int, str]]:
    """(line number, text) of each non-blank line of a text file; InputError
    naming the file when it cannot be read."""
    try:
        f = open(path, encoding="utf-8", errors=errors)
    except OSError as e:
        raise InputError(f"{path}: cannot read: {e.strerror}") from None
    with f:
        for number, text in enumerate(f, 1):
            if text.strip():
                yield number, text


def _job_file(path: PathLike, params: ParamTable) -> list[Sound]:
    sounds = []
    stem = pathlib.Path(path).stem
    jobs = _jobs_of(_read_json(path))
    for index, (job, rate, bpm, raw) in enumerate(jobs):
        name = stem if len(jobs) == 1 else f"{stem}[{index}]"
        s = Sound(name, str(path))
        s.info["job"] = f"{path} job {index}"
        if not isinstance(job, dict):
            s.error = "job is not an object"
        else:
            s.job, s.stored, s.notes, s.locks = job_schedule(job, params, rate, bpm, raw)
            s.rate = s.job["rate"]
            if isinstance(job.get("out"), str):
                s.info["out"] = job["out"]
        sounds.append(s)
    return sounds


def _dataset(folder: PathLike, params: ParamTable) -> list[Sound]:
    folder = pathlib.Path(folder)
    labels = folder / LABELS
    sounds = []
    for number, line in _numbered_lines(labels):
        try:
            label = json.loads(line)
        except ValueError:
            raise InputError(f"{labels} line {number}: not JSON") from None
        if not isinstance(label, dict) or "id" not in label:
            raise InputError(f"{labels} line {number}: not a label (no \"id\")")
        ident = str(label["id"])
        s = Sound(ident, str(folder), folder / "audio" / f"{ident}.wav")
        s.split = label.get("split")
        for key in ("pitch", "velocity"):
            value = label.get(key)
            if value is not None and not (_is_number(value) and math.isfinite(value)):
                raise InputError(f"{labels} line {number}: \"{key}\" is {json.dumps(value)}, "
                                 "not a number")
            setattr(s, key, value)
        s.rate = label.get("rate")
        stored = label.get("stored")
        if isinstance(stored, dict):
            s.stored = {k: float(v) for k, v in stored.items()
                        if k in params.by_key and _is_number(v)}
        s.sampled = [k for k in label.get("sampled") or [] if k in params.by_key]
        for key in ("attempts", "group"):
            if key in label:
                s.info[key] = label[key]
        if label.get("failed"):
            s.error = f"no accepted sound after {label.get('attempts')} attempts"
        s.levels = {"peak_dbfs": label.get("peak_dbfs"), "rms_dbfs": label.get("rms_dbfs")}
        sounds.append(s)
    return sounds


def _existing(path: PathLike, *bases: pathlib.Path) -> pathlib.Path:
    """`path` as found relative to the current folder, else to the bases."""
    p = pathlib.Path(path)
    if p.is_absolute():
        return p
    for base in (pathlib.Path("."),) + bases:
        if (base / p).exists():
            return base / p
    return p


def _stats_file(path: PathLike, params: ParamTable,
                lines: list[tuple[int, dict]]) -> list[Sound]:
    """The sounds of a qvn-batch results file in job order: the lines come
    in the order the jobs finished, and "index" is each job's place."""
    base = pathlib.Path(path).parent
    docs = {}
    sounds = []

    def job_order(numbered: tuple[int, dict]) -> tuple[int, Any]:
        index = numbered[1].get("index")
        return (0, index) if _is_number(index) else (1, numbered[0])

    for number, line in sorted(lines, key=job_order):
        if line.get("totals") or "out" not in line:
            continue
        out = str(line["out"])
        s = Sound(out, str(path), _existing(out, base))
        s.rate = line.get("rate")
        status = line.get("status", "ok")
        if status not in ("ok", "skipped"):
            s.error = f"{status}: {line.get('error') or 'no reason given'}"
            s.wav = None
        channels = line.get("channels")
        if isinstance(channels, list) and channels:
            s.levels = {
                "peak_dbfs": max((c.get("peak_dbfs") or -math.inf) for c in channels),
                "rms_dbfs": max((c.get("rms_dbfs") or -math.inf) for c in channels),
            }
        if line.get("problems"):
            s.info["problems found by --check"] = line["problems"]
        job_file, job_index = line.get("file"), line.get("job")
        if isinstance(job_file, str) and isinstance(job_index, int):
            s.info["job"] = f"{job_file} job {job_index}"
            # The job gives the values that differ from the defaults; a job
            # file that is gone or unreadable just leaves them out.
            if job_file not in docs:
                try:
                    docs[job_file] = _jobs_of(_read_json(_existing(job_file, base)))
                except InputError:
                    docs[job_file] = []
            jobs = docs[job_file]
            if 0 <= job_index < len(jobs) and isinstance(jobs[job_index][0], dict):
                job, rate, bpm, raw = jobs[job_index]
                _, s.stored, s.notes, s.locks = job_schedule(job, params, rate, bpm, raw)
        sounds.append(s)
    return sounds


def _json_lines(path: PathLike) -> Optional[list[tuple[int, dict]]]:
    """(line number, object) for each line that is a JSON object; None when
    the first non-empty line is not one."""
    result: list[tuple[int, dict]] = []
    for number, text in _numbered_lines(path, errors="surrogateescape"):
        try:
            obj = json.loads(text)
        except ValueError:
            obj = None
        if not isinstance(obj, dict):
            if not result:
                return None
            continue  # the last line of an interrupted run
        result.append((number, obj))
    return result


def sounds_from(path: PathLike, params: ParamTable) -> list[Sound]:
    """The sounds one command-line path names; InputError when it is none of
    the kinds of input."""
    p = pathlib.Path(path)
    if p.is_dir():
        if (p / LABELS).is_file():
            return _dataset(p, params)
        wavs = sorted(x for x in p.iterdir() if x.suffix.lower() == ".wav" and x.is_file())
        if not wavs:
            raise InputError(f"{p}: a folder with neither {LABELS} nor WAV files")
        return [Sound(w.name, str(p), w) for w in wavs]
    try:
        with open(p, "rb") as f:
            head = f.read(12)
    except OSError as e:
        raise InputError(f"{p}: cannot read: {e.strerror}") from None
    if head[:4] == b"RIFF" and head[8:12] == b"WAVE":
        return [Sound(p.name, str(p), p)]
    if p.name == LABELS:
        return _dataset(p.parent, params)
    lines = _json_lines(p)
    if lines:
        first = lines[0][1]
        if "out" in first and ("status" in first or "channels" in first) or "totals" in first:
            return _stats_file(p, params, lines)
        if "id" in first and ("stored" in first or "sha256" in first):
            return _dataset(p.parent, params)
    return _job_file(p, params)


def render_job(sound: Sound) -> tuple[np.ndarray, float]:
    """A job file's sound, rendered in memory."""
    return _render.render(cast(dict, sound.job)), sound.rate
