#pragma once
// One low-rate sample in, two high-rate samples out (A, then B), through the
// polyphase form of a halfband filter: A is the odd-tap FIR, B the input
// delayed to the centre tap. An all-zero record is silent history.
#include <cstdint>
#include <type_traits>

#include "dsp/halfband.h"

namespace qvn {

template <class Set>
struct HalfbandInterpolator {
    static constexpr int M = Set::kSize;

    // Most inputs process() takes in one call.
    static constexpr int kMaxBlock = 64;

    float history[4 * M];  // last 2M inputs, each at slot j and j + 2M
    int32_t histPos;       // next slot to write, 0 to 2M - 1

    void clear();
    void tick(float x, float& a, float& b);
    // n inputs (1 to kMaxBlock) to 2n outputs A0, B0, A1, B1, ...: the
    // values and the state of n calls of tick(), with the history widened
    // once and neighbouring outputs computed side by side.
    void process(const float* in, int n, float* out);
};

extern template struct HalfbandInterpolator<HalfbandSteep>;
extern template struct HalfbandInterpolator<HalfbandWide>;

static_assert(std::is_trivially_copyable_v<HalfbandInterpolator<HalfbandSteep>> &&
              std::is_standard_layout_v<HalfbandInterpolator<HalfbandSteep>>);
static_assert(std::is_trivially_copyable_v<HalfbandInterpolator<HalfbandWide>> &&
              std::is_standard_layout_v<HalfbandInterpolator<HalfbandWide>>);

}  // namespace qvn
