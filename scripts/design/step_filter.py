#!/usr/bin/env python3
"""Re-derives the step filter's poles and residues of dsp/blep_table.h and
checks what the header says about them.

Method: H(s) = B(s) E(s) + 1 - B(s) with s = j f in hertz, where E is the
analog elliptic low-pass of order 11, 0.1 dB pass-band ripple, 97.5 dB
stop-band attenuation and 20 kHz edge (scipy.signal.ellip), and B the
third-order Butterworth high-pass at 20 Hz (scipy.signal.butter). H is E
above 20 Hz and 1 below, so a band-limited step settles to exactly 1. Its
poles are E's and B's; the residue at an elliptic pole P is B(P) Res(E, P),
at a Butterworth pole (E(P) - 1) Res(B, P). A conjugate pair is stored once
with its residue doubled.

The stored values come from the same design evaluated by other code: they
agree to about 1e-13 (poles) and 1e-11 (residues) relative, not bit for bit,
so --check compares within the bounds the header states.

Prints the distance to the stored values, the poles (frequency and damping)
and the measured response of the stored filter. With --check it fails unless
the design matches within the stated bounds and every figure the header
states holds.

Usage: scripts/design/step_filter.py [--check] [HEADER]
"""

import argparse
import pathlib
import re
import sys

import numpy as np
import scipy.signal

from header_figures import prose as comment_prose, report

ROOT = pathlib.Path(__file__).resolve().parents[2]

ORDER, RIPPLE_DB, STOP_DB, EDGE_HZ = 11, 0.1, 97.5, 20000.0
HIGH_PASS_ORDER, HIGH_PASS_HZ = 3, 20.0


def design():
    """(poles, residues) in the stored form: one per real pole or pair, by frequency."""
    zeros, poles, gain = scipy.signal.ellip(ORDER, RIPPLE_DB, STOP_DB, EDGE_HZ, analog=True,
                                            output="zpk")
    _, hp_poles, _ = scipy.signal.butter(HIGH_PASS_ORDER, HIGH_PASS_HZ, btype="high",
                                         analog=True, output="zpk")

    def elliptic(s):
        return gain * np.prod(s - zeros) / np.prod(s - poles)

    def high_pass(s):
        return s**HIGH_PASS_ORDER / np.prod(s - hp_poles)

    def others(s, group):
        return np.prod([s - p for p in group if p != s])

    modes = []
    for p in poles:
        if p.imag >= 0:
            modes.append((p, high_pass(p) * gain * np.prod(p - zeros) / others(p, poles)))
    for p in hp_poles:
        if p.imag >= 0:
            modes.append((p, (elliptic(p) - 1) * p**HIGH_PASS_ORDER / others(p, hp_poles)))
    modes = [(p, r * (2 if p.imag > 0 else 1)) for p, r in modes]
    return modes


def stored(text, name):
    body = re.search(name + r"\[kBlepModes\] = \{(.*?)\};", text, re.S).group(1)
    pairs = re.findall(r"\{\s*([-\d.e]+),\s*([-\d.e]+)\}", body)
    return np.array([complex(float(a), float(b)) for a, b in pairs])


def response(poles, residues, f):
    """|H(j f)| of the stored modal form, the conjugate halves included."""
    s = 1j * np.asarray(f, dtype=float)[:, None]
    halves = np.where(poles.imag > 0, 0.5, 1.0)
    h = (halves * residues / (s - poles)).sum(axis=1)
    h += (np.where(poles.imag > 0, 0.5, 0.0) * residues.conj() / (s - poles.conj())).sum(axis=1)
    return np.abs(h)


def db(x):
    return 20 * np.log10(x)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="fail unless the design and the header's figures are reproduced")
    parser.add_argument("header", nargs="?", default=str(ROOT / "dsp" / "blep_table.h"))
    args = parser.parse_args()
    text = pathlib.Path(args.header).read_text()
    prose = comment_prose(text)
    poles = stored(text, "kBlepPolesHz")
    residues = stored(text, "kBlepResiduesHz")

    modes = design()
    pole_dist = res_dist = 0.0
    print("mode  pole (Hz)                         |P| Hz    damping  residue (Hz)          "
          "relative distance pole / residue")
    for k, (p, r) in enumerate(zip(poles, residues)):
        dp, dr = min(modes, key=lambda m: abs(m[0] - p))
        pole_dist = max(pole_dist, abs(dp - p) / abs(p))
        res_dist = max(res_dist, abs(dr - r) / abs(r))
        print(f"{k}  {p.real:14.6f} {p.imag:+14.6f}j  {abs(p):9.1f}  {-p.real / abs(p):7.4f}  "
              f"{r.real:+.6e} {r.imag:+.6e}j  {abs(dp - p) / abs(p):.1e} / {abs(dr - r) / abs(r):.1e}")
    print(f"largest relative distance: poles {pole_dist:.2g}, residues {res_dist:.2g}")

    f_pass = np.linspace(0, 20000, 200001)
    f_stop = np.geomspace(25000, 2e6, 20001)
    dc = float(response(poles, residues, [0.0])[0])
    pass_db = float(np.abs(db(response(poles, residues, f_pass))).max())
    at = {f: float(db(response(poles, residues, [f])[0])) for f in (21000.0, 22050.0)}
    stop_db = float(db(response(poles, residues, f_stop)).max())
    slow = [k for k, p in enumerate(poles) if abs(p) < 100]
    slow_dc = sum(float((residues[k] / -poles[k]).real) for k in slow)
    print(f"response: DC gain {dc:.12f}; within {pass_db:.4f} dB of flat up to 20 kHz; "
          f"{at[21000.0]:.2f} dB at 21 kHz, {at[22050.0]:.2f} dB at 22.05 kHz, "
          f"{stop_db:.2f} dB at most from 25 kHz to 2 MHz; the 20 Hz modes hold "
          f"{100 * slow_dc:.2f} % of the DC gain")

    fast = sorted(abs(p) / 1000 for p in poles if abs(p) >= 100 and p.imag > 0)
    real_khz = [abs(p) / 1000 for p in poles if abs(p) >= 100 and p.imag == 0]
    ms = sorted({round(1000 / (2 * np.pi * -poles[k].real)) for k in slow})

    def stated(pattern):
        m = re.search(pattern, prose)
        if m is None:
            raise SystemExit(f"the header no longer says /{pattern}/")
        return m.groups()

    checks = []
    (pairs,) = stated(r"pairs at ([\d., and]+) kHz")
    listed = [float(v) for v in re.split(r",\s*|\s+and\s+", pairs)]
    checks.append((f"pairs at {pairs} kHz", listed == [round(v, 1) for v in fast]))
    (real,) = stated(r"real at ([\d.]+) kHz")
    checks.append((f"real at {real} kHz", [float(real)] == [round(v, 1) for v in real_khz]))
    checks.append(("gain 1 at DC", "gain 1 at DC" in prose and abs(dc - 1) < 1e-12))
    (flat,) = stated(r"within ([\d.]+) dB of flat up to 20 kHz")
    checks.append((f"within {flat} dB of flat up to 20 kHz", pass_db <= float(flat)))
    for value, where in re.findall(r"about (-\d+) dB at ([\d.]+) kHz", prose):
        measured = at.get(float(where) * 1000)
        checks.append((f"about {value} dB at {where} kHz",
                       measured is not None and abs(measured - float(value)) < 1.0))
    (floor,) = stated(r"(-\d+) dB or less from 25 kHz up")
    checks.append((f"{floor} dB or less from 25 kHz up", stop_db <= float(floor)))
    (near,) = stated(r"residues near (-[\d.]+)")
    checks.append((f"residues near {near}", all(round(residues[k].real, 2) == float(near)
                                                for k in slow)))
    (share,) = stated(r"together (-[\d.]+) % of the DC gain")
    checks.append((f"together {share} % of the DC gain", round(100 * slow_dc, 1) == float(share)))
    (t1, t2) = stated(r"time constants (\d+) and (\d+) ms")
    checks.append((f"time constants {t1} and {t2} ms", ms == [int(t1), int(t2)]))
    (pb, rb) = stated(r"within ([\d.e-]+) \(poles\) and ([\d.e-]+) \(residues\)")
    checks.append((f"design within {pb} (poles) and {rb} (residues)",
                   pole_dist <= float(pb) and res_dist <= float(rb)))

    return report(checks, "step filter", args.check)


if __name__ == "__main__":
    sys.exit(main())
