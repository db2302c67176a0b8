#pragma once
// The band-limited step of a phase accumulator in [0, 1): the phase advances
// by d per sample, and where it reaches a point of the waveform that jumps
// (its wrap at 1, a pulse edge) the owner adds a step to a residual bank at
// the crossing's age, the part of the sample that has passed since.
#include "dsp/numeric.h"

namespace qvn_dsp {

// Brings a phase that reached 1 back by one; true when it did. A NaN phase
// stays as it is and takes no step.
inline bool wrapPhase(double& q) {
    if (q >= 1.0) {
        q = q - 1.0;
        return true;
    }
    return false;
}

// Whether a phase moving from p to q crossed `edge` on the way up.
inline bool crossedUp(double p, double q, double edge) { return p < edge && edge <= q; }

// Age in samples, clamped to [0, 1], of a crossing the phase is now `past`
// beyond after moving by d; 0 for a phase at rest.
inline double crossingAge(double past, double d) { return d == 0.0 ? 0.0 : clampUnit(past / d); }

}  // namespace qvn_dsp
