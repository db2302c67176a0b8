#pragma once
// Helpers the DSP unit tests share: the special float values fed to units,
// pi in double, and bit-exact comparisons of records and sample runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

namespace qvn_test {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// The same bytes: for plain records (padding included, so compare only
// records that were zero-filled or prepared the same way).
template <class T>
bool sameBytes(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The same length and the same bits, sample by sample.
inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// FNV-1a over bytes: lane forms are checked against a hash of what the
// scalar form gave.
struct Fnv {
    uint64_t hash = 0xcbf29ce484222325u;
    void mix(const void* p, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    }
};

// Frequencies held, gliding through the range, stepping, out of range and
// once NaN (a non-finite sample clears the banks).
inline double laneCaseFreq(int k) {
    if (k == 1777) return NAN;
    if (k % 997 == 500) return 1e6;
    const int part = (k / 600) % 4;
    if (part == 0) return 220.0;
    if (part == 1) return 30.0 * std::pow(1.004, double(k % 600));
    if (part == 2) return (k / 7) % 2 == 0 ? 1234.5 : 9000.0;
    return 55.0;
}

// A unit zero-filled (padding included, so that records compare by their
// bytes) and prepared at `rate`.
template <class Unit>
Unit preparedAt(double rate) {
    Unit unit;
    std::memset(static_cast<void*>(&unit), 0, sizeof unit);
    unit.prepare(rate);
    return unit;
}

// An oscillator prepared at `rate` with every phase at 0, which keeps
// expected phases simple.
template <class Osc>
Osc zeroPhased(double rate) {
    Osc osc = preparedAt<Osc>(rate);
    std::fill(std::begin(osc.phases), std::end(osc.phases), 0.0);
    return osc;
}

// A used oscillator cleared, or reseeded from seed 78 and back to 77,
// equals a fresh one: the same start phases and the same output from there.
// `fresh()` makes one prepared and seeded with 77; `play(osc, n, out)`
// appends n frames of its output to `out`.
template <class Osc, class Fresh, class Play>
void expectClearedAndReseededEqualFresh(Fresh fresh, Play play) {
    std::vector<float> scratch;
    Osc cleared = fresh();
    play(cleared, 300, scratch);
    cleared.clear();
    Osc reseeded = fresh();
    reseeded.reseed(78);
    play(reseeded, 300, scratch);
    reseeded.reseed(77);
    const Osc ref = fresh();
    for (Osc* used : {&cleared, &reseeded}) {
        for (size_t k = 0; k < std::size(ref.phases); ++k)
            EXPECT_EQ(used->phases[k], ref.phases[k]);
        Osc twin = ref;
        std::vector<float> a, b;
        play(*used, 256, a);
        play(twin, 256, b);
        EXPECT_EQ(a, b);
    }
}

}  // namespace qvn_test
