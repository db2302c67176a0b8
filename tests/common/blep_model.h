#pragma once
// The band-limited step's correction computed straight from the table's
// modes, which the step table and residual bank tests check their units
// against.
#include <complex>

#include "dsp/blep_table.h"

namespace qvn_test {

// The sum of Re(c_k exp(p_k t)) over the modes: what a unit step that
// happened `t` samples ago still needs added; the band-limited step itself
// is 1 plus it.
inline double stepCorrection(const qvn_dsp::BlepTable& table, double t) {
    double sum = 0.0;
    for (int k = 0; k < qvn_dsp::kBlepModes; ++k) {
        const std::complex<double> c(table.stepResidues[k].re, table.stepResidues[k].im);
        const std::complex<double> p(table.poles[k].re, table.poles[k].im);
        sum += (c * std::exp(p * t)).real();
    }
    return sum;
}

}  // namespace qvn_test
