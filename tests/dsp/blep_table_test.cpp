/*
 * Checks BlepTable against its own constants and formulas. It confirms that the continuous filter
 * the constants describe is flat to 20 kHz and deep in the stop band, and pins exact table values
 * at two rates. It checks that the step residues do not depend on the rate while the poles scale
 * with it, and that decays and residues follow their formulas bit for bit. It also checks the step
 * response, the fallback to 44100 for unusable rates, and that prepare() with an unchanged rate
 * computes nothing. Whole tables are compared by their bytes.
 */
#include "dsp/blep_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "common/blep_model.h"
#include "common/dsp_test_util.h"
#include "dsp/math.h"

namespace {

using qvn_dsp::BlepTable;
using qvn_dsp::kBlepModes;

BlepTable tableAt(double rate) { return qvn_test::preparedAt<BlepTable>(rate); }

// Byte equality is stricter than ==: differing NaN payloads or a signed zero against an unsigned
// one count as different.
bool sameBits(const BlepTable& a, const BlepTable& b) {
    return std::memcmp(&a, &b, sizeof(BlepTable)) == 0;
}

// The continuous filter the table samples: conjugate halves of modes 2..7
// written out, evaluated at s = j f.
double responseDb(double hz) {
    // The poles and residues are kept in hertz, so the response is evaluated at s = j·hz directly,
    // with no 2π factor.
    const std::complex<double> s(0.0, hz);
    std::complex<double> h = 0.0;
    for (int k = 0; k < kBlepModes; ++k) {
        const std::complex<double> p(qvn_dsp::kBlepPolesHz[k].re, qvn_dsp::kBlepPolesHz[k].im);
        const std::complex<double> r(qvn_dsp::kBlepResiduesHz[k].re,
                                     qvn_dsp::kBlepResiduesHz[k].im);
        // Modes 0 and 1 are taken once as single terms. Each later mode adds half its residue over
        // its pole plus half the conjugates, which makes that pair's contribution real on the real
        // axis.
        if (k < 2) {
            h += r / (s - p);
        } else {
            h += 0.5 * r / (s - p) + 0.5 * std::conj(r) / (s - std::conj(p));
        }
    }
    return 20.0 * std::log10(std::abs(h));
}

TEST(BlepTable, ConstantsDescribeTheBandLimitingFilter) {
    EXPECT_NEAR(responseDb(0.0), 0.0, 1e-9);
    // The passband must stay within 0.125 dB of unity in 50 Hz steps. Then it falls to about -20
    // dB at 21 kHz and -40 dB at 22050 Hz, and stays below -55 dB from 25 kHz to 200 kHz.
    for (double hz = 0.0; hz <= 20000.0; hz += 50.0) EXPECT_NEAR(responseDb(hz), 0.0, 0.125) << hz;
    EXPECT_NEAR(responseDb(21000.0), -20.0, 2.0);
    EXPECT_NEAR(responseDb(22050.0), -40.0, 2.0);
    for (double hz = 25000.0; hz <= 200000.0; hz += 250.0) EXPECT_LT(responseDb(hz), -55.0) << hz;
}

// These doubles are pinned exactly with EXPECT_EQ, so any change to the table's arithmetic or to
// the math functions it calls shows here.
TEST(BlepTable, StatedValuesAt44100And48000) {
    const BlepTable t44 = tableAt(44100.0);
    EXPECT_EQ(t44.sampleRate, 44100.0);
    EXPECT_EQ(t44.decays[0].re, 0.9971545388743885);
    EXPECT_EQ(t44.decays[0].im, 0.0);
    EXPECT_EQ(t44.poles[1].re, -0.8973125299484273);
    EXPECT_EQ(t44.poles[1].im, 0.0);
    EXPECT_EQ(tableAt(48000.0).poles[0].re, -0.0026179938779914928);
}

// Because the residues sum to -1, the step 1 + Σ Re(c_k) starts at exactly 0. Rates up to 383999
// are tried, and the residues must agree with those at 44100 to 1e-14.
TEST(BlepTable, ResiduesSumToMinusOneAndDoNotDependOnTheRate) {
    const BlepTable ref = tableAt(44100.0);
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 383999.0}) {
        const BlepTable t = tableAt(rate);
        double sum = 0.0;
        for (int k = 0; k < kBlepModes; ++k) {
            sum += t.stepResidues[k].re;
            EXPECT_NEAR(t.stepResidues[k].re, ref.stepResidues[k].re, 1e-14) << rate << " " << k;
            EXPECT_NEAR(t.stepResidues[k].im, ref.stepResidues[k].im, 1e-14) << rate << " " << k;
            // Poles scale with 1 / rate.
            EXPECT_NEAR(t.poles[k].re * rate, ref.poles[k].re * 44100.0, 1e-9 * 44100.0);
            EXPECT_NEAR(t.poles[k].im * rate, ref.poles[k].im * 44100.0, 1e-9 * 44100.0);
        }
        EXPECT_NEAR(sum, -1.0, 1e-14) << rate;
    }
}

TEST(BlepTable, DecaysAndResiduesComeFromTheirFormulas) {
    // exp(p) = e^re (cos im + i sin im) with the engine's own functions, and
    // C99 division as std::complex performs it with these compilers (both
    // call the runtime), not the textbook quotient.
    const BlepTable t = tableAt(48000.0);
    for (int k = 0; k < kBlepModes; ++k) {
        const std::complex<double> p(t.poles[k].re, t.poles[k].im);
        const double e = qvn_dsp::math::exp(p.real());
        EXPECT_EQ(t.decays[k].re, e * qvn_dsp::math::cos(p.imag())) << k;
        EXPECT_EQ(t.decays[k].im, e * qvn_dsp::math::sin(p.imag())) << k;
        // w converts the hertz residues to per-sample units at 48000: 2π divided by the rate.
        const double w = 6.283185307179586 / 48000.0;
        const std::complex<double> r(w * qvn_dsp::kBlepResiduesHz[k].re,
                                     w * qvn_dsp::kBlepResiduesHz[k].im);
        // Each step residue is the scaled residue divided by its pole, computed with std::complex
        // division.
        const std::complex<double> c = r / p;
        EXPECT_EQ(t.stepResidues[k].re, c.real()) << k;
        EXPECT_EQ(t.stepResidues[k].im, c.imag()) << k;
    }
}

// 1 + sum of Re(c_k exp(p_k t)) straight from the table.
double bandLimitedStep(const BlepTable& t, double at) {
    return 1.0 + qvn_test::stepCorrection(t, at);
}

// The step rises from exactly 0 and peaks near sample 4 at about 1.22. No integer sample up to 40
// exceeds that peak, and from sample 441 (10 ms at 44100) it stays within 0.002 of 1.
TEST(BlepTable, StepResponseAt44100) {
    const BlepTable t = tableAt(44100.0);
    struct Case {
        double at, value, tol;
    } const cases[] = {
        {0.0, 0.0, 1e-14},  {1.0, 0.016, 0.001}, {2.0, 0.19, 0.005}, {3.0, 0.79, 0.005},
        {4.0, 1.22, 0.005}, {8.0, 0.93, 0.005},  {9.0, 1.07, 0.005},
    };
    for (const Case& c : cases) EXPECT_NEAR(bandLimitedStep(t, c.at), c.value, c.tol) << c.at;
    for (int n = 0; n <= 40; ++n) EXPECT_LE(bandLimitedStep(t, n), bandLimitedStep(t, 4.0)) << n;
    for (int n = 441; n < 5000; ++n) EXPECT_NEAR(bandLimitedStep(t, n), 1.0, 0.002) << n;
}

TEST(BlepTable, UnusableRatesUse44100) {
    const BlepTable ref = tableAt(44100.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rates at or below 1, zero, negatives, NaN and infinities all give the 44100 table, bit for
    // bit.
    for (double rate : {0.5, -3.0, 1.0, 0.0, nan, inf, -inf}) {
        EXPECT_TRUE(sameBits(tableAt(rate), ref)) << rate;
    }
    // A rate just above 1 is kept as given, so 1 itself is the largest rate that falls back.
    EXPECT_EQ(tableAt(1.0000001).sampleRate, 1.0000001);
}

// The table is first moved from 48000 to 44100, so the rate it holds came from a recomputation,
// not from a fresh object.
TEST(BlepTable, RepeatedRateComputesNothing) {
    BlepTable t{};
    t.prepare(48000.0);
    t.prepare(44100.0);
    const BlepTable before = t;
    // A marker in a computed field survives a call with the rate already held.
    t.decays[3].re = 123.0;
    t.prepare(44100.0);
    EXPECT_EQ(t.decays[3].re, 123.0);
    // Rate 0.5 falls back to 44100, which is the rate already held, so this call also leaves the
    // marker untouched.
    t.prepare(0.5);
    EXPECT_EQ(t.decays[3].re, 123.0);
    t.decays[3] = before.decays[3];
    // With the marker restored, the table matches a freshly prepared one byte for byte. Moving to
    // a new rate then recomputes every field.
    EXPECT_TRUE(sameBits(t, tableAt(44100.0)));
    t.prepare(48000.0);
    EXPECT_TRUE(sameBits(t, tableAt(48000.0)));
}

}  // namespace
