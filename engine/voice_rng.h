#pragma once
// The per-voice random generator: a 32-bit xorshift whose state is also the
// drawn value. Every random choice of a voice comes from here, seeded from the
// note, so a job renders the same samples every time.
#include <cstdint>

#include "dsp/xorshift.h"

namespace qvn_engine {

using qvn_dsp::bipolarOf;
using qvn_dsp::rngStep;
using qvn_dsp::unitDraw;

inline float nextBipolar(uint32_t& state) { return bipolarOf(rngStep(state)); }

// Sum of three bipolar draws, a softer-than-uniform noise in single precision.
inline float noiseSample(uint32_t& state) {
    float u1 = nextBipolar(state);
    float u2 = nextBipolar(state);
    float u3 = nextBipolar(state);
    return ((u1 + u2) + u3) * 0.45f;
}

}  // namespace qvn_engine
