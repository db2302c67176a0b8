"""Standard MIDI Files to qvn jobs, through mido.

Tempo: a job has a single tempo, so every MIDI time is first converted to
seconds through the file's whole tempo map (every set_tempo of every track),
then expressed in beats at one tempo: the file's first set_tempo, or 120 bpm
when the file has none. The job's "bpm" is that tempo. Notes therefore sound
at the times the file plays them, whatever its tempo changes; only things the
engine ties to the tempo (its beat-based settings) follow that one tempo.

Which notes: those of every channel but 10, General MIDI's drum channel (or
of the one channel asked for), from every track (or the one asked for).
With drums, channel 10 (or the channel asked for) plays in DRUM mode through
the General MIDI drum map (`DRUM_MAP`): kicks, snares, hats, toms and
cymbals become DRUM voices with values of their own; other drum keys are
left out (`unmapped_drum_keys` lists them).

Length: pitched notes last until the last note-off plus the amplitude
release ("amp_rel" of `values`, or its default); drums until the last hit
has decayed below -96 dBFS (the job is rendered once to find where its sound
ends, at most 10 seconds after the last hit).

Only notes are read (pitch, velocity, start, duration); other messages are
ignored. A note still held at the end of the file ends with the file. Notes
of one pitch and channel that overlap end in the order they started.

Command line: prints the job, writes it to a file (--job) or renders it
(--render); see `python3 -m qvn.midi --help`.
"""

from __future__ import annotations

import argparse
import collections
import json
import numbers
import os
import sys
import tempfile
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, Optional

from . import _atomic, _json, _params, _render

DRUM_CHANNEL = 9  # channel 10, counted from 0 as mido does
_RELEASE = "amp_rel"

if TYPE_CHECKING:  # mido is imported where it is needed, so qvn imports without it
    import mido

# A job as a dict; a MIDI note as [start, end, pitch, velocity] in seconds.
Job = dict[str, Any]
Note = list[Any]

# The DRUM patch the drum map plays: a sine kick with a two-stage pitch drop
# and a body. Each drum voice below sets what differs from it.
DRUM_KIT: dict[str, float] = {
    "mode": 1, "level": 0.62, "poly": 8, "flt_type": 8, "amp_atk": 0.5, "amp_dec": 380,
    "amp_curve": 2, "osc1_type": 0, "osc1_shape": 0, "tune": 0, "penv_amt": 36, "penv_mid": 7,
    "penv_dec": 28, "penv_curve": 0.3, "body_dec": 320,
}
_SNARE = {"osc1_shape": 0.3, "osc1_level": 60, "penv_amt": 12, "penv_mid": 0, "penv_dec": 18,
          "body_dec": 90, "amp_dec": 210, "noise_level": 100, "noise_mode": 1,
          "noise_tone": 3200, "noise_decay": 170, "click_level": 60, "click_hz": 2500}
_HAT = {"osc1_type": 4, "osc1_spread": 60, "amp_dec": 45, "penv_amt": 0, "penv_mid": 0,
        "body_dec": 5, "flt_type": 2, "flt_cutoff": 7500, "flt_res": 20, "hpf_hz": 4000}
_TOM = {"penv_amt": 10, "penv_mid": 0, "penv_dec": 60, "body_dec": 260, "amp_dec": 420}
_CYMBAL = dict(_HAT, amp_dec=1400, flt_cutoff=9000, flt_res=10, hpf_hz=3000)
_RIDE = dict(_CYMBAL, amp_dec=900, flt_cutoff=11000)

# General MIDI drum key -> (name, the note the DRUM voice plays, its values).
DRUM_MAP: dict[int, tuple[str, int, Mapping[str, float]]] = {
    35: ("kick", 33, {}),
    36: ("kick", 36, {}),
    37: ("side stick", 52, dict(_SNARE, noise_level=30, amp_dec=60, noise_decay=40)),
    38: ("snare", 50, _SNARE),
    39: ("clap", 50, dict(_SNARE, osc1_level=0, noise_tone=1800, flam_ms=11)),
    40: ("snare", 52, _SNARE),
    41: ("low floor tom", 40, _TOM),
    42: ("closed hat", 80, _HAT),
    43: ("high floor tom", 43, _TOM),
    44: ("pedal hat", 80, dict(_HAT, amp_dec=30)),
    45: ("low tom", 45, _TOM),
    46: ("open hat", 80, dict(_HAT, amp_dec=260, flt_cutoff=6500, flt_res=25, hpf_hz=3500)),
    47: ("low-mid tom", 47, _TOM),
    48: ("high-mid tom", 50, _TOM),
    49: ("crash", 84, _CYMBAL),
    50: ("high tom", 53, _TOM),
    51: ("ride", 88, _RIDE),
    57: ("crash", 86, _CYMBAL),
    59: ("ride", 88, _RIDE),
}
# Below this peak level a drum tail counts as decayed; no tail is longer.
_SILENCE_DBFS = -96.0
_LONGEST_TAIL_SECONDS = 10.0


def _release_seconds(values: Optional[Mapping[str, Any]]) -> float:
    rel_id = _params.param_id(_RELEASE)
    release = None
    # The engine visits "values" members in key order; the last one naming
    # the release wins. Members that are not numbers are ignored, as there.
    given = values or {}
    for key in sorted(given, key=lambda k: str(k).encode("utf-8", "surrogateescape")):
        value = given[key]
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            continue
        try:
            if _params.param_id(key) == rel_id:
                release = value
        except (KeyError, TypeError):
            continue
    if release is None:
        stored = _params.params()[rel_id]["def"]
    else:
        # Through the stored value, as the engine holds it: clamped and rounded.
        stored = _params.to_stored(rel_id, float(release))
    return float(_params.to_real(rel_id, stored)) / 1000.0


def _velocity(v: int) -> float:
    # The job reads "vel" in (0, 1] as a fraction of full scale, so MIDI
    # velocity 1 is written as the fraction that rounds back to 1.
    return 1 / 127 if v == 1 else v


def _notes_in_seconds(mid: mido.MidiFile, channels: set[int],
                      track: int | None = None) -> tuple[list[Note], int | None]:
    """(start, end, pitch, velocity) in seconds, in note-on order, and the
    first tempo (microseconds per beat) or None. Notes come from `channels`
    (numbered from 0 as mido does) of track number `track`, or of every
    track; the tempo map always comes from every track."""
    import mido

    if mid.type == 2:
        raise ValueError("type 2 MIDI files (independent sequences) are not supported")
    tpb = mid.ticks_per_beat
    tempo = 500000  # MIDI's default until the first set_tempo
    first_tempo = None
    seg_seconds, seg_tick = 0.0, 0
    held: collections.defaultdict[tuple[int, int], collections.deque[Note]] = (
        collections.defaultdict(collections.deque))
    notes: list[Note] = []

    def seconds_at(t: int) -> float:
        return seg_seconds + (t - seg_tick) * tempo / (tpb * 1e6)

    # Each message with its track, in time order (merge_tracks keeps the
    # tracks' order for messages at one tick).
    events: list[tuple[int, int, int, Any]] = []
    for number, messages in enumerate(mid.tracks):
        tick = 0
        for order, msg in enumerate(messages):
            tick += msg.time
            events.append((tick, number, order, msg))
    events.sort(key=lambda e: e[:3])
    tick = 0
    for tick, number, _, msg in events:
        if msg.type == "set_tempo":
            seg_seconds, seg_tick = seconds_at(tick), tick
            tempo = msg.tempo
            if first_tempo is None:
                first_tempo = tempo
        elif (msg.type in ("note_on", "note_off") and msg.channel in channels and
              (track is None or number == track)):
            key = (msg.channel, msg.note)
            if msg.type == "note_on" and msg.velocity > 0:
                note = [seconds_at(tick), None, msg.note, msg.velocity]
                held[key].append(note)
                notes.append(note)
            elif held[key]:
                held[key].popleft()[1] = seconds_at(tick)
    end = seconds_at(tick)
    for note in notes:
        if note[1] is None:
            note[1] = end
    return notes, first_tempo


def _track_number(mid: mido.MidiFile, track: int | str) -> int:
    """The index of `track` (an index, or a track's name) in the file."""
    names = [t.name for t in mid.tracks]
    if isinstance(track, str) and not track.isdigit():
        if track not in names:
            raise ValueError(f"no track named {track!r} (the file has {names})")
        return names.index(track)
    number = int(track)
    if not 0 <= number < len(mid.tracks):
        raise ValueError(f"no track {number}: the file has tracks 0..{len(mid.tracks) - 1}")
    return number


def _decayed_beats(job: Job, after_beats: float) -> float:
    """The job's length in beats once its sound has decayed: where the last
    frame above -96 dBFS ends, searched up to 10 seconds after `after_beats`."""
    import numpy as np

    seconds_per_beat = 60.0 / job["bpm"]
    probe = dict(job, beats=after_beats + _LONGEST_TAIL_SECONDS / seconds_per_beat)
    probe.pop("out", None)
    audio = _render.render(probe)
    loud = np.nonzero(np.abs(audio).max(axis=0) > 10 ** (_SILENCE_DBFS / 20))[0]
    last = int(loud[-1]) + 1 if len(loud) else 0
    return max(after_beats, last / job["rate"] / seconds_per_beat)


def unmapped_drum_keys(path: str | os.PathLike, channel: int = 10,
                       track: int | str | None = None) -> dict[int, int]:
    """The drum keys of the file's drum channel that `DRUM_MAP` leaves out,
    with how many notes each has."""
    import mido

    mid = mido.MidiFile(path)
    number = None if track is None else _track_number(mid, track)
    notes, _ = _notes_in_seconds(mid, {channel - 1}, number)
    return dict(collections.Counter(n[2] for n in notes if n[2] not in DRUM_MAP))


def job_from_midi(path: str | os.PathLike, values: Optional[Mapping[str, Any]] = None,
                  out: str | os.PathLike | None = None, rate: float = 48000,
                  drums: bool = False, channel: int | None = None,
                  track: int | str | None = None) -> Job:
    """A job dict playing the notes of the Standard MIDI File at `path`.

    `values` (parameter values in real units) and `out` go into the job when
    given; `rate` is its sample rate. `channel` (1..16, as musicians count)
    takes that channel's notes only; by default every channel but 10 is
    taken. `track` (a number from 0, or a track's name) takes that track's
    notes only. With `drums`, channel 10 (or `channel`) plays in DRUM mode
    through the General MIDI drum map: `DRUM_KIT` under `values`, each hit a
    note of its drum voice (`DRUM_MAP`); keys the map lacks are left out.

    Times go through the file's tempo map into seconds and are written in
    beats at the file's first tempo (120 bpm when it sets none); the job's
    "bpm" is that tempo. Pitched jobs end at the last note-off plus the
    release, drum jobs when the last hit has decayed.
    """
    import mido

    mid = mido.MidiFile(path)
    if channel is not None and not (isinstance(channel, int) and 1 <= channel <= 16):
        raise ValueError(f"channel {channel!r}: MIDI channels are 1..16")
    if channel is not None:
        channels = {channel - 1}
    elif drums:
        channels = {DRUM_CHANNEL}
    else:
        channels = set(range(16)) - {DRUM_CHANNEL}
    number = None if track is None else _track_number(mid, track)
    notes, first_tempo = _notes_in_seconds(mid, channels, number)
    bpm = mido.tempo2bpm(first_tempo) if first_tempo else 120.0
    beats_per_second = bpm / 60.0
    job_values: dict[str, Any] = dict(DRUM_KIT) if drums else {}
    job_values.update(values or {})
    if drums:
        job_values["mode"] = 1
        notes = [n for n in notes if n[2] in DRUM_MAP]
    job: Job = {}
    if out is not None:
        job["out"] = os.fsdecode(out)
    job["rate"] = rate
    job["bpm"] = bpm
    if job_values:
        job["values"] = job_values
    job["notes"] = []
    for start, end, pitch, vel in notes:
        note = {"start": start * beats_per_second, "duration": (end - start) * beats_per_second,
                "pitch": pitch, "vel": _velocity(vel)}
        if drums:
            _, note["pitch"], voice = DRUM_MAP[pitch]
            if voice:
                note["values"] = dict(voice)
        job["notes"].append(note)
    if drums:
        last_hit = max((n["start"] for n in job["notes"]), default=0.0)
        job["beats"] = _decayed_beats(job, last_hit)
    else:
        last_off = max((note[1] for note in notes), default=0.0)
        job["beats"] = (last_off + _release_seconds(job_values)) * beats_per_second
    # "beats" after "bpm", as the job files write it.
    job = {k: job[k] for k in ("out", "rate", "bpm", "beats", "values", "notes") if k in job}
    return job


def format_job(job: Mapping[str, Any]) -> str:
    """The job as JSON text, one top-level member and one note per line."""
    lines: list[str] = []
    for key, value in job.items():
        if key == "notes" and value:
            body = ",\n".join("    " + _json.dumps(n, "job.notes[]") for n in value)
            lines.append(f"  {_json.dumps(key)}: [\n{body}\n  ]")
        else:
            lines.append(f"  {_json.dumps(key)}: {_json.dumps(value, 'job.' + str(key))}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def _read_values(path: str) -> dict[str, Any]:
    with open(path, encoding="utf-8") as f:
        patch = json.load(f)
    if not isinstance(patch, dict):
        raise ValueError(f"{path}: expected a JSON object of parameter values")
    # A job or preset file holding "values" works as well as a bare object.
    inner = patch.get("values")
    return inner if isinstance(inner, dict) else patch


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m qvn.midi", allow_abbrev=False,
        description="Makes the qvn job that plays a Standard MIDI File: prints it, writes it "
                    "(--job) or renders it (--render).",
    )
    parser.add_argument("midi", help="the MIDI file")
    parser.add_argument("--values", metavar="PATCH.json",
                        help="parameter values in real units (an object, or a job or preset "
                             "holding 'values')")
    parser.add_argument("--channel", type=int, metavar="C",
                        help="take channel C (1..16) only (default: every channel but 10)")
    parser.add_argument("--track", metavar="T",
                        help="take track T (a number from 0, or its name) only")
    parser.add_argument("--drums", action="store_true",
                        help="play channel 10 (or --channel) in DRUM mode through the General "
                             "MIDI drum map")
    parser.add_argument("--out", metavar="OUT.wav",
                        help="the job's output file (default: the MIDI file's name with .wav)")
    parser.add_argument("--rate", type=float, default=48000.0, help="sample rate (default 48000)")
    parser.add_argument("--job", metavar="JOB.json", help="write the job to this file")
    parser.add_argument("--render", action="store_true",
                        help="render the job to its output file, as qvn-render does")
    args = parser.parse_args(argv)
    out = args.out
    if out is None:
        out = os.path.splitext(os.path.basename(args.midi))[0] + ".wav"
    rate = int(args.rate) if args.rate.is_integer() else args.rate
    try:
        values = _read_values(args.values) if args.values else None
        job = job_from_midi(args.midi, values=values, out=out, rate=rate, drums=args.drums,
                            channel=args.channel, track=args.track)
        if args.drums:
            left = unmapped_drum_keys(args.midi, args.channel or 10, args.track)
            if left:
                print(f"qvn.midi: warning: drum keys without a voice left out: {left}",
                      file=sys.stderr)
        if not job["notes"]:
            print("qvn.midi: warning: no notes taken (see --channel, --track, --drums)",
                  file=sys.stderr)
        text = format_job(job).encode("utf-8", "surrogateescape")
        if args.job:
            _atomic.write_bytes(args.job, text)
        if args.render:
            with tempfile.NamedTemporaryFile("wb", suffix=".json") as f:
                f.write(text)
                f.flush()
                _render.render_file(f.name)
    except (OSError, ValueError, EOFError, KeyError) as e:
        print(f"qvn.midi: {e}", file=sys.stderr)
        return 1
    except Exception as e:  # the library's errors (qvn.Error), one line
        print(f"qvn.midi: {getattr(e, 'message', e)}", file=sys.stderr)
        return 1
    if not args.job and not args.render:
        sys.stdout.buffer.write(text)
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
