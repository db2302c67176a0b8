#pragma once
// Numeric helpers shared by the DSP units and the voice.
#include <cmath>

#include "dsp/math.h"

namespace qvn_dsp {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Envelopes and filter states that decay towards zero are flushed once they
// are negligible, which keeps them out of the slow denormal range: a double
// strictly between -1e-20 and 1e-20 becomes 0. One test of the magnitude, so
// that the outcome does not follow the signal's sign (which a branch
// predictor cannot guess).
inline double flush(double x) { return std::fabs(x) < 1e-20 ? 0.0 : x; }

// Clamped into [0, 1]; NaN passes through, so a corrupted value still shows
// as non-finite further on.
inline double clampUnit(double t) {
    if (t < 0.0) return 0.0;
    if (t > 1.0) return 1.0;
    return t;
}

// v limited to [lo, hi]; NaN passes through. The result of std::clamp, by
// value: in the FM oscillator's per-sample path std::clamp, which passes
// references, compiles to about 1 % more instructions.
inline double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A mode argument as a whole index 0..count-1: halves round up (in double),
// NaN and anything below 0 pick 0, anything above the last index picks it.
inline int modeIndex(float mode, int count) {
    const double m = std::floor(double(mode) + 0.5);
    if (m > double(count - 1)) return count - 1;
    if (m >= 0.0) return int(m);
    return 0;
}

// x - floor(x), bit for bit. Phases stay near [0, 1), so the floor is
// nearly always -1, 0 or 1 and two comparisons tell which; the subtraction
// is then the same IEEE operation (x - 0 is written x + 0.0, the +0 that
// -0 - floor(-0) gives). Anything else, NaN and infinities included, takes
// the floor.
inline double fractionalPart(double x) {
    if (x >= 0.0 && x < 1.0) return x + 0.0;
    if (x >= 1.0 && x < 2.0) return x - 1.0;
    if (x >= -1.0 && x < 0.0) return x + 1.0;
    return x - std::floor(x);
}

// sin(2 pi x) of a phase x in turns, as a function object for mapLanes:
// lanes for a vector, the scalar function for one value (the same bits).
struct SinOfTurns {
    template <class V>
    QVN_INLINE V operator()(V x) const {
        return math::sinLanes(kTwoPi * x);
    }
    double operator()(double x) const { return math::sin(kTwoPi * x); }
};

}  // namespace qvn_dsp
