#include "dsp/multimode_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "common/dsp_test_util.h"

namespace {

using qvn_dsp::MultimodeFilter;

constexpr double kRate = 48000.0;
using qvn_test::kInf;
using qvn_test::kNaN;
using qvn_test::kPi;

// Field-wise equality (padding bytes are not part of the state).
bool sameState(const MultimodeFilter& a, const MultimodeFilter& b) {
    return a.svf.sampleRate == b.svf.sampleRate && a.svf.ic1 == b.svf.ic1 &&
           a.svf.ic2 == b.svf.ic2 && a.svf.lastHigh == b.svf.lastHigh &&
           a.svf.lastBand == b.svf.lastBand && a.ms20.s1 == b.ms20.s1 && a.ms20.s2 == b.ms20.s2 &&
           a.ms20.feedback == b.ms20.feedback && a.ms20.dcCoef == b.ms20.dcCoef &&
           a.ms20.dcIn == b.ms20.dcIn && a.ms20.dcOut == b.ms20.dcOut &&
           a.ms20Active == b.ms20Active && a.svf.cachedCutoff == b.svf.cachedCutoff &&
           a.svf.cachedG == b.svf.cachedG;
}

MultimodeFilter prepared(double rate = kRate) {
    MultimodeFilter f{};
    f.prepare(rate);
    return f;
}

// Steady-state gain at freqHz, measured from the output: RMS over whole
// periods after a long settling time, relative to the input's RMS.
double sineGain(float mode, float res, float cutoffHz, double freqHz, double amp, float drive) {
    MultimodeFilter f = prepared();
    const int settle = 48000;
    const int measure = 48000;
    double sumOut = 0.0;
    double sumIn = 0.0;
    for (int i = 0; i < settle + measure; ++i) {
        float x = float(amp * std::sin(2.0 * kPi * freqHz * i / kRate));
        float y = f.tick(x, cutoffHz, res, mode, drive);
        if (i >= settle) {
            sumOut += double(y) * y;
            sumIn += double(x) * x;
        }
    }
    return std::sqrt(sumOut / sumIn);
}

// Output of a fresh filter for a fixed pseudo-random input.
std::vector<float> run(float mode, int n, float cutoff = 1200.0f, float res = 0.4f,
                       float drive = 0.0f) {
    MultimodeFilter f = prepared();
    std::vector<float> out;
    unsigned s = 12345u;
    for (int i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        float x = float(int(s >> 8) - (1 << 23)) / float(1 << 23);
        out.push_back(f.tick(x, cutoff, res, mode, drive));
    }
    return out;
}

struct GainCase {
    float mode;
    float res;
    float cutoff;
    double freq;
    double gain;
    double tol;
    double amp = 1.0;
    float drive = 0.0f;
};

class MultimodeFilterGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(MultimodeFilterGain, MeasuredFromSine) {
    const GainCase& c = GetParam();
    EXPECT_NEAR(sineGain(c.mode, c.res, c.cutoff, c.freq, c.amp, c.drive), c.gain, c.tol);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MultimodeFilterGain,
    ::testing::Values(
        // Band-pass is normalised to unity at the centre, at any resonance.
        GainCase{1.0f, 0.0f, 1000.0f, 1000.0, 1.0, 1e-6},
        GainCase{1.0f, 0.5f, 1000.0f, 1000.0, 1.0, 1e-6},
        GainCase{1.0f, 0.9f, 2000.0f, 2000.0, 1.0, 1e-5},
        // Band-pass falls away from the centre.
        GainCase{1.0f, 0.0f, 1000.0f, 12000.0, 0.0, 0.2},
        // Notch removes the centre; high-pass passes the top, blocks the bottom.
        GainCase{3.0f, 0.0f, 1000.0f, 1000.0, 0.0, 1e-6},
        GainCase{2.0f, 0.0f, 100.0f, 12000.0, 1.0, 1e-3},
        GainCase{2.0f, 0.0f, 12000.0f, 100.0, 0.0, 1e-3},
        // Low-pass blocks the top.
        GainCase{0.0f, 0.0f, 100.0f, 12000.0, 0.0, 1e-3},
        // MS20: two one-poles, each at 1/sqrt 2 at the cutoff without feedback.
        GainCase{5.0f, 0.0f, 1000.0f, 1000.0, 0.5, 1e-3},
        GainCase{6.0f, 0.0f, 1000.0f, 1000.0, 0.5, 1e-3},
        GainCase{5.0f, 0.0f, 2000.0f, 200.0, 0.99, 0.01},
        GainCase{5.0f, 0.0f, 2000.0f, 12000.0, 0.0, 0.03},
        GainCase{6.0f, 0.0f, 200.0f, 12000.0, 1.0, 0.01},
        GainCase{6.0f, 0.0f, 2000.0f, 100.0, 0.0, 0.01},
        // Feedback resonance at the cutoff, held near unity by the tanh when loud.
        GainCase{5.0f, 0.9f, 1000.0f, 1000.0, 2.8, 0.4, 0.01},
        GainCase{6.0f, 0.9f, 1000.0f, 1000.0, 2.8, 0.4, 0.01},
        GainCase{5.0f, 0.9f, 1000.0f, 1000.0, 1.0, 0.2, 1.0}));

TEST(MultimodeFilter, SilenceStaysSilent) {
    // The feedback bias cancels at rest, so silence in every mode is exact 0.
    for (float mode = 0.0f; mode <= 6.0f; mode += 1.0f) {
        MultimodeFilter f = prepared();
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(f.tick(0.0f, 800.0f, 1.0f, mode, 8.0f), 0.0f) << mode;
    }
}

TEST(MultimodeFilter, ConstantInputSettles) {
    struct Case {
        float mode;
        float res;
        double expected;
    } cases[] = {
        {0.0f, 0.0f, 1.0},                     // low-pass: unity DC gain
        {0.0f, 1.0f, 1.0},                     // ... at any resonance
        {2.0f, 0.5f, 0.0},                     // high-pass
        {4.0f, 0.5f, 1.0},                     // peak = low - high
        {5.0f, 0.0f, 0.0},                     // MS20 low-pass is DC-blocked
        {5.0f, 0.8f, 0.0}, {6.0f, 0.5f, 0.0},  // MS20 high-pass
    };
    for (const Case& c : cases) {
        MultimodeFilter f = prepared();
        float y = 0.0f;
        for (int i = 0; i < 5 * 48000; ++i) y = f.tick(1.0f, 1000.0f, c.res, c.mode, 0.0f);
        EXPECT_NEAR(y, c.expected, 1e-4) << "mode " << c.mode << " res " << c.res;
    }
}

TEST(MultimodeFilter, MaximumResonanceRingsButStaysBounded) {
    for (float mode : {1.0f, 5.0f, 6.0f}) {
        MultimodeFilter f = prepared();
        double peak = 0.0;
        double late = 0.0;
        for (int i = 0; i < 4 * 48000; ++i) {
            float y = f.tick(i == 0 ? 1.0f : 0.0f, 800.0f, 1.0f, mode, 0.0f);
            ASSERT_TRUE(std::isfinite(y));
            peak = std::max(peak, double(std::fabs(y)));
            if (i > 100) late = std::max(late, double(std::fabs(y)));
        }
        EXPECT_LT(peak, 4.0) << "mode " << mode;
        EXPECT_GT(late, 1e-3) << "mode " << mode << " should ring";
    }
}

TEST(MultimodeFilter, ModeRounding) {
    struct Case {
        float mode;
        float same;
    } cases[] = {
        {2.4f, 2.0f}, {2.6f, 3.0f},  {-3.0f, 0.0f},       {kNaN, 0.0f}, {9.0f, 6.0f},
        {kInf, 6.0f}, {-kInf, 0.0f}, {0.49999997f, 0.0f}, {4.5f, 5.0f}, {0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.mode, 2000), run(c.same, 2000)) << "mode " << c.mode;
    }
    // The modes themselves differ, so the comparison above means something.
    for (float m = 0.0f; m < 6.0f; m += 1.0f) EXPECT_NE(run(m, 2000), run(m + 1.0f, 2000)) << m;
}

TEST(MultimodeFilter, CutoffClamps) {
    struct Case {
        double rate;
        float cutoff;
        float same;
    } cases[] = {
        {48000.0, 3.0f, 5.0f},     {48000.0, -kInf, 5.0f},   {44100.0, 30000.0f, 21609.0f},
        {44100.0, kInf, 21609.0f}, {48000.0, kNaN, 1000.0f},
    };
    for (const Case& c : cases) {
        MultimodeFilter a = prepared(c.rate);
        MultimodeFilter b = prepared(c.rate);
        for (int i = 0; i < 500; ++i) {
            float x = float(std::sin(i * 0.37));
            ASSERT_EQ(a.tick(x, c.cutoff, 0.3f, 0.0f, 0.0f), b.tick(x, c.same, 0.3f, 0.0f, 0.0f))
                << "cutoff " << c.cutoff << " sample " << i;
        }
    }
}

TEST(MultimodeFilter, TangentCachedPerCutoff) {
    MultimodeFilter f = prepared();
    f.tick(0.5f, 1000.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(f.svf.cachedCutoff, 1000.0);
    EXPECT_EQ(f.svf.cachedG, std::tan((1000.0 * kPi) / kRate));
    f.svf.cachedG = 0.25;  // a repeated cutoff must not recompute
    f.tick(0.5f, 1000.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(f.svf.cachedG, 0.25);
    f.tick(0.5f, 1001.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(f.svf.cachedG, std::tan((1001.0 * kPi) / kRate));
}

TEST(MultimodeFilter, PrepareAndClear) {
    MultimodeFilter f = prepared(44100.0);
    EXPECT_EQ(f.svf.sampleRate, 44100.0);
    EXPECT_EQ(f.ms20.dcCoef, 1.0 - 50.26548245743669 / 44100.0);
    EXPECT_EQ(f.svf.cachedCutoff, -1.0);
    for (int i = 0; i < 100; ++i) f.tick(1.0f, 500.0f, 0.7f, 5.0f, 2.0f);
    EXPECT_TRUE(f.ms20Active);
    EXPECT_NE(f.ms20.s1, 0.0);
    f.clear();
    MultimodeFilter fresh = prepared(44100.0);
    EXPECT_TRUE(sameState(f, fresh));
}

TEST(MultimodeFilter, TopologySwitching) {
    auto input = [](int i) { return float(std::sin(i * 0.05) + 0.3); };
    // Mode 0 -> 5 -> 0: each entry restarts that topology from silence, so
    // the output matches a fresh filter fed only that segment.
    MultimodeFilter a = prepared();
    for (int i = 0; i < 300; ++i) a.tick(input(i), 900.0f, 0.5f, 0.0f, 0.0f);
    for (float mode : {5.0f, 0.0f}) {
        MultimodeFilter fresh = prepared();
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(a.tick(input(i), 900.0f, 0.5f, mode, 0.0f),
                      fresh.tick(input(i), 900.0f, 0.5f, mode, 0.0f))
                << "mode " << mode << " sample " << i;
    }
    // 5 -> 6 keeps the MS20 state; 0 -> 2 keeps the integrators.
    for (float from : {5.0f, 0.0f}) {
        float to = from == 5.0f ? 6.0f : 2.0f;
        MultimodeFilter b = prepared();
        for (int i = 0; i < 300; ++i) b.tick(input(i), 900.0f, 0.5f, from, 0.0f);
        MultimodeFilter fresh = prepared();
        EXPECT_NE(b.tick(input(0), 900.0f, 0.5f, to, 0.0f),
                  fresh.tick(input(0), 900.0f, 0.5f, to, 0.0f))
            << "from " << from;
    }
}

TEST(MultimodeFilter, NonFiniteInput) {
    auto input = [](int i) { return float(std::sin(i * 0.11)); };
    // State-variable: the sample yields 0 and the filter restarts from silence.
    for (float bad : {kInf, -kInf, kNaN}) {
        MultimodeFilter f = prepared();
        for (int i = 0; i < 200; ++i) f.tick(input(i), 700.0f, 0.5f, 0.0f, 0.0f);
        EXPECT_EQ(f.tick(bad, 700.0f, 0.5f, 0.0f, 0.0f), 0.0f);
        MultimodeFilter fresh = prepared();
        EXPECT_TRUE(sameState(f, fresh));
    }
    // MS20: the sample is taken as 0 and the filter carries on.
    for (float bad : {kInf, kNaN}) {
        MultimodeFilter f = prepared();
        MultimodeFilter twin = prepared();
        for (int i = 0; i < 200; ++i) {
            f.tick(input(i), 700.0f, 0.5f, 5.0f, 1.0f);
            twin.tick(input(i), 700.0f, 0.5f, 5.0f, 1.0f);
        }
        float y = f.tick(bad, 700.0f, 0.5f, 5.0f, 1.0f);
        EXPECT_EQ(y, twin.tick(0.0f, 700.0f, 0.5f, 5.0f, 1.0f));
        EXPECT_NE(y, 0.0f);
        EXPECT_TRUE(sameState(f, twin));
    }
}

TEST(MultimodeFilter, NonFiniteControls) {
    // NaN resonance clears in both topologies; NaN drive clears only MS20.
    struct Case {
        float mode;
        float res;
        float drive;
    } cases[] = {{0.0f, kNaN, 0.0f}, {5.0f, kNaN, 0.0f}, {6.0f, 0.5f, kNaN}};
    for (const Case& c : cases) {
        MultimodeFilter f = prepared();
        for (int i = 0; i < 50; ++i) f.tick(0.5f, 700.0f, 0.5f, c.mode, 0.0f);
        EXPECT_EQ(f.tick(0.5f, 700.0f, c.res, c.mode, c.drive), 0.0f) << c.mode;
        MultimodeFilter fresh = prepared();
        EXPECT_TRUE(sameState(f, fresh)) << c.mode;
    }
    // Without drive, NaN and negative drive are the undriven filter.
    EXPECT_EQ(run(0.0f, 1000, 1200.0f, 0.4f, kNaN), run(0.0f, 1000));
    EXPECT_EQ(run(0.0f, 1000, 1200.0f, 0.4f, -3.0f), run(0.0f, 1000));
}

TEST(MultimodeFilter, DriveSaturatesIntegrators) {
    // Saturation leaves a quiet signal alone and tames a loud one.
    EXPECT_NEAR(sineGain(1.0f, 0.9f, 1000.0f, 1000.0, 0.001, 8.0f), 1.0, 1e-3);
    EXPECT_LT(sineGain(1.0f, 0.9f, 1000.0f, 1000.0, 1.0, 8.0f), 0.5);

    // Drive changes a loud signal, and drive above 16 acts as 16.
    EXPECT_NE(run(0.0f, 1000, 1200.0f, 0.4f, 8.0f), run(0.0f, 1000));
    EXPECT_EQ(run(1.0f, 1000, 1200.0f, 0.4f, 100.0f), run(1.0f, 1000, 1200.0f, 0.4f, 16.0f));
    EXPECT_EQ(run(5.0f, 1000, 1200.0f, 0.4f, 100.0f), run(5.0f, 1000, 1200.0f, 0.4f, 16.0f));

    // The previous sample's high and band values are kept without drive too,
    // so the drive switched on later saturates from the first driven sample.
    MultimodeFilter f = prepared();
    for (int i = 0; i < 100; ++i) f.tick(float(std::sin(i * 0.3)), 3000.0f, 0.2f, 0.0f, 0.0f);
    EXPECT_NE(f.svf.lastHigh, 0.0);
    EXPECT_NE(f.svf.lastBand, 0.0);
    MultimodeFilter undriven = f;
    EXPECT_NE(f.tick(0.0f, 3000.0f, 0.2f, 0.0f, 8.0f),
              undriven.tick(0.0f, 3000.0f, 0.2f, 0.0f, 0.0f));
}

}  // namespace
