#!/usr/bin/env python3
"""Prints dsp/math_tables.h, the constant tables of the engine's own
transcendental functions (dsp/math.h), computed with mpmath to 1500 bits:

- the bits of 2/pi after the binary point, 64 to a word (the large-argument
  reduction of sin, cos and tan);
- 2^(j/64) for j = 0..63 as double-doubles (exp and relatives);
- for each of the 64 intervals a mantissa m in [sqrt(1/2), sqrt 2) falls in
  by its top six bits after sqrt(1/2)'s, c = 1/m at the interval's middle
  rounded to 9 significant bits (so m c splits exactly; 1 in the interval
  holding 1) and -log c as a double-double (log and relatives);
- the coefficients c0..c10 of P(z) = (tanh(a)/a - 1)/z, z = a^2, for
  |a| < 0.55 (tanh's small arguments): the Chebyshev interpolant of degree
  10 on [0, 0.55^2], about 2^-56 from P there.

    /usr/bin/python3 scripts/gen_math_tables.py > dsp/math_tables.h
"""
import struct

import mpmath

mpmath.mp.prec = 1500


def bits_of(x):
    return struct.unpack("<q", struct.pack("<d", x))[0]


def from_bits(i):
    return struct.unpack("<d", struct.pack("<q", i))[0]


def dd(v):
    hi = float(v)
    return hi, float(v - mpmath.mpf(hi))


def round_bits(v, n):
    m, e = mpmath.frexp(v)
    return float(mpmath.ldexp(mpmath.nint(mpmath.ldexp(m, n)), e - n))


def tanh_small_poly():
    """(tanh(a)/a - 1)/a^2 as a polynomial in a^2, highest power first."""
    def tail(z):
        if z == 0:
            return mpmath.mpf(-1) / 3
        a = mpmath.sqrt(z)
        return (mpmath.tanh(a) / a - 1) / z

    with mpmath.workprec(200):
        limit = mpmath.mpf("0.55") ** 2
        return mpmath.chebyfit(tail, [0, limit], 11)


def main():
    out = ["#pragma once",
           "// Made by scripts/gen_math_tables.py (mpmath, 1500 bits); do not edit.",
           "#include <cstdint>", "", "namespace qvn_dsp {", "namespace math {",
           "namespace detail {", ""]
    x = 2 / mpmath.pi
    words = []
    for _ in range(20):
        x *= 2 ** 64
        w = int(mpmath.floor(x))
        words.append(w)
        x -= w
    out.append("// 2/pi after the binary point, 64 bits a word.")
    out.append("constexpr uint64_t kTwoOverPi[20] = {")
    for i in range(0, 20, 2):
        out.append("    " + " ".join("0x%016xull," % w for w in words[i:i + 2]))
    out.append("};")
    out.append("")
    out.append("// 2^(j/64) = hi + lo.")
    out.append("constexpr double kExp2Table[64][2] = {")
    for j in range(64):
        hi, lo = dd(mpmath.mpf(2) ** (mpmath.mpf(j) / 64))
        out.append("    {%r, %r}," % (hi, lo))
    out.append("};")
    out.append("")
    sqrt_half = 0x3FE6A09E667F3BCD
    out.append("// Per interval j: c (9 bits), and -log c = hi + lo.")
    out.append("constexpr double kLogTable[64][3] = {")
    for j in range(64):
        lo_m = mpmath.mpf(from_bits(sqrt_half + (j << 46)))
        hi_m = mpmath.mpf(from_bits(sqrt_half + ((j + 1) << 46)))
        # The interval holding 1 takes c = 1, so that log x keeps its
        # relative precision near x = 1.
        c = 1.0 if lo_m <= 1 < hi_m else round_bits(2 / (lo_m + hi_m), 9)
        h, l = dd(-mpmath.log(mpmath.mpf(c)))
        out.append("    {%r, %r, %r}," % (c, h, l))
    out.append("};")
    out.append("")
    out.append("// tanh a = a + a z P(z), z = a^2 < 0.55^2: P's coefficients, c0 first.")
    out.append("constexpr double kTanhSmall[11] = {")
    coefficients = [float(c) for c in reversed(tanh_small_poly())]
    for i in range(0, 11, 3):
        out.append("    " + " ".join("%r," % c for c in coefficients[i:i + 3]))
    out.append("};")
    out += ["", "}  // namespace detail", "}  // namespace math", "}  // namespace qvn_dsp", ""]
    print("\n".join(out), end="")


main()
