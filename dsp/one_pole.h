#pragma once
// Trapezoidal (zero-delay-feedback) one-pole low-pass, the building block of
// the MS20 filter, the noise shaper and the voice high-pass. With
// g = tan(pi fc / fs) the coefficient is g / (1 + g); the state is the
// integrator's, flushed to 0 once negligible.
#include "dsp/numeric.h"

namespace qvn_dsp {

inline double onePoleCoef(double g) { return g / (1.0 + g); }

// One step: returns the low-pass output and advances `state`.
inline double onePoleLowPass(double& state, double in, double coef) {
    const double v = (in - state) * coef;
    const double y = state + v;
    state = flush(y + v);
    return y;
}

}  // namespace qvn_dsp
