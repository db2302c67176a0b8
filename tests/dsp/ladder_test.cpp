/*
 * Checks the Ladder filter through tick and its public fields. Cutoff is clamped, then turned into
 * stageCoef, resComp and diodeCoef, which are cached against cachedCutoff; drive and mode are
 * conditioned before use. tick runs the core inside a four-times-rate chain of upSteep, upWide,
 * downWide and downSteep. The tests cover settled DC levels per mode, how well the fitted
 * coefficients tune the resonance, the chain delay, bounded self-oscillation, recovery from
 * non-finite input, the fields prepare and clear set, and denormal flushing.
 */
#include "dsp/ladder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "common/dsp_test_util.h"
namespace {

using qvn_dsp::Ladder;
using qvn_test::kInf;
using qvn_test::kNaN;
using qvn_test::sameBits;

constexpr double kRate = 48000.0;

// prepare leaves the coefficient cache empty (cachedCutoff -1), so the coefficients are computed
// on the first tick.
Ladder prepared(double rate = kRate) {
    Ladder l{};
    l.prepare(rate);
    return l;
}

// A busy test signal: a square wave with a slow sine, amplitude about 1.
std::vector<float> testSignal(int n) {
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) {
        x[i] = ((i / 37) % 2 ? 0.6f : -0.6f) + 0.4f * (float)std::sin(0.013 * i);
    }
    return x;
}

std::vector<float> run(Ladder& l, const std::vector<float>& in, float cutoff, float res,
                       float drive, float mode) {
    std::vector<float> out;
    for (float x : in) out.push_back(l.tick(x, cutoff, res, drive, mode));
    return out;
}

// Level a small constant input settles to, relative to the input.
double settledGain(float mode, float res, float cutoff = 1000.0f) {
    Ladder l = prepared();
    const float c = 0.001f;
    float y = 0.0f;
    // One second at 48 kHz lets every mode settle; y / c is then the DC gain.
    for (int n = 0; n < 48000; ++n) y = l.tick(c, cutoff, res, 1.0f, mode);
    return y / c;
}

TEST(Ladder, SettledLevelsOfAConstantInput) {
    // With feedback k (below self-oscillation) the four-pole output settles
    // to (1 + 0.5 k resComp) / (1 + k resComp) of the input.
    const Ladder ref = [] {
        Ladder l = prepared();
        l.tick(0.0f, 1000.0f, 0.0f, 1.0f, 0.0f);
        return l;
    }();
    auto fourPole = [&](float res) {
        const double k = 4.4f * res;
        return (1.0 + 0.5 * k * ref.resComp) / (1.0 + k * ref.resComp);
    };
    struct Case {
        float mode, res;
        double gain;
    } const cases[] = {
        {0, 0.0f, 1.0},
        {1, 0.0f, 1.0},
        {5, 0.0f, 1.0},
        {4, 0.0f, 1.6},
        {0, 0.5f, fourPole(0.5f)},
        {0, 0.8f, fourPole(0.8f)},
        {1, 0.8f, fourPole(0.8f)},
        {5, 0.5f, fourPole(0.5f) * (0.35 * (4.4f * 0.5f) + 1.0)},
        {5, 0.8f, fourPole(0.8f) * (0.35 * (4.4f * 0.8f) + 1.0)},
        {2, 0.0f, 0.0},
        {2, 0.8f, 0.0},
        {3, 0.0f, 0.0},
        {3, 0.8f, 0.0},
    };
    // With resComp near 1, res 0.8 gives k = 3.52 and (1 + 1.76) / (1 + 3.52) ≈ 0.61, a check on
    // the formula itself.
    EXPECT_NEAR(fourPole(0.8f), 0.61, 0.005);
    for (const Case& c : cases) {
        // Tolerance grows with the expected gain; modes 2 and 3 settle to zero, mode 4 at res 0 to
        // 1.6, and mode 5 scales the four-pole level by 0.35 k + 1.
        EXPECT_NEAR(settledGain(c.mode, c.res), c.gain, 5e-5 + 5e-5 * c.gain)
            << "mode " << c.mode << " res " << c.res;
    }
}

// The polynomial fits, as ladder.h states them, from the small-signal
// response of one transistor stage at the four-times rate: the loop (four
// stages and the unit delay) turns by -180 degrees within 19 cents of the
// cutoff, where 4 comp |H|^4 stays within 0.986 .. 1.006.
TEST(Ladder, FittedCoefficientsTuneTheResonance) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int i = 0; i <= 200; ++i) {
            // 201 cutoffs spaced logarithmically from 5 Hz to 0.425 x rate, the upper clamp.
            const double fc = 5.0 * std::pow(0.425 * rate / 5.0, i / 200.0);
            Ladder l = prepared(rate);
            l.tick(0.0f, (float)fc, 0.0f, 1.0f, 0.0f);
            const double f = l.stageCoef;
            auto stage = [f](double w) {
                const std::complex<double> z1 = std::polar(1.0, -w);
                return f * (1.0 / 1.3 + (0.3 / 1.3) * z1) / (1.0 - (1.0 - f) * z1);
            };
            double lo = 1e-9, hi = qvn_test::kPi;
            // Bisection on (0, pi) for where the loop phase, four stage phases minus the unit
            // delay's w, reaches -pi; 100 halvings leave lo at that crossing.
            for (int k = 0; k < 100; ++k) {
                const double w = 0.5 * (lo + hi);
                (4.0 * std::arg(stage(w)) - w > -qvn_test::kPi ? lo : hi) = w;
            }
            // The cutoff as tick saw it, rounded to float, in radians per sample at four times the
            // rate; 1200 log2 of the ratio is the error in cents.
            const double wc = qvn_test::kTwoPi * (double)(float)fc / (4.0 * rate);
            EXPECT_LT(std::fabs(1200.0 * std::log2(lo / wc)), 19.0) << rate << " " << fc;
            const double loopGain = 4.0 * l.resComp * std::pow(std::abs(stage(lo)), 4);
            EXPECT_GT(loopGain, 0.986) << rate << " " << fc;
            EXPECT_LT(loopGain, 1.006) << rate << " " << fc;
        }
    }
}

TEST(Ladder, ResamplingChainDelaysByThirtyFiveAndAHalfSamples) {
    // The tick's resampling chain with the identity as the core.
    Ladder l{};
    std::vector<float> out;
    for (int n = 0; n < 80; ++n) {
        float a, b, a2, b2, a3, b3;
        l.upSteep.tick(n == 0 ? 1.0f : 0.0f, a, b);
        l.upWide.tick(a, a2, b2);
        const float o1 = l.downWide.tick(a2, b2);
        l.upWide.tick(b, a3, b3);
        const float o2 = l.downWide.tick(a3, b3);
        out.push_back(l.downSteep.tick(o1, o2));
    }
    // The steep pair delays 31 base samples and the wide pair 9 samples at twice the rate, so 31 +
    // 4.5 = 35.5: the peak splits between samples 35 and 36, symmetric about 35.5.
    EXPECT_NEAR(out[35], 0.634, 0.001);
    EXPECT_NEAR(out[36], 0.634, 0.001);
    for (int j = 0; j <= 35; ++j) EXPECT_NEAR(out[35 - j], out[36 + j], 1e-6) << j;
    for (int n = 0; n < 80; ++n) {
        if (n != 35 && n != 36) {
            EXPECT_LT(std::fabs(out[n]), 0.25f) << n;
        }
    }
}

TEST(Ladder, CutoffIsClampedBeforeTheCoefficients) {
    struct Case {
        float cutoff, usedAs;
        double rate;
    } const cases[] = {
        {1.0f, 5.0f, kRate},           {-100.0f, 5.0f, kRate},  {-kInf, 5.0f, kRate},
        {30000.0f, 20400.0f, kRate},   {kInf, 20400.0f, kRate}, {kNaN, 1000.0f, kRate},
        {20000.0f, 18742.5f, 44100.0}, {-1.0f, 5.0f, kRate},
    };
    // Cutoff is held to 5 Hz .. 0.425 x rate (20400 at 48 kHz, 18742.5 at 44.1 kHz) and NaN acts
    // as 1000 Hz; equal coefficients show the clamp comes first.
    for (const Case& c : cases) {
        Ladder a = prepared(c.rate), b = prepared(c.rate);
        a.tick(0.0f, c.cutoff, 0.0f, 1.0f, 0.0f);
        b.tick(0.0f, c.usedAs, 0.0f, 1.0f, 0.0f);
        EXPECT_EQ(a.stageCoef, b.stageCoef) << c.cutoff;
        EXPECT_EQ(a.resComp, b.resComp) << c.cutoff;
        EXPECT_EQ(a.diodeCoef, b.diodeCoef) << c.cutoff;
        EXPECT_GT(a.stageCoef, 0.0f) << c.cutoff;
    }
    Ladder below = prepared(), top = prepared();
    below.tick(0.0f, 20399.0f, 0.0f, 1.0f, 0.0f);
    top.tick(0.0f, 20400.0f, 0.0f, 1.0f, 0.0f);
    // 20399 still gives a smaller coefficient than 20400, so the upper clamp does not act below
    // 0.425 x rate.
    EXPECT_LT(below.stageCoef, top.stageCoef);
    EXPECT_LE(top.diodeCoef, 0.72f);
}

TEST(Ladder, CoefficientsFollowOnlyCutoffChanges) {
    Ladder l = prepared();
    l.tick(0.1f, 1000.0f, 0.3f, 1.0f, 0.0f);
    EXPECT_EQ(l.cachedCutoff, 1000.0f);
    const float f = l.stageCoef;
    // Any tick that recomputes overwrites the marker; a repeated cutoff keeps it even when res,
    // drive and mode change.
    l.stageCoef = 0.5f;  // a marker: kept while the cutoff holds
    l.tick(0.1f, 1000.0f, 0.7f, 2.0f, 4.0f);
    EXPECT_EQ(l.stageCoef, 0.5f);
    l.tick(0.1f, 1001.0f, 0.3f, 1.0f, 0.0f);
    EXPECT_NE(l.stageCoef, 0.5f);
    l.tick(0.1f, 1000.0f, 0.3f, 1.0f, 0.0f);
    EXPECT_EQ(l.stageCoef, f);

    l.stageCoef = 0.5f;
    // clear keeps the coefficients but resets cachedCutoff to -1, so the next tick recomputes
    // them.
    l.clear();
    EXPECT_EQ(l.stageCoef, 0.5f);
    EXPECT_EQ(l.cachedCutoff, -1.0f);
    l.tick(0.1f, 1000.0f, 0.3f, 1.0f, 0.0f);
    EXPECT_EQ(l.stageCoef, f);

    l.stageCoef = 0.5f;  // NaN never matches the cache
    l.tick(0.1f, kNaN, 0.3f, 1.0f, 0.0f);
    EXPECT_NE(l.stageCoef, 0.5f);
}

TEST(Ladder, DriveIsAnInputGain) {
    const std::vector<float> in = testSignal(3000);
    struct Case {
        float drive, gain;
    } const cases[] = {
        {0.5f, 0.5f}, {3.0f, 2.0f}, {10.0f, 2.5f}, {4.0f, 2.5f}, {2.0f, 1.5f},
        {1.0f, 1.0f}, {0.0f, 0.0f}, {-2.0f, 0.0f}, {kNaN, 1.0f}, {kInf, 2.5f},
    };
    // The table implies the gain equals drive below 1, clamped at 0, and 1 + (drive - 1) / 2
    // above, capped at 2.5 from drive 4; NaN acts as 1 and +inf as 2.5, and bit equality with
    // pre-scaled input holds in both modes.
    for (const Case& c : cases) {
        for (float mode : {0.0f, 4.0f}) {
            Ladder a = prepared(), b = prepared();
            std::vector<float> scaled;
            for (float x : in) scaled.push_back(x * c.gain);
            EXPECT_TRUE(sameBits(run(a, in, 2000.0f, 0.5f, c.drive, mode),
                                 run(b, scaled, 2000.0f, 0.5f, 1.0f, mode)))
                << "drive " << c.drive << " mode " << mode;
        }
    }
}

TEST(Ladder, ModeIsRoundedAndClamped) {
    const std::vector<float> in = testSignal(2000);
    struct Case {
        float mode, usedAs;
    } const cases[] = {
        {2.5f, 3.0f},  {7.0f, 5.0f},  {kNaN, 0.0f}, {0.49999997f, 0.0f}, {1.5f, 2.0f},
        {-0.6f, 0.0f}, {-3.0f, 0.0f}, {4.4f, 4.0f}, {kInf, 5.0f},        {-kInf, 0.0f},
        {5.5f, 5.0f},  {3.7f, 4.0f},  {0.5f, 1.0f},
    };
    // Mode rounds to the nearest integer with halves going up (0.5 to 1, 2.5 to 3), is held to 0
    // .. 5, and NaN counts as 0; 0.49999997, the largest float below 0.5, must still give 0.
    for (const Case& c : cases) {
        Ladder a = prepared(), b = prepared();
        EXPECT_TRUE(sameBits(run(a, in, 3000.0f, 0.6f, 1.5f, c.mode),
                             run(b, in, 3000.0f, 0.6f, 1.5f, c.usedAs)))
            << c.mode;
    }
    // The modes really differ from one another.
    for (int m = 1; m <= 5; ++m) {
        Ladder a = prepared(), b = prepared();
        EXPECT_FALSE(sameBits(run(a, in, 3000.0f, 0.6f, 1.5f, (float)(m - 1)),
                              run(b, in, 3000.0f, 0.6f, 1.5f, (float)m)))
            << m;
    }
}

TEST(Ladder, FullResonanceSelfOscillatesBounded) {
    const std::vector<float> in = testSignal(48000);
    for (int mode = 0; mode <= 5; ++mode) {
        Ladder l = prepared();
        float peak = 0.0f, tailPeak = 0.0f;
        for (size_t n = 0; n < in.size(); ++n) {
            // Loud input, the highest drive and a cutoff swept over the range.
            const float cutoff = 15.0f + (float)(n % 12000) * 1.9f;
            const float x = n < 24000 ? 3.0f * in[n] : 0.0f;
            const float y = l.tick(x, cutoff, 1.0f, 4.0f, (float)mode);
            ASSERT_TRUE(std::isfinite(y)) << mode << " " << n;
            peak = std::fmax(peak, std::fabs(y));
            if (n > 40000) tailPeak = std::fmax(tailPeak, std::fabs(y));
        }
        EXPECT_LT(peak, 20.0f) << mode;
        for (float d : l.diodeState) EXPECT_LE(std::fabs(d), 8.0f);
        // The transistor ladder rings on by itself at full resonance.
        if (mode == 0) {
            EXPECT_GT(tailPeak, 0.05f);
        }
    }
}

TEST(Ladder, NonFiniteInputClearsAndRestartsFromSilence) {
    const std::vector<float> in = testSignal(500);
    for (float mode : {0.0f, 3.0f, 4.0f}) {
        Ladder l = prepared();
        run(l, in, 2500.0f, 0.9f, 2.0f, mode);
        EXPECT_EQ(l.tick(kNaN, 2500.0f, 0.9f, 2.0f, mode), 0.0f) << mode;

        // After a NaN input the ladder must match a freshly prepared one except for the three
        // coefficients clear keeps, cachedCutoff included.
        Ladder fresh = l;
        fresh.prepare(kRate);
        fresh.stageCoef = l.stageCoef;
        fresh.resComp = l.resComp;
        fresh.diodeCoef = l.diodeCoef;
        EXPECT_EQ(std::memcmp(&l, &fresh, sizeof(Ladder)), 0) << mode;
        Ladder restarted = prepared();
        EXPECT_TRUE(sameBits(run(l, in, 2500.0f, 0.9f, 2.0f, mode),
                             run(restarted, in, 2500.0f, 0.9f, 2.0f, mode)))
            << mode;
    }
    // Infinite input need only give finite output, with res 0 and then 1 on the same ladder.
    for (float bad : {kInf, -kInf}) {
        Ladder l = prepared();
        for (float res : {0.0f, 1.0f}) {
            EXPECT_TRUE(std::isfinite(l.tick(bad, 2500.0f, res, 1.0f, 0.0f)));
            for (float y : run(l, in, 2500.0f, res, 1.0f, 0.0f)) ASSERT_TRUE(std::isfinite(y));
        }
    }
}

TEST(Ladder, PrepareAndClearSetTheStatedFields) {
    Ladder l{};
    // Filling with 0x5a first means prepare must write every field: all read back zero except
    // sampleRate and cachedCutoff = -1.
    std::memset(&l, 0x5a, sizeof(Ladder));
    l.prepare(44100.0);
    Ladder expected{};
    expected.sampleRate = 44100.0;
    expected.cachedCutoff = -1.0f;
    EXPECT_EQ(std::memcmp(&l, &expected, sizeof(Ladder)), 0);

    run(l, testSignal(300), 800.0f, 0.7f, 1.0f, 0.0f);
    run(l, testSignal(300), 800.0f, 0.7f, 1.0f, 4.0f);
    l.clear();
    expected.stageCoef = l.stageCoef;
    expected.resComp = l.resComp;
    expected.diodeCoef = l.diodeCoef;
    EXPECT_NE(l.stageCoef, 0.0f);
    EXPECT_EQ(std::memcmp(&l, &expected, sizeof(Ladder)), 0);
}

TEST(Ladder, CoreStatesNeverEnterTheDenormalRange) {
    // 1e-20 lies far above the float denormal range, so each state must be either exactly zero or
    // well clear of it.
    auto flushedOrNormal = [](float v) { return v == 0.0f || std::fabs(v) >= 1e-20f; };
    for (float mode : {0.0f, 4.0f}) {
        Ladder l = prepared();
        run(l, testSignal(200), 5000.0f, 0.5f, 1.0f, mode);
        // After 48000 silent samples, stageOut and diodeState must have reached exactly zero.
        for (int n = 0; n < 48000; ++n) {
            l.tick(0.0f, 5000.0f, 0.5f, 1.0f, mode);
            for (int i = 0; i < 4; ++i) {
                ASSERT_TRUE(flushedOrNormal(l.stageIn[i])) << n;
                ASSERT_TRUE(flushedOrNormal(l.stageOut[i])) << n;
                ASSERT_TRUE(flushedOrNormal(l.diodeState[i])) << n;
            }
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(l.stageOut[i], 0.0f);
            EXPECT_EQ(l.diodeState[i], 0.0f);
        }
    }
}

}  // namespace
