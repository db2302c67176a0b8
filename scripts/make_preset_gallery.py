#!/usr/bin/python3
"""Writes docs/presets.md, the preset gallery, from the files in presets/.

Each demo is rendered through the library (build/libqvn.so of this source
tree); the page gets, per category, a table of the presets with their
description, tags, a small spectrogram, peak, RMS, spectral centroid and
stereo width, plus a contact sheet of every demo at the top and a headroom
table measured on the default patch. The prose comes from
scripts/preset_gallery.md.j2.

    make_preset_gallery.py [OUT]           write OUT (default docs/presets.md)
                                           and its pictures in docs/presets/
    make_preset_gallery.py --check [OUT]   exit 1 when OUT's text differs from
                                           a fresh one (pictures not compared)

Figures are rounded to 0.1 dB (and centroids to 10 Hz), so that the text
only changes when a sound does.
"""
import argparse
import collections
import difflib
import itertools
import math
import pathlib
import sys

import jinja2
import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
import qvn  # noqa: E402
from qvn import quality  # noqa: E402

TEMPLATE = ROOT / "scripts" / "preset_gallery.md.j2"
RATE = 48000
HEADROOM_CHORD = [48, 55, 60, 64, 67, 71, 74, 79]


def figures(audio):
    lv = quality.levels(audio)
    mono = audio.mean(axis=0).astype(np.float64)
    frames = np.lib.stride_tricks.sliding_window_view(mono, 2048)[::1024]
    power = np.abs(np.fft.rfft(frames * np.hanning(2048), axis=1)) ** 2
    freqs = np.fft.rfftfreq(2048, 1.0 / RATE)
    energy = power.sum(axis=1)
    loud = energy > energy.max() * 1e-3
    centroid = float(np.median((power[loud] * freqs).sum(axis=1) / energy[loud]))
    mid = float(np.sum(((audio[0] + audio[1]) / 2.0) ** 2))
    side = float(np.sum(((audio[0] - audio[1]) / 2.0) ** 2))
    width = "mono" if side < mid * 1e-6 else "%.1f dB" % (10 * math.log10(side / mid))
    return {"peak": "%.1f" % lv["peak_dbfs"], "rms": "%.1f" % lv["rms_dbfs"],
            "centroid": "%d" % (round(centroid, -1)), "width": width,
            "seconds": "%.1f" % (audio.shape[1] / RATE)}


def headroom():
    """Peak (dBFS) of 1 to 8 notes of the default patch held together at level 1."""
    rows = []
    for count in range(1, 9):
        notes = [{"start": 0, "duration": 2, "pitch": p, "vel": 100} for p in HEADROOM_CHORD[:count]]
        peak = quality.levels(qvn.render({"beats": 5, "notes": notes}))["peak_dbfs"]
        rows.append({"voices": count, "peak": "%.1f" % peak, "db": peak,
                     "level": "%.2f" % min(1.5625, 10 ** ((-3.0 - peak) / 20))})
    for row in rows:
        row["rise"] = "%.1f" % (row["db"] - rows[0]["db"])
    return rows


def levels(demos):
    """Per category: the most notes a demo plays at once (its poly), and the
    range of levels and peaks."""
    by_category = collections.OrderedDict()
    for p, audio in demos:
        job = qvn.preset(p["name"])
        values = job.get("values", {})
        by_category.setdefault(p["category"], []).append(
            (int(values.get("poly", 8)), float(values.get("level", 1)),
             quality.levels(audio)["peak_dbfs"]))
    rows = []
    for category, items in by_category.items():
        polys, lvls, peaks = zip(*items)
        rows.append({"category": category, "poly": "%d to %d" % (min(polys), max(polys)),
                     "level": "%.2f to %.2f" % (min(lvls), max(lvls)),
                     "peaks": "%.1f to %.1f" % (min(peaks), max(peaks))})
    return rows


def closest(demos):
    """The most stored values two presets share, and the smallest spectrogram
    distance between two demos of one category, with their names."""
    from qvn._presets import stored_values

    stored = [(p["name"], stored_values(qvn.preset(p["name"]))) for p, _ in demos]
    shared = max((sum(x == y for x, y in zip(va, vb)), a, b)
                 for (a, va), (b, vb) in itertools.combinations(stored, 2))
    distance = min((quality.spectral_distance(x, RATE, y, RATE), p["name"], q["name"])
                   for (p, x), (q, y) in itertools.combinations(demos, 2)
                   if p["category"] == q["category"])
    return {"shared": shared[0], "shared_pair": "`%s` and `%s`" % shared[1:],
            "distance": "%.1f" % distance[0], "distance_pair": "`%s` and `%s`" % distance[1:]}


def image_name(preset):
    return preset["name"].replace("/", "-") + ".png"


def draw(demos, folder):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    folder.mkdir(parents=True, exist_ok=True)
    spectra = {}
    for p, audio in demos:
        s = quality.band_spectrogram(audio, RATE)
        spectra[p["name"]] = s - s.max()
        fig = plt.figure(figsize=(2.4, 0.8), dpi=100)
        ax = fig.add_axes([0, 0, 1, 1])
        ax.imshow(spectra[p["name"]], origin="lower", aspect="auto", cmap="magma", vmin=-60, vmax=0)
        ax.set_axis_off()
        fig.savefig(folder / image_name(p))
        plt.close(fig)
    by_category = collections.OrderedDict()
    for p, _ in demos:
        by_category.setdefault(p["category"], []).append(p)
    cols = max(len(v) for v in by_category.values())
    fig, axes = plt.subplots(len(by_category), cols, figsize=(2.0 * cols, 1.05 * len(by_category)),
                             dpi=64, squeeze=False)
    for r, (category, items) in enumerate(by_category.items()):
        for c in range(cols):
            ax = axes[r][c]
            ax.set_axis_off()
            if c < len(items):
                ax.imshow(spectra[items[c]["name"]], origin="lower", aspect="auto", cmap="magma",
                          vmin=-60, vmax=0)
                ax.set_title(items[c]["name"], fontsize=8)
    fig.tight_layout(pad=0.3)
    fig.savefig(folder / "contact-sheet.png")
    plt.close(fig)


def page(demos):
    categories = collections.OrderedDict()
    for p, audio in demos:
        row = dict(p, image=image_name(p), **figures(audio))
        categories.setdefault(p["category"], []).append(row)
    env = jinja2.Environment(loader=jinja2.FileSystemLoader(str(TEMPLATE.parent)),
                             keep_trailing_newline=True, trim_blocks=True, lstrip_blocks=True)
    return env.get_template(TEMPLATE.name).render(
        categories=categories, count=len(demos), headroom=headroom(), levels=levels(demos),
        closest=closest(demos))


def main():
    parser = argparse.ArgumentParser(description="Writes the preset gallery.")
    parser.add_argument("--check", action="store_true", help="compare the text only")
    parser.add_argument("out", nargs="?", default=str(ROOT / "docs" / "presets.md"))
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    listed = qvn.presets()
    demos = list(zip(listed, qvn.render_many([qvn.preset(p["name"]) for p in listed])))
    text = page(demos)
    if args.check:
        old = out.read_text() if out.is_file() else ""
        if old != text:
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), text.splitlines(True),
                                                       str(out), "fresh"))
            print("%s is out of date: run scripts/make_preset_gallery.py" % out)
            return 1
        return 0
    draw(demos, out.parent / "presets")
    out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
