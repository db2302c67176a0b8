// The block forms of the resamplers and filters must be the per-sample forms
// run n times: the same output bits and the same record bytes afterwards, for
// every block length, from any state, with non-finite input included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/halfband_decimator.h"
#include "dsp/halfband_interpolator.h"

namespace {

using qvn::HalfbandSteep;
using qvn::HalfbandWide;

template <class T>
bool sameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// A deterministic test signal: noise with bursts of large values, and one
// NaN and one infinity when asked.
std::vector<float> signal(int length, bool nonFinite) {
    std::vector<float> x(size_t(length), 0.0f);
    uint32_t r = 12345u;
    for (int i = 0; i < length; ++i) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        float v = float(int32_t(r)) * 4.656613e-10f;
        if (i % 97 > 90) v *= 1e30f;
        x[size_t(i)] = v;
    }
    if (nonFinite) {
        x[size_t(length / 3)] = std::numeric_limits<float>::quiet_NaN();
        x[size_t(length / 2)] = std::numeric_limits<float>::infinity();
    }
    return x;
}

// Block lengths that cross the ring wraps at different points.
const int kLengths[] = {1, 2, 3, 5, 16, 31, 32, 33, 63, 64};

template <class Set>
void interpolatorMatchesTicks(bool nonFinite) {
    const std::vector<float> x = signal(3000, nonFinite);
    for (int n : kLengths) {
        qvn::HalfbandInterpolator<Set> byTick{}, byBlock{};
        size_t pos = 0;
        while (pos + size_t(n) <= x.size()) {
            std::vector<float> blockOut(size_t(2 * n));
            byBlock.process(&x[pos], n, blockOut.data());
            for (int t = 0; t < n; ++t) {
                float a, b;
                byTick.tick(x[pos + size_t(t)], a, b);
                ASSERT_EQ(bitsOf(a), bitsOf(blockOut[size_t(2 * t)])) << n << " " << pos + t;
                ASSERT_EQ(bitsOf(b), bitsOf(blockOut[size_t(2 * t + 1)])) << n << " " << pos + t;
            }
            ASSERT_TRUE(sameBytes(byTick, byBlock)) << n << " " << pos;
            pos += size_t(n);
        }
    }
}

template <class Set>
void decimatorMatchesTicks(bool nonFinite) {
    const std::vector<float> x = signal(6000, nonFinite);
    for (int n : kLengths) {
        qvn::HalfbandDecimator<Set> byTick{}, byBlock{};
        size_t pos = 0;
        while (pos + size_t(2 * n) <= x.size()) {
            std::vector<float> blockOut(static_cast<size_t>(n));
            byBlock.process(&x[pos], n, blockOut.data());
            for (int t = 0; t < n; ++t) {
                const float y = byTick.tick(x[pos + size_t(2 * t)], x[pos + size_t(2 * t + 1)]);
                ASSERT_EQ(bitsOf(y), bitsOf(blockOut[size_t(t)])) << n << " " << pos + 2 * t;
            }
            ASSERT_TRUE(sameBytes(byTick, byBlock)) << n << " " << pos;
            pos += size_t(2 * n);
        }
    }
}

TEST(BlockProcess, HalfbandInterpolatorsMatchTicks) {
    for (bool nonFinite : {false, true}) {
        interpolatorMatchesTicks<HalfbandSteep>(nonFinite);
        interpolatorMatchesTicks<HalfbandWide>(nonFinite);
    }
}

TEST(BlockProcess, HalfbandDecimatorsMatchTicks) {
    for (bool nonFinite : {false, true}) {
        decimatorMatchesTicks<HalfbandSteep>(nonFinite);
        decimatorMatchesTicks<HalfbandWide>(nonFinite);
    }
}

}  // namespace
