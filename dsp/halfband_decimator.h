#pragma once
// Two high-rate samples in (A' first, then B'), one low-rate sample out: the
// odd-tap FIR over the A' samples plus the centre tap on the delayed B'
// samples. Paired with HalfbandInterpolator of the same set, a signal is
// delayed by 2M - 1 low-rate samples. An all-zero record is silent history.
#include <cstdint>
#include <type_traits>

#include "dsp/halfband.h"

namespace qvn {

template <class Set>
struct HalfbandDecimator {
    static constexpr int M = Set::kSize;

    // Most output samples process() makes in one call.
    static constexpr int kMaxBlock = 64;

    float oddHistory[4 * M];  // last 2M first-of-pair samples, each at slot j and j + 2M
    float evenDelay[M + 1];   // ring of second-of-pair samples
    int32_t oddPos;           // next slot of oddHistory, 0 to 2M - 1
    int32_t evenPos;          // next slot of evenDelay, 0 to M

    void clear();
    float tick(float a, float b);
    // n pairs A'0, B'0, A'1, B'1, ... (n from 1 to kMaxBlock) to n outputs:
    // the values and the state of n calls of tick(), with the histories
    // widened once and neighbouring outputs computed side by side.
    void process(const float* in, int n, float* out);
};

extern template struct HalfbandDecimator<HalfbandSteep>;
extern template struct HalfbandDecimator<HalfbandWide>;

static_assert(std::is_trivially_copyable_v<HalfbandDecimator<HalfbandSteep>> &&
              std::is_standard_layout_v<HalfbandDecimator<HalfbandSteep>>);
static_assert(std::is_trivially_copyable_v<HalfbandDecimator<HalfbandWide>> &&
              std::is_standard_layout_v<HalfbandDecimator<HalfbandWide>>);

}  // namespace qvn
