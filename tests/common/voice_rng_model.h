#pragma once
// An independent model of the voices' xorshift generator, written from its
// definition rather than taken from the engine: its step (a zero state
// reseeded) and its read-outs, which tests compare the engine's draws with.
#include <cstdint>

namespace qvn_test {

inline uint32_t xorshift(uint32_t x) {
    if (x == 0) x = 0x9e3779b9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A draw as a float in [-1, 1).
inline float bipolarOfDraw(uint32_t x) { return (float)(int32_t)x * 0x1p-31f; }

// A draw as a double in [0, 1).
inline double unitOf(uint32_t x) { return ((double)bipolarOfDraw(x) + 1.0) * 0.5; }

}  // namespace qvn_test
