#!/usr/bin/python3
"""Measures presets while designing them, since nobody here can listen.

    preset_tool.py measure [PRESET_OR_FILE...]   figures of each demo (default: all)
    preset_tool.py headroom                      peak of 1..8 overlapping notes
    preset_tool.py distances [CATEGORY...]       spectrogram distances within categories
    preset_tool.py nudge                         distances a small edit makes (threshold)

Figures per demo: peak and RMS (dBFS), the spectral centroid (median over the
sounding frames, and its spread from the 10th to the 90th percentile, which
shows filter movement), the share of energy below 300 Hz, the stereo width
(side energy against mid energy, dB), the attack (from -40 dB to -3 dB of the
first note's maximum) and decay (from that maximum down 20 dB) of the first
note, the pitch error of the first note's fundamental in cents, the noise
floor (energy away from the first note's harmonics, dB below the total) and
aliasing at the top (energy away from the harmonics of one note an octave
above the demo's highest, dB below the total).

Runs from the source tree against build/ (PYTHONPATH=python), with Debian's
interpreter.
"""
import argparse
import copy
import itertools
import math
import pathlib
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
import qvn  # noqa: E402
from qvn import quality  # noqa: E402
from qvn._presets import real_values  # noqa: E402

FRAME = 0.005  # envelope frames, seconds


def job_rate(job):
    rate = job.get("rate", 48000)
    return rate if 1000 < rate < 384000 else 44100


def envelope_db(x, rate):
    mono = np.abs(x).max(axis=0)
    n = max(1, int(FRAME * rate))
    count = len(mono) // n
    env = mono[: count * n].reshape(count, n).max(axis=1)
    return 20 * np.log10(np.maximum(env, 1e-12))


def first_note(job):
    notes = sorted(job.get("notes", []), key=lambda n: n.get("start", 0))
    return notes[0] if notes else None


def seconds(job, beats):
    return beats * 60.0 / job.get("bpm", 120)


def attack_decay(x, rate, job):
    """Attack (-40 to -3 dB of the first note's maximum) and decay (maximum
    down 20 dB, within the note and its release) in ms, of the first note
    alone (the other notes removed)."""
    note = first_note(job)
    solo = dict(job, notes=[note], locks=[])
    y = qvn.render(solo)
    env = envelope_db(y, rate)
    top = env.max()
    i_max = int(env.argmax())
    start = np.nonzero(env > top - 40)[0]
    reach = np.nonzero(env > top - 3)[0]
    attack = (reach[0] - start[0]) * FRAME * 1000 if len(start) else float("nan")
    after = np.nonzero(env[i_max:] < top - 20)[0]
    decay = after[0] * FRAME * 1000 if len(after) else float("inf")
    return attack, decay


def harmonic_share(x, rate, f0, t0, t1):
    """dB of the energy away from (within +-3 % of) the harmonics of f0,
    relative to all energy, in the window t0..t1 seconds of channel mean."""
    mono = x.mean(axis=0)[int(t0 * rate): int(t1 * rate)]
    if len(mono) < 1024:
        return float("nan")
    spectrum = np.abs(np.fft.rfft(mono * np.hanning(len(mono)))) ** 2
    freqs = np.fft.rfftfreq(len(mono), 1 / rate)
    k = np.maximum(np.round(freqs / f0), 1)
    near = np.abs(freqs - k * f0) <= 0.03 * k * f0
    total = spectrum[freqs > 20].sum()
    away = spectrum[(freqs > 20) & ~near].sum()
    return 10 * math.log10(max(away, 1e-30) / max(total, 1e-30))


def pitch_error(x, rate, f0, t0, t1):
    """Cents between f0 and the fundamental found by autocorrelation."""
    mono = x.mean(axis=0)[int(t0 * rate): int(t1 * rate)]
    if len(mono) < 2048 or not np.any(mono):
        return float("nan")
    mono = mono - mono.mean()
    n = 1 << int(math.ceil(math.log2(2 * len(mono))))
    spectrum = np.fft.rfft(mono, n)
    ac = np.fft.irfft(np.abs(spectrum) ** 2)[: len(mono)]
    lag0 = rate / f0
    lo, hi = int(lag0 * 0.8), min(int(lag0 * 1.25) + 2, len(ac) - 2)
    if lo < 2 or hi <= lo:
        return float("nan")
    i = lo + int(np.argmax(ac[lo:hi]))
    a, b, c = ac[i - 1], ac[i], ac[i + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0
    return 1200 * math.log2((rate / (i + shift)) / f0)


def note_hz(job, note):
    values = dict(job.get("values", {}))
    values.update(note.get("values", {}))
    return 440 * 2 ** ((note.get("pitch", 60) + values.get("tune", 0) - 69) / 12)


def measure(job):
    rate = job_rate(job)
    x = qvn.render(job)
    lv = quality.levels(x)
    out = {"peak": lv["peak_dbfs"], "rms": lv["rms_dbfs"], "seconds": x.shape[1] / rate}
    spectrum = np.abs(np.fft.rfft(x.mean(axis=0))) ** 2
    freqs = np.fft.rfftfreq(x.shape[1], 1 / rate)
    out["below300"] = 100 * spectrum[freqs < 300].sum() / max(spectrum.sum(), 1e-30)
    # Centroid per 2048-sample frame over the frames within 30 dB of the loudest.
    mono = x.mean(axis=0)
    frames = np.lib.stride_tricks.sliding_window_view(mono, 2048)[::1024]
    p = np.abs(np.fft.rfft(frames * np.hanning(2048), axis=1)) ** 2
    f = np.fft.rfftfreq(2048, 1 / rate)
    energy = p.sum(axis=1)
    loud = energy > energy.max() * 1e-3
    cent = (p[loud] * f).sum(axis=1) / energy[loud]
    out["centroid"] = float(np.median(cent))
    out["centroid_move"] = float(np.percentile(cent, 90) - np.percentile(cent, 10))
    mid = ((x[0] + x[1]) / 2) ** 2
    side = ((x[0] - x[1]) / 2) ** 2
    out["width"] = 10 * math.log10(max(side.sum(), 1e-30) / max(mid.sum(), 1e-30))
    note = first_note(job)
    values = real_values(job)
    out["attack"], out["decay"] = attack_decay(x, rate, job)
    pitched = round(values["mode"]) == 0 and round(values["osc1_type"]) != 4
    out["pitch_cents"] = out["noise"] = out["alias"] = float("nan")
    if note and pitched:
        f0 = note_hz(job, note)
        solo = qvn.render(dict(job, notes=[dict(note, duration=max(note.get("duration", .5), 1))],
                               locks=[], beats=max(job.get("beats", 8), 4)))
        t0 = max(0.15, values["amp_atk"] / 1000 + 0.05)
        t1 = t0 + 0.3
        out["pitch_cents"] = pitch_error(solo, rate, f0, t0, t1)
        out["noise"] = harmonic_share(solo, rate, f0, t0, t1)
        top = max(job["notes"], key=lambda n: n.get("pitch", 60))
        high = dict(top, start=0, duration=1, pitch=top.get("pitch", 60) + 12, slide=0)
        y = qvn.render(dict(job, notes=[high], locks=[], beats=max(job.get("beats", 8), 4)))
        out["alias"] = harmonic_share(y, rate, note_hz(job, high), t0, t1)
    return out


def load(name_or_path):
    path = pathlib.Path(name_or_path)
    if path.suffix == ".json" and path.is_file():
        return name_or_path, __import__("json").loads(path.read_text())
    return name_or_path, qvn.preset(name_or_path)


def cmd_measure(names):
    if not names:
        names = [p["name"] for p in qvn.presets()]
    cols = ["peak", "rms", "seconds", "centroid", "centroid_move", "below300", "width", "attack",
            "decay", "pitch_cents", "noise", "alias"]
    heads = ["peak", "rms", "seconds", "centroid", "c-move", "<300Hz%", "width", "attack",
             "decay", "cents", "noise", "alias"]
    print("%-28s" % "preset" + "".join("%9s" % h for h in heads))
    for spectrum in names:
        name, job = load(spectrum)
        m = measure(job)
        print("%-28s" % name + "".join("%9.1f" % m[c] for c in cols), flush=True)


def cmd_headroom():
    """Peak of N notes of the default patch (and of a saw pad) held together."""
    patches = {
        "default patch": {},
        "supersaw pad": {"osc1_type": 1, "osc1_detune": 40, "amp_atk": 300, "flt_cutoff": 3000},
        "sine keys": {"osc1_shape": 0, "flt_type": 8},
    }
    chord = [48, 55, 60, 64, 67, 71, 74, 79]
    print("%-16s" % "patch" + "".join("%8s" % f"{n} v" for n in range(1, 9)))
    for name, values in patches.items():
        row = []
        for n in range(1, 9):
            notes = [{"start": 0, "duration": 2, "pitch": p, "vel": 100} for p in chord[:n]]
            x = qvn.render({"beats": 5, "values": values, "notes": notes})
            row.append(quality.levels(x)["peak_dbfs"])
        print("%-16s" % name + "".join("%8.1f" % r for r in row))


def cmd_distances(categories):
    by_cat = {}
    for p in qvn.presets():
        if not categories or p["category"] in categories:
            by_cat.setdefault(p["category"], []).append(p)
    for cat, items in by_cat.items():
        jobs = [qvn.preset(p["name"]) for p in items]
        audio = qvn.render_many(jobs)
        pairs = []
        for (i, a), (j, b) in itertools.combinations(enumerate(audio), 2):
            d = quality.spectral_distance(a, job_rate(jobs[i]), b, job_rate(jobs[j]))
            pairs.append((d, items[i]["name"], items[j]["name"]))
        pairs.sort()
        print(f"{cat}: closest pairs")
        for d, a, b in pairs[:4]:
            print(f"  {d:6.2f}  {a}  {b}")


NUDGES = [
    ("level +1 dB", lambda v: v.__setitem__("level", v.get("level", 1) * 1.122)),
    ("cutoff +10 %", lambda v: v.__setitem__("flt_cutoff", v.get("flt_cutoff", 7096) * 1.1)),
    ("cutoff +25 %", lambda v: v.__setitem__("flt_cutoff", v.get("flt_cutoff", 7096) * 1.25)),
    ("resonance +10", lambda v: v.__setitem__("flt_res", v.get("flt_res", 0) + 10)),
    ("decay x1.25", lambda v: v.__setitem__("amp_dec", v.get("amp_dec", 92) * 1.25)),
    ("release x1.5", lambda v: v.__setitem__("amp_rel", v.get("amp_rel", 39) * 1.5)),
    ("shape +0.3", lambda v: v.__setitem__("osc1_shape", v.get("osc1_shape", 2) + 0.3)),
    ("tune +1", lambda v: v.__setitem__("tune", v.get("tune", 0) + 1)),
    ("tune +7", lambda v: v.__setitem__("tune", v.get("tune", 0) + 7)),
]


def cmd_nudge():
    """How far small edits move a demo: the distance a listener would call
    'the same preset, slightly changed'."""
    print("%-24s" % "preset" + "".join("%14s" % n for n, _ in NUDGES))
    for p in qvn.presets():
        job = qvn.preset(p["name"])
        a = qvn.render(job)
        row = []
        for _, edit in NUDGES:
            j = copy.deepcopy(job)
            edit(j.setdefault("values", {}))
            row.append(quality.spectral_distance(a, job_rate(job), qvn.render(j), job_rate(j)))
        print("%-24s" % p["name"] + "".join("%14.2f" % r for r in row), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("command", choices=["measure", "headroom", "distances", "nudge"])
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    {"measure": lambda: cmd_measure(args.names), "headroom": cmd_headroom,
     "distances": lambda: cmd_distances(args.names), "nudge": cmd_nudge}[args.command]()


if __name__ == "__main__":
    main()
