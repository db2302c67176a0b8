#include "dsp/blep_table.h"

#include <cmath>

namespace qvn_dsp {

void BlepTable::prepare(double rate) {
    // A non-finite rate would fill the table with NaN; it is treated like any
    // other unusable rate.
    if (!(rate > 1.0) || !std::isfinite(rate)) rate = 44100.0;
    if (rate == sampleRate) return;
    sampleRate = rate;
    const double w = 6.283185307179586 / rate;
    for (int k = 0; k < kBlepModes; ++k) {
        poles[k] = {w * kBlepPolesHz[k].re, w * kBlepPolesHz[k].im};
        decays[k] = complexExp(poles[k]);
        const ComplexDouble residue = {w * kBlepResiduesHz[k].re, w * kBlepResiduesHz[k].im};
        stepResidues[k] = complexDiv(residue, poles[k]);
    }
}

}  // namespace qvn_dsp
