#pragma once
// One low-rate sample in, two high-rate samples out (A, then B), through the
// polyphase form of a halfband filter: A is the odd-tap FIR, B the input
// delayed to the centre tap. An all-zero record is silent history.
#include <type_traits>

#include "dsp/halfband.h"

namespace qvn_dsp {

template <class Set>
struct HalfbandInterpolator {
    static constexpr int M = Set::kSize;

    // Most inputs process() takes in one call.
    static constexpr int kMaxBlock = 64;
    // Most filters processLanes() runs side by side.
    static constexpr int kMaxLanes = 8;

    // The last 2M - 1 inputs, oldest first, kept widened to double so that
    // a block appends its own inputs to them and reads every run in place.
    double history[2 * M - 1];

    void clear();
    void tick(float x, float& a, float& b);
    // n inputs (1 to kMaxBlock) to 2n outputs A0, B0, A1, B1, ...: the
    // values and the state of n calls of tick(), neighbouring outputs
    // computed side by side.
    void process(const float* in, int n, float* out);
    // `width` filters (4 or 8) side by side over voice-interleaved samples:
    // filter v takes in[t x width + v] (t below n, n from 1 to kMaxBlock)
    // and writes A to out[2t x width + v] and B to out[(2t + 1) x width + v],
    // the values and the state its own process() gives. A null filter is
    // a silent lane: it reads zero history and is not written back.
    static void processLanes(HalfbandInterpolator* const* filters, int width, const float* in,
                             int n, float* out);
};

extern template struct HalfbandInterpolator<HalfbandSteep>;
extern template struct HalfbandInterpolator<HalfbandWide>;

static_assert(std::is_trivially_copyable_v<HalfbandInterpolator<HalfbandSteep>> &&
              std::is_standard_layout_v<HalfbandInterpolator<HalfbandSteep>>);
static_assert(std::is_trivially_copyable_v<HalfbandInterpolator<HalfbandWide>> &&
              std::is_standard_layout_v<HalfbandInterpolator<HalfbandWide>>);

}  // namespace qvn_dsp
