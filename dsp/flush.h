#pragma once
// Envelopes and filter states that decay towards zero are flushed once they
// are negligible, which keeps them out of the slow denormal range without
// changing any audible value.
#include <cmath>

namespace qvn {

// A double strictly between -1e-20 and 1e-20 becomes 0. One test of the
// magnitude, so that the outcome does not follow the signal's sign (which a
// branch predictor cannot guess).
inline double flush(double x) { return std::fabs(x) < 1e-20 ? 0.0 : x; }

}  // namespace qvn
