#pragma once
// Marsaglia's 32-bit xorshift (shifts 13, 17, 5): the small generator behind
// every start phase and per-voice random draw. The state is also the drawn
// value; 0 is its one fixed point, so users that may start from 0 take
// kXorshiftZeroSeed in its place.
#include <cstdint>

namespace qvn {

// 2^32 divided by the golden ratio: the seed used for a zero seed.
inline constexpr uint32_t kXorshiftZeroSeed = 0x9e3779b9u;

inline uint32_t xorshift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

}  // namespace qvn
