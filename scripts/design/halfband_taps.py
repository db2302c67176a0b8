#!/usr/bin/env python3
"""Re-derives the halfband taps of dsp/halfband.h and checks what the header says.

Method: each set is an equiripple (Parks-McClellan) halfband filter. Its
non-zero odd taps c[0..M-1] make H(w) = 0.5 + 2 sum c[i] cos((2i + 1) w);
with theta = 2w the sum is the amplitude of a linear-phase FIR of 2M taps
(type II), so the taps come from scipy.signal.remez(2M, [0, 2 fp], [1], fs=2)
(one band, flat from 0 up to twice the passband edge fp, default grid):
c[i] = g[M + i] / 2. The stop band mirrors the pass band (H(w) + H(pi - w) =
1), so its edge is 1 - fp. Frequencies are fractions of the high rate's
Nyquist frequency.

Prints, per set, the distance to the stored taps and the measured response
(pass-band deviation, attenuation, gain at half the band, sum). With --check
it fails unless the header's source text of every tap is the designed tap
written as Python writes a double (shortest round trip), so the values agree
bit for bit, and every figure the header states holds.

Usage: scripts/design/halfband_taps.py [--check] [HEADER]
"""

import pathlib
import re
import sys

import numpy as np
import scipy.signal

from header_figures import header_text, prose, report

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Set name in the header -> pass-band edge it was designed with.
DESIGNS = {"kHalfbandSteep": 0.40, "kHalfbandWide": 0.20}


def design(size, pass_edge):
    g = scipy.signal.remez(2 * size, [0, 2 * pass_edge], [1], fs=2)
    return g[size:] / 2


def response(taps, w):
    return 0.5 + 2 * sum(c * np.cos((2 * i + 1) * w) for i, c in enumerate(taps))


def stored_sets(text):
    """{name: (taps as written in the source, comment above the set)} from the header text."""
    sets = {}
    pattern = re.compile(r"((?://[^\n]*\n)+)inline constexpr double (\w+)\[(\d+)\] = \{([^}]*)\};")
    for comment, name, size, body in pattern.findall(text):
        written = [v.strip() for v in body.split(",") if v.strip()]
        assert len(written) == int(size), name
        sets[name] = (written, " ".join(line.lstrip("/ ") for line in comment.splitlines()))
    return sets


def rounds_to(measured, stated):
    """True when `measured` written with as many decimals as `stated` is `stated`."""
    decimals = len(stated.split(".")[1]) if "." in stated else 0
    return round(measured, decimals) == round(float(stated), decimals)


def measure(taps, pass_edge):
    w = np.linspace(0, np.pi, 200001)
    h = response(taps, w)
    f = w / np.pi
    return {
        "pass_dev": float(np.abs(h[f <= pass_edge] - 1).max()),
        "stop_db": float(-20 * np.log10(np.abs(h[f >= 1 - pass_edge]).max())),
        "sum": float(taps.sum()),
        "gain_db": lambda at: float(20 * np.log10(abs(response(taps, np.pi * at)))),
    }


def check_figures(comment, taps, pass_edge, m):
    """The figures the set's comment states, each with whether it holds."""
    results = []
    n = re.search(r"(\d+) taps", comment)
    results.append((f"{n.group(0)}", int(n.group(1)) == 4 * len(taps) - 1))
    flat = re.search(r"flat within ([\d.]+) up to ([\d.]+) \(([\d.]+) measured\)", comment)
    results.append((flat.group(0), float(flat.group(2)) == pass_edge
                    and m["pass_dev"] <= float(flat.group(1))
                    and rounds_to(m["pass_dev"], flat.group(3))))
    down = re.search(r"at least ([\d.]+) dB down from ([\d.]+) \(([\d.]+) dB measured\)", comment)
    results.append((down.group(0), abs(float(down.group(2)) - (1 - pass_edge)) < 1e-12
                    and m["stop_db"] >= float(down.group(1))
                    and rounds_to(m["stop_db"], down.group(3))))
    for gain, at in re.findall(r"(-[\d.]+) dB at ([\d.]+)", comment):
        results.append((f"{gain} dB at {at}", rounds_to(m["gain_db"](float(at)), gain)))
    return results


def main():
    text, check = header_text(__doc__, ROOT / "dsp" / "halfband.h",
                              "fail unless the taps and the header's figures are reproduced")
    sets = stored_sets(text)
    checks = [("the sets " + ", ".join(DESIGNS), set(sets) == set(DESIGNS))]
    sums = []
    for name, pass_edge in DESIGNS.items():
        written, comment = sets[name]
        stored = np.array([float(v) for v in written])
        taps = design(len(stored), pass_edge)
        distance = float(np.abs(taps - stored).max())
        m = measure(stored, pass_edge)
        sums.append(m["sum"])
        print(f"{name}: {4 * len(stored) - 1} taps, remez pass band 0..{pass_edge}; "
              f"largest distance to the stored taps {distance:.3g}")
        print(f"  pass band deviation {m['pass_dev']:.3g} up to {pass_edge}, "
              f"attenuation {m['stop_db']:.2f} dB from {1 - pass_edge:.2f}, "
              f"{m['gain_db'](0.5):.2f} dB at 0.5, taps sum to {m['sum']:.9f}")
        checks.append((f"{name} written as designed", written == [repr(float(c)) for c in taps]))
        checks += [(f"{name}: {figure}", holds)
                   for figure, holds in check_figures(comment, stored, pass_edge, m)]
    within = re.search(r"sums to 0\.25 \(within ([\d.]+)\)", prose(text))
    checks.append((f"each set sums to 0.25 within {within.group(1) if within else '?'}",
                   within is not None and all(abs(s - 0.25) <= float(within.group(1))
                                              for s in sums)))
    return report(checks, "halfband taps", check)


if __name__ == "__main__":
    sys.exit(main())
