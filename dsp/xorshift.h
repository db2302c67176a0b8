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

// One step of a generator whose state may be 0: a zero state would stay zero
// forever, so it restarts from the zero seed first.
inline uint32_t rngStep(uint32_t& x) {
    if (x == 0) x = kXorshiftZeroSeed;
    x = xorshift32(x);
    return x;
}

// Bipolar read-out of a drawn value: [-1, 1) in single precision.
inline float bipolarOf(uint32_t x) { return (float)(int32_t)x * 0x1p-31f; }

// [0, 1) through the single-precision bipolar read-out.
inline double unitDraw(uint32_t x) { return ((double)bipolarOf(x) + 1.0) * 0.5; }

}  // namespace qvn_dsp
