"""Headroom of polyphony: the peak level of N overlapping notes of a patch.

Renders chords of 1 to 8 notes (held together, or struck one after another
so their attacks overlap) through the library and prints the peak of each in
dBFS, then what `level` keeps the loudest under full scale. Figures only; no
pass or fail.

    /usr/bin/python3 bench/headroom.py [PATCH.json]

PATCH.json holds parameter values (an object, or a job/preset with
"values"); the default is the engine's default patch. Run from the source
tree after a build, or with the package installed.
"""
import json
import math
import sys

import numpy as np

import qvn

# A spread voicing, as hands play it: root, fifth, octave, third, ...
PITCHES = [48, 55, 60, 64, 67, 72, 76, 79]


def peak_dbfs(x):
    peak = float(np.max(np.abs(x)))
    return 20 * math.log10(peak) if peak > 0 else float("-inf")


def chord(values, n, stagger):
    notes = [{"start": i * stagger, "duration": 2, "pitch": p}
             for i, p in enumerate(PITCHES[:n])]
    return {"beats": 4, "values": values, "notes": notes}


def main():
    values = {}
    if len(sys.argv) > 1:
        with open(sys.argv[1]) as f:
            data = json.load(f)
        values = data.get("values", data)
    print("notes  held together  struck 1/8 beat apart")
    loudest = -math.inf
    for n in range(1, 9):
        held, struck = (peak_dbfs(qvn.render(chord(values, n, s))) for s in (0, 0.125))
        loudest = max(loudest, held, struck)
        print(f"{n:5d}  {held:+8.1f} dBFS  {struck:+8.1f} dBFS")
    level = values.get("level", 1.0) * 10 ** (-max(loudest, 0) / 20)
    print(f"loudest {loudest:+.1f} dBFS: \"level\": {level:.2f} (or less) keeps 8 notes under 0 dBFS")


if __name__ == "__main__":
    main()
