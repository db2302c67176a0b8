#!/usr/bin/python3
"""Writes examples/riff.mid, the small MIDI file the examples and docs use.

Two bars at 100 bpm, type 1: track 1 a bass line on channel 1, track 2 a
drum pattern on channel 10 with the General MIDI kick (36), snare (38),
closed and open hats (42, 46) and two toms (45, 50). Made with mido, so the
file can be made again from this script:

    /usr/bin/python3 scripts/make_example_midi.py [OUT.mid]
"""
import sys
from pathlib import Path

import mido

TICKS = 480  # per beat
EIGHTH = TICKS // 2


def track(name, events):
    """A track from (tick, message) pairs at absolute times."""
    t = mido.MidiTrack([mido.MetaMessage("track_name", name=name, time=0)])
    now = 0
    for tick, message in sorted(events, key=lambda e: (e[0], e[1].type == "note_on")):
        t.append(message.copy(time=tick - now))
        now = tick
    return t


def notes(channel, hits):
    """Note-on and note-off events for (tick, pitch, velocity, length) hits."""
    events = []
    for tick, pitch, velocity, length in hits:
        events.append((tick, mido.Message("note_on", channel=channel, note=pitch,
                                          velocity=velocity)))
        events.append((tick + length, mido.Message("note_off", channel=channel, note=pitch)))
    return events


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent.parent / "examples" / "riff.mid"
    bass = [(i * EIGHTH, p, 100 if i % 2 == 0 else 80, EIGHTH - 40)
            for i, p in enumerate([36, 36, 48, 36, 39, 36, 43, 46] * 2)]
    drums = []
    for bar in range(2):
        at = bar * 4 * TICKS
        drums += [(at + b * TICKS, 36, 110, 60) for b in (0, 2)]           # kick
        drums += [(at + b * TICKS, 38, 100, 60) for b in (1, 3)]           # snare
        drums += [(at + i * EIGHTH, 42, 70, 60) for i in range(7)]         # closed hat
        drums += [(at + 7 * EIGHTH, 46 if bar == 0 else 45, 90, 60)]       # open hat, tom
    drums += [(8 * TICKS - EIGHTH // 2, 50, 100, 60)]                      # a last high tom
    mid = mido.MidiFile(type=1, ticks_per_beat=TICKS)
    tempo = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(100), time=0)])
    mid.tracks += [tempo, track("bass", notes(0, bass)), track("drums", notes(9, drums))]
    mid.save(str(out))
    print(f"{out}: {len(bass)} bass notes, {len(drums)} drum hits")


if __name__ == "__main__":
    main()
