"""Standard MIDI Files to qvn jobs, through mido.

Tempo: a job has a single tempo, so every MIDI time is first converted to
seconds through the file's whole tempo map (every set_tempo of every track),
then expressed in beats at one tempo: the file's first set_tempo, or 120 bpm
when the file has none. The job's "bpm" is that tempo. Notes therefore sound
at the times the file plays them, whatever its tempo changes; only things the
engine ties to the tempo (its beat-based settings) follow that one tempo.

Length: up to the last note-off, plus the amplitude release ("amp_rel" of
`values`, or its default).

Only notes are read (pitch, velocity, start, duration); other messages are
ignored. A note still held at the end of the file ends with the file. Notes of
one pitch and channel that overlap end in the order they started.

Command line (prints the job; "out" defaults to SONG.wav in the current
folder, so the job renders with one pipe):

    python3 -m qvn.midi SONG.mid [--values PATCH.json] [--out SONG.wav] | qvn-render render /dev/stdin
"""

import argparse
import collections
import json
import numbers
import os
import sys

from . import _json, _params

DRUM_CHANNEL = 9  # channel 10, counted from 0 as mido does
_RELEASE = "amp_rel"


def _release_seconds(values):
    rel_id = _params.param_id(_RELEASE)
    release = None
    # The engine visits "values" members in key order; the last one naming
    # the release wins. Members that are not numbers are ignored, as there.
    for key in sorted((values or {}), key=lambda k: str(k).encode("utf-8", "surrogateescape")):
        value = values[key]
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
    return _params.to_real(rel_id, stored) / 1000.0


def _velocity(v):
    # The job reads "vel" in (0, 1] as a fraction of full scale, so MIDI
    # velocity 1 is written as the fraction that rounds back to 1.
    return 1 / 127 if v == 1 else v


def _notes_in_seconds(mid, channels):
    """(start, end, pitch, velocity) in seconds, in note-on order, and the
    first tempo (microseconds per beat) or None."""
    import mido

    if mid.type == 2:
        raise ValueError("type 2 MIDI files (independent sequences) are not supported")
    tpb = mid.ticks_per_beat
    tempo = 500000  # MIDI's default until the first set_tempo
    first_tempo = None
    seg_tick, seg_seconds = 0, 0.0
    tick = 0
    held = collections.defaultdict(collections.deque)
    notes = []

    def seconds_at(t):
        return seg_seconds + (t - seg_tick) * tempo / (tpb * 1e6)

    for msg in mido.merge_tracks(mid.tracks):
        tick += msg.time
        if msg.type == "set_tempo":
            seg_seconds, seg_tick = seconds_at(tick), tick
            tempo = msg.tempo
            if first_tempo is None:
                first_tempo = tempo
        elif msg.type in ("note_on", "note_off") and msg.channel in channels:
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


def job_from_midi(path, values=None, out=None, rate=48000, drums=False):
    """A job dict playing the notes of the Standard MIDI File at `path`.

    `values` (parameter values in real units) and `out` go into the job when
    given; `rate` is its sample rate. With `drums`, only the notes of channel
    10 are taken and the job plays in DRUM mode ("mode": 1); without it,
    every channel's notes are taken as pitched notes.

    Times go through the file's tempo map into seconds and are written in
    beats at the file's first tempo (120 bpm when it sets none); the job's
    "bpm" is that tempo. The length is the last note-off plus the release.
    """
    import mido

    mid = mido.MidiFile(path)
    channels = {DRUM_CHANNEL} if drums else set(range(16))
    notes, first_tempo = _notes_in_seconds(mid, channels)
    bpm = mido.tempo2bpm(first_tempo) if first_tempo else 120.0
    beats_per_second = bpm / 60.0
    job_values = dict(values) if values else {}
    if drums:
        job_values["mode"] = 1
    last_off = max((note[1] for note in notes), default=0.0)
    job = {}
    if out is not None:
        job["out"] = os.fsdecode(out)
    job["rate"] = rate
    job["bpm"] = bpm
    job["beats"] = (last_off + _release_seconds(job_values)) * beats_per_second
    if job_values:
        job["values"] = job_values
    job["notes"] = [
        {
            "start": start * beats_per_second,
            "duration": (end - start) * beats_per_second,
            "pitch": pitch,
            "vel": _velocity(vel),
        }
        for start, end, pitch, vel in notes
    ]
    return job


def format_job(job):
    """The job as JSON text, one top-level member and one note per line."""
    lines = []
    for key, value in job.items():
        if key == "notes" and value:
            body = ",\n".join("    " + _json.dumps(n, "job.notes[]") for n in value)
            lines.append(f"  {_json.dumps(key)}: [\n{body}\n  ]")
        else:
            lines.append(f"  {_json.dumps(key)}: {_json.dumps(value, 'job.' + str(key))}")
    return "{\n" + ",\n".join(lines) + "\n}\n"


def _read_values(path):
    with open(path, encoding="utf-8") as f:
        patch = json.load(f)
    if not isinstance(patch, dict):
        raise ValueError(f"{path}: expected a JSON object of parameter values")
    # A job or preset file holding "values" works as well as a bare object.
    inner = patch.get("values")
    return inner if isinstance(inner, dict) else patch


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m qvn.midi",
        description="Prints the qvn job that plays a Standard MIDI File.",
    )
    parser.add_argument("midi", help="the MIDI file")
    parser.add_argument("--values", metavar="PATCH.json",
                        help="parameter values in real units (an object, or a job holding 'values')")
    parser.add_argument("--out", metavar="OUT.wav",
                        help="the job's output file (default: the MIDI file's name with .wav)")
    parser.add_argument("--rate", type=float, default=48000.0, help="sample rate (default 48000)")
    parser.add_argument("--drums", action="store_true",
                        help="take only channel 10, in DRUM mode")
    args = parser.parse_args(argv)
    out = args.out
    if out is None:
        out = os.path.splitext(os.path.basename(args.midi))[0] + ".wav"
    rate = int(args.rate) if args.rate.is_integer() else args.rate
    try:
        values = _read_values(args.values) if args.values else None
        job = job_from_midi(args.midi, values=values, out=out, rate=rate, drums=args.drums)
        text = format_job(job)
    except (OSError, ValueError, EOFError, KeyError) as e:
        print(f"qvn.midi: {e}", file=sys.stderr)
        return 1
    sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
