#pragma once
// Marsaglia's 32-bit xorshift (shifts 13, 17, 5): the small generator behind
// every start phase and per-voice random draw. The state is also the drawn
// value; 0 is its one fixed point, so users that may start from 0 take
// kXorshiftZeroSeed in its place.
#include <cstdint>

namespace qvn_dsp {

// 2^32 divided by the golden ratio: the seed used for a zero seed.
inline constexpr uint32_t kXorshiftZeroSeed = 0x9e3779b9u;

inline uint32_t xorshift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A state that may be 0 made usable: a zero state would stay zero forever,
// so the generator restarts from the zero seed; every other state is kept.
// xorshift32 is linear over the bits and invertible, so 0 is the one state
// it takes to 0: a live state stays live, and a run of draws tests for 0
// once, at its start, then steps with xorshift32 alone.
inline uint32_t liveState(uint32_t x) { return x == 0 ? kXorshiftZeroSeed : x; }

// One step of a generator whose state may be 0.
inline uint32_t rngStep(uint32_t& x) {
    x = xorshift32(liveState(x));
    return x;
}

// Bipolar read-out of a drawn value: [-1, 1) in single precision.
inline float bipolarOf(uint32_t x) { return (float)(int32_t)x * 0x1p-31f; }

// [0, 1) through the single-precision bipolar read-out.
inline double unitDraw(uint32_t x) { return ((double)bipolarOf(x) + 1.0) * 0.5; }

}  // namespace qvn_dsp
