#!/usr/bin/env python3
"""Re-derives the step filter's poles and residues of dsp/blep_table.h and
checks what the header says about them.

Method: H(s) = B(s) E(s) + 1 - B(s) with s = j f in hertz, where E is the
analog elliptic low-pass of order 11, 0.1 dB pass-band ripple, 97.5 dB
stop-band attenuation and 20 kHz edge, and B the third-order Butterworth
high-pass at 20 Hz. H is E above 20 Hz and 1 below, so a band-limited step
settles to exactly 1. Its poles are E's and B's; the residue at an elliptic
pole P is B(P) Res(E, P), at a Butterworth pole (E(P) - 1) Res(B, P). A
conjugate pair is stored once with its residue doubled. E comes from the
classical formulas (degree equation through the nome, poles and zeros from
Jacobi's elliptic functions), evaluated with mpmath at 60 digits and each
part rounded once to the nearest double: a result that no library, machine
or evaluation order changes.

The stored constants are not that rounding. They lie within 3e-13 (poles)
and 1e-11 (residues) of it, relative, and the distance grows with a pole's
Q: they are consistent with roots of a double-precision denominator
polynomial found by some other code (the polynomial rebuilt from the stored
poles differs from the exact one by at most 7e-15 per coefficient, relative,
and residues computed exactly from the stored poles with the design's zeros
and gain agree with the stored residues to 2e-13). No formulation tried
reproduces them bit for bit: SciPy's ellip/butter zeros and poles (in
hertz, in radians per second divided by 2 pi); numpy.roots,
numpy.polynomial's polyroots, LAPACK eigenvalues and mpmath's polyroots of
the denominators (elliptic and Butterworth apart, or their product,
multiplied in either order, by numpy.polynomial or rebuilt from the zeros
and poles) built in hertz, kilohertz, radians per second or with the 20 kHz
edge as unit; scipy.signal.residue of the whole H and of E and B apart; the
Butterworth poles from the prototype by lp2hp, directly or through a
state-space model and its eigenvalues, and from every cubic whose
coefficients lie within 6 units in the last place of (1, 40, 800, 8000) in
hertz or radians per second; each root finder with Debian's reference
LAPACK and with OpenBLAS 0.3.21 on its Haswell, Zen, Sandybridge, Nehalem,
Prescott, Core2 and Cooperlake kernels. The nearest,
numpy.polynomial's polyroots of the product in hertz with OpenBLAS, is
within 4184 units in the last place over all poles (4.6e-14 relative); the
exact design here is within 52969 (2.1e-13). Such roots move by hundreds of
units with the mere order of the polynomial products, and by thousands
between LAPACK builds (the reference LAPACK and OpenBLAS give 118161 and
18239 units for numpy.roots of the same polynomial in hertz): the stored
bits hold the rounding of a machine and code that are not at hand, and a
generator that leaned on a root finder would not be reproducible anyway.

DISTANCE records each stored constant's distance from the exact design in
units in the last place; --check fails unless every constant is at exactly
that distance, so a changed constant or a changed design shows.

Prints each mode's distances, its pole (frequency and damping) and the
measured response of the stored filter. With --check it fails unless the
distances are the recorded ones and every figure the header states holds.

Usage: scripts/design/step_filter.py [--check] [HEADER]
"""

import pathlib
import re
import struct
import sys

import mpmath as mp
import numpy as np
from mpmath.libmp import to_float

from header_figures import header_text, prose as comment_prose, report

ROOT = pathlib.Path(__file__).resolve().parents[2]

ORDER, RIPPLE_DB, STOP_DB, EDGE_HZ = 11, "0.1", "97.5", 20000
HIGH_PASS_ORDER, HIGH_PASS_HZ = 3, 20

# Stored minus designed, in units in the last place, per mode: pole real and
# imaginary part, residue real and imaginary part.
DISTANCE = [
    (3, 0, 4836, 0),
    (-18, 0, -44, 0),
    (-10, -1, 4069, 5874),
    (-14, 9, 60, -126),
    (332, 32, 906, 242),
    (-2514, -269, 2376, 6421),
    (13349, 775, -29885, -5144),
    (-35138, -505, 49273, -69762),
]


def elliptic():
    """(zeros, poles, gain) of E in hertz, at mpmath's working precision."""
    eps2 = mp.power(10, mp.mpf(RIPPLE_DB) / 10) - 1
    k1sq = eps2 / (mp.power(10, mp.mpf(STOP_DB) / 10) - 1)
    m = mp.mfrom(q=mp.qfrom(m=k1sq) ** (mp.mpf(1) / ORDER))
    quarter = mp.ellipk(m)
    v0 = quarter * mp.ellipf(mp.atan(1 / mp.sqrt(eps2)), 1 - k1sq) / (ORDER * mp.ellipk(k1sq))
    sv, cv, dv = (mp.ellipfun(f, v0, 1 - m) for f in ("sn", "cn", "dn"))
    zeros, poles = [], []
    for j in range(0, ORDER, 2):
        s, c, d = (mp.ellipfun(f, j * quarter / ORDER, m) for f in ("sn", "cn", "dn"))
        p = EDGE_HZ * mp.mpc(-c * d * sv * cv, s * dv) / (1 - (d * sv) ** 2)
        if j == 0:
            poles.append(mp.mpc(p.real, 0))
            continue
        z = EDGE_HZ * mp.mpc(0, 1 / (mp.sqrt(m) * s))
        poles += [p, mp.conj(p)]
        zeros += [z, mp.conj(z)]
    gain = (mp.fprod(-p for p in poles) / mp.fprod(-z for z in zeros)).real
    return zeros, poles, gain


def design():
    """(poles, residues) in the stored mode order, each part the nearest double."""
    mp.mp.dps = 60
    zeros, e_poles, gain = elliptic()
    n = HIGH_PASS_ORDER
    # On the circle of radius 20 Hz in the left half plane; expjpi keeps the real one real.
    b_poles = [HIGH_PASS_HZ * mp.expjpi(mp.mpf(2 * k + n + 1) / (2 * n)) for k in range(n)]

    def e(s):
        return gain * mp.fprod(s - z for z in zeros) / mp.fprod(s - p for p in e_poles)

    def b(s):
        return s**HIGH_PASS_ORDER / mp.fprod(s - p for p in b_poles)

    def others(s, group):
        return mp.fprod(s - p for p in group if p is not s)

    modes = [(p, b(p) * gain * mp.fprod(p - z for z in zeros) / others(p, e_poles))
             for p in e_poles if p.imag >= 0]
    modes += [(p, (e(p) - 1) * p**HIGH_PASS_ORDER / others(p, b_poles))
              for p in b_poles if p.imag >= 0]
    # Stored order: the real poles by size, then the pairs by frequency.
    modes.sort(key=lambda m: (m[0].imag != 0, abs(m[0])))

    def nearest(x, real):
        return complex(to_float(x.real._mpf_, rnd="n"),
                       0.0 if real else to_float(x.imag._mpf_, rnd="n"))

    poles = np.array([nearest(p, p.imag == 0) for p, _ in modes])
    residues = np.array([nearest(r * (1 if p.imag == 0 else 2), p.imag == 0) for p, r in modes])
    return poles, residues


def ulps(stored, designed):
    """stored - designed in units in the last place (signs of equal parts)."""
    def ordered(x):
        i = struct.unpack("<q", struct.pack("<d", x))[0]
        return i if i >= 0 else -(i & 0x7FFFFFFFFFFFFFFF)
    return ordered(stored) - ordered(designed)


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
    text, check = header_text(__doc__, ROOT / "dsp" / "blep_table.h",
                              "fail unless the design and the header's figures are reproduced")
    prose = comment_prose(text)
    poles = stored(text, "kBlepPolesHz")
    residues = stored(text, "kBlepResiduesHz")

    d_poles, d_residues = design()
    distance = [(ulps(p.real, dp.real), ulps(p.imag, dp.imag), ulps(r.real, dr.real),
                 ulps(r.imag, dr.imag))
                for p, r, dp, dr in zip(poles, residues, d_poles, d_residues)]
    pole_dist = float(np.max(np.abs(d_poles - poles) / np.abs(poles)))
    res_dist = float(np.max(np.abs(d_residues - residues) / np.abs(residues)))
    print("mode  pole (Hz)                         |P| Hz    damping  residue (Hz)          "
          "stored - designed: ulp (pole re, im, residue re, im), relative (pole / residue)")
    for k, (p, r, dp, dr) in enumerate(zip(poles, residues, d_poles, d_residues)):
        print(f"{k}  {p.real:14.6f} {p.imag:+14.6f}j  {abs(p):9.1f}  {-p.real / abs(p):7.4f}  "
              f"{r.real:+.6e} {r.imag:+.6e}j  {distance[k]}  "
              f"{abs(dp - p) / abs(p):.1e} / {abs(dr - r) / abs(r):.1e}")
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

    checks = [("each constant at its recorded distance from the exact design",
               distance == DISTANCE)]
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

    return report(checks, "step filter", check)


if __name__ == "__main__":
    sys.exit(main())
