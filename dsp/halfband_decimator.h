#pragma once
// Two high-rate samples in (A' first, then B'), one low-rate sample out: the
// odd-tap FIR over the A' samples plus the centre tap on the delayed B'
// samples. Paired with HalfbandInterpolator of the same set, a signal is
// delayed by 2M - 1 low-rate samples. An all-zero record is silent history.
#include <type_traits>

#include "dsp/halfband.h"

namespace qvn_dsp {

template <class Set>
struct HalfbandDecimator {
    static constexpr int M = Set::kSize;

    // Most output samples process() makes in one call.
    static constexpr int kMaxBlock = 64;
    // Most filters processLanes() runs side by side.
    static constexpr int kMaxLanes = 8;

    // The last 2M - 1 first-of-pair and the last M second-of-pair samples,
    // oldest first, kept widened to double so that a block appends its own
    // samples to them and reads every run in place.
    double oddHistory[2 * M - 1];
    double evenHistory[M];

    void clear();
    float tick(float a, float b);
    // n pairs A'0, B'0, A'1, B'1, ... (n from 1 to kMaxBlock) to n outputs:
    // the values and the state of n calls of tick(), neighbouring outputs
    // computed side by side.
    void process(const float* in, int n, float* out);
    // `width` filters (4 or 8) side by side over voice-interleaved samples:
    // filter v takes A' from in[2t x width + v] and B' from
    // in[(2t + 1) x width + v] (t below n, n from 1 to kMaxBlock) and
    // writes out[t x width + v], the values and the state its own process()
    // gives. A null filter is a silent lane: it reads zero history and is
    // not written back.
    static void processLanes(HalfbandDecimator* const* filters, int width, const float* in, int n,
                             float* out);
};

extern template struct HalfbandDecimator<HalfbandSteep>;
extern template struct HalfbandDecimator<HalfbandWide>;

static_assert(std::is_trivially_copyable_v<HalfbandDecimator<HalfbandSteep>> &&
              std::is_standard_layout_v<HalfbandDecimator<HalfbandSteep>>);
static_assert(std::is_trivially_copyable_v<HalfbandDecimator<HalfbandWide>> &&
              std::is_standard_layout_v<HalfbandDecimator<HalfbandWide>>);

}  // namespace qvn_dsp
