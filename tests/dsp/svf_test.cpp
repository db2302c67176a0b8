/*
 * Checks that the standalone state-variable filter gives bit-identical output to the multimode
 * voice filter in modes 0 through 4, and that a mode above 4 behaves as mode 4. It also checks
 * that clear() on a used Svf or Ms20 restores every compared field to what prepare() alone sets.
 * Each filter is prepared at 48 kHz and fed the same deterministic input.
 */
#include "dsp/svf.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/ms20.h"
#include "dsp/multimode_filter.h"

namespace {

constexpr double kRate = 48000.0;

// A slow sine plus a weaker fast one, computed from i alone, so two filters given the same index
// receive the same float.
float input(int i) { return float(std::sin(i * 0.07) + 0.2 * std::sin(i * 0.9)); }

// The standalone state-variable filter is the voice filter's modes 0..4,
// sample for sample; above 4 it stays at its peak mode.
TEST(Svf, MatchesTheMultimodeFilterInItsModes) {
    for (float mode : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 4.4f}) {
        qvn_dsp::Svf svf{};
        qvn_dsp::MultimodeFilter multi{};
        svf.prepare(kRate);
        multi.prepare(kRate);
        for (int i = 0; i < 2000; ++i) {
            // The cutoff changes on each sample and wraps every 500, e.g. i = 600 gives 400 Hz.
            const float cutoff = 300.0f + float(i % 500);
            // Exact float equality, not a tolerance: the two filters must agree to the last bit.
            ASSERT_EQ(svf.tick(input(i), cutoff, 0.6f, mode, 2.0f),
                      multi.tick(input(i), cutoff, 0.6f, mode, 2.0f))
                << mode << " " << i;
        }
    }
    // These two differ only in mode, 4 against 9, so any mode above 4 must reproduce mode 4
    // exactly.
    qvn_dsp::Svf peak{}, high{};
    peak.prepare(kRate);
    high.prepare(kRate);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(peak.tick(input(i), 900.0f, 0.5f, 4.0f, 0.0f),
                  high.tick(input(i), 900.0f, 0.5f, 9.0f, 0.0f));
}

TEST(Svf, ClearedFilterEqualsAFreshOne) {
    qvn_dsp::Svf f{};
    f.prepare(kRate);
    for (int i = 0; i < 500; ++i) f.tick(input(i), 800.0f, 0.9f, 1.0f, 3.0f);
    // The state must have moved away from zero first; otherwise the comparison after clear() would
    // prove nothing.
    ASSERT_NE(f.ic1, 0.0);
    f.clear();
    qvn_dsp::Svf fresh{};
    fresh.prepare(kRate);
    EXPECT_EQ(f.sampleRate, fresh.sampleRate);
    EXPECT_EQ(f.ic1, fresh.ic1);
    EXPECT_EQ(f.ic2, fresh.ic2);
    EXPECT_EQ(f.lastHigh, fresh.lastHigh);
    EXPECT_EQ(f.lastBand, fresh.lastBand);
    EXPECT_EQ(f.cachedCutoff, fresh.cachedCutoff);
    EXPECT_EQ(f.cachedG, fresh.cachedG);
}

TEST(Ms20, ClearedFilterEqualsAFreshOne) {
    for (qvn_dsp::Ms20Mode mode : {qvn_dsp::kMs20Low, qvn_dsp::kMs20High}) {
        qvn_dsp::Ms20 f{};
        f.prepare(kRate);
        // tickWith takes the tan-warped coefficient for 700 Hz directly rather than a cutoff, and
        // every call must report success.
        const double g = std::tan(3.141592653589793 * 700.0 / kRate);
        double out = 0.0;
        for (int i = 0; i < 500; ++i) ASSERT_TRUE(f.tickWith(input(i), g, 0.8, mode, 2.0, out));
        ASSERT_NE(f.s1, 0.0);
        f.clear();
        qvn_dsp::Ms20 fresh{};
        fresh.prepare(kRate);
        EXPECT_EQ(f.dcCoef, fresh.dcCoef);
        EXPECT_EQ(f.s1, fresh.s1);
        EXPECT_EQ(f.s2, fresh.s2);
        EXPECT_EQ(f.feedback, fresh.feedback);
        EXPECT_EQ(f.dcIn, fresh.dcIn);
        EXPECT_EQ(f.dcOut, fresh.dcOut);
    }
}

}  // namespace
