#include "dsp/wavetables/wavetables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/dsp_test_util.h"
namespace {

using namespace qvn_dsp::wavetables;

using qvn_test::kTwoPi;

int peakOf(int bank, int frame, int mip) {
    const int16_t* row = data() + rowStart(bank, frame, mip);
    int peak = 0;
    for (int n = 0; n < kRowLength; ++n) peak = std::max(peak, std::abs((int)row[n]));
    return peak;
}

TEST(Wavetables, PeaksFollowTheLevelRule) {
    struct Case {
        int bank, frame, mip, peak;
    };
    // The sine is brought to the saw's RMS; its Lanczos factor shrinks it in
    // the sigma-smoothed mips; a saw is held at 0.96; a row that would pass
    // 0.995 is limited to it.
    const Case cases[] = {
        {0, 0, 0, 26754}, {0, 0, 4, 26074}, {0, 0, 5, 26757}, {0, 0, 6, 26757},
        {0, 0, 7, 26757}, {0, 3, 0, 31456}, {2, 1, 5, 32603},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(peakOf(c.bank, c.frame, c.mip), c.peak)
            << "bank " << c.bank << " frame " << c.frame << " mip " << c.mip;
    }
    for (int b = 0; b < kBanks; ++b) {
        for (int f = 0; f < kFrames; ++f) {
            for (int m = 0; m < kMips; ++m) EXPECT_LE(peakOf(b, f, m), 32604);
        }
    }
}

// Every row is a sum of sine-phase partials up to its mip's limit: no DC, no
// cosine terms, nothing above kMipMaxHarm. Rounding to int16 leaves a noise of
// a few hundredths of a step per bin.
TEST(Wavetables, RowsAreSinePhaseAndBandLimited) {
    for (int b = 0; b < kBanks; ++b) {
        for (int f = 0; f < kFrames; ++f) {
            for (int m = 0; m < kMips; ++m) {
                const int16_t* row = data() + rowStart(b, f, m);
                double maxAbove = 0.0;
                double maxCos = 0.0;
                double dc = 0.0;
                for (int n = 0; n < kRowLength; ++n) dc += row[n] / 256.0;
                for (int k = 1; k <= 128; ++k) {
                    double s = 0.0;
                    double c = 0.0;
                    for (int n = 0; n < kRowLength; ++n) {
                        s += row[n] * std::sin(kTwoPi * k * n / 256.0);
                        c += row[n] * std::cos(kTwoPi * k * n / 256.0);
                    }
                    s = s / 128.0;
                    c = c / 128.0;
                    maxCos = std::max(maxCos, std::fabs(c));
                    if (k > kMipMaxHarm[m]) maxAbove = std::max(maxAbove, std::hypot(s, c));
                }
                const std::string where = "bank " + std::to_string(b) + " frame " +
                                          std::to_string(f) + " mip " + std::to_string(m);
                EXPECT_LT(std::fabs(dc), 0.25) << where;
                EXPECT_LT(maxCos, 0.25) << where;
                EXPECT_LT(maxAbove, 0.25) << where;
            }
        }
    }
}

// The sparsest mip of the sine is a pure sine, sample by sample: the saw's
// RMS (amplitude sqrt(2/3)) as measured on the Lanczos-smoothed full row,
// without that smoothing.
TEST(Wavetables, SineFrameMatchesTheFormula) {
    const int16_t* row = data() + rowStart(0, 0, 7);
    const double x = qvn_test::kPi / 128.0;
    const double amplitude = std::sqrt(2.0 / 3.0) / (std::sin(x) / x);
    for (int n = 0; n < kRowLength; ++n) {
        const double expected = amplitude * std::sin(kTwoPi * n / 256.0) * 32767.0;
        EXPECT_NEAR(row[n], expected, 0.5) << n;
    }
}

// The table is data that other implementations must reproduce bit for bit,
// whatever compiler builds it. Changing a partial list changes this value and
// must be deliberate.
TEST(Wavetables, ContentIsFixed) {
    uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < kSize; ++i) {
        hash ^= (uint16_t)data()[i];
        hash *= 1099511628211ull;
    }
    EXPECT_EQ(hash, 0x2b0edada0624aeebull);
}

}  // namespace
