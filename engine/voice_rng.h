#pragma once
// The per-voice random generator: a 32-bit xorshift whose state is also the
// drawn value. Every random choice of a voice comes from here, seeded from the
// note, so a job renders the same samples every time.
#include <cstdint>

#include "dsp/xorshift.h"

namespace qvn_engine {

// One xorshift step; a zero state would stay zero forever, so it restarts
// from the zero seed first.
inline uint32_t rngStep(uint32_t& x) {
    if (x == 0) x = qvn::kXorshiftZeroSeed;
    x = qvn::xorshift32(x);
    return x;
}

// Bipolar read-out of a drawn value: [-1, 1) in single precision.
inline float bipolarOf(uint32_t x) { return (float)(int32_t)x * 0x1p-31f; }

// [0, 1) through the single-precision bipolar read-out.
inline double unitDraw(uint32_t x) { return ((double)bipolarOf(x) + 1.0) * 0.5; }

inline float nextBipolar(uint32_t& state) { return bipolarOf(rngStep(state)); }

// Sum of three bipolar draws, a softer-than-uniform noise in single precision.
inline float noiseSample(uint32_t& state) {
    float u1 = nextBipolar(state);
    float u2 = nextBipolar(state);
    float u3 = nextBipolar(state);
    return ((u1 + u2) + u3) * 0.45f;
}

}  // namespace qvn_engine
