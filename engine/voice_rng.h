#pragma once
// The per-voice random generator: a 32-bit xorshift whose state is also the
// drawn value. Every random choice of a voice comes from here, seeded from the
// note, so a job renders the same samples every time.
#include <cstdint>

#include "dsp/xorshift.h"

namespace qvn_engine {

using qvn_dsp::bipolarOf;
using qvn_dsp::liveState;
using qvn_dsp::rngStep;
using qvn_dsp::unitDraw;
using qvn_dsp::xorshift32;

inline float nextBipolar(uint32_t& state) { return bipolarOf(rngStep(state)); }

// noiseSample() of a state that is not 0 (see liveState): three draws.
inline float liveNoiseSample(uint32_t& state) {
    const uint32_t x1 = xorshift32(state);
    const uint32_t x2 = xorshift32(x1);
    const uint32_t x3 = xorshift32(x2);
    state = x3;
    return ((bipolarOf(x1) + bipolarOf(x2)) + bipolarOf(x3)) * 0.45f;
}

// Sum of three bipolar draws, a softer-than-uniform noise in single precision.
inline float noiseSample(uint32_t& state) {
    state = liveState(state);
    return liveNoiseSample(state);
}

}  // namespace qvn_engine
