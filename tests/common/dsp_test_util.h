#pragma once
// Helpers the DSP unit tests share: the special float values fed to units,
// pi in double, and bit-exact comparisons of records and sample runs.
#include <cmath>
#include <cstring>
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

}  // namespace qvn_test
