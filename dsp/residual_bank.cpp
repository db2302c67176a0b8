#include "dsp/residual_bank.h"

#include <cmath>

namespace qvn {

namespace {

bool isTiny(double v) { return v > -1e-20 && v < 1e-20; }

// (h * c) * e, the scaled residue times the mode's exponential, added part by part.
void addTerm(ComplexDouble& s, ComplexDouble c, ComplexDouble e, double h) {
    const ComplexDouble term = complexMul({h * c.re, h * c.im}, e);
    s.re += term.re;
    s.im += term.im;
}

ComplexDouble stepExp(const BlepTable& table, int k, double t) {
    return complexExp({table.poles[k].re * t, table.poles[k].im * t});
}

}  // namespace

void ResidualBank::clear() {
    for (ComplexDouble& s : state) s = {0.0, 0.0};
}

void ResidualBank::decay(const BlepTable& table) {
    for (int k = 0; k < kBlepModes; ++k) {
        ComplexDouble& s = state[k];
        s = complexMul(s, table.decays[k]);
        if (isTiny(s.re) && isTiny(s.im)) s = {0.0, 0.0};
    }
}

void ResidualBank::addStep(const BlepTable& table, double h, double t) {
    for (int k = 0; k < kBlepModes; ++k) {
        addTerm(state[k], table.stepResidues[k], stepExp(table, k, t), h);
    }
}

double ResidualBank::read() const {
    double sum = 0.0;
    for (const ComplexDouble& s : state) sum += s.re;
    return sum;
}

bool ResidualBank::isFinite() const {
    for (const ComplexDouble& s : state) {
        if (!std::isfinite(s.re) || !std::isfinite(s.im)) return false;
    }
    return true;
}

void addStereoStep(ResidualBank& left, ResidualBank& right, const BlepTable& table, double hLeft,
                   double hRight, double t) {
    for (int k = 0; k < kBlepModes; ++k) {
        const ComplexDouble e = stepExp(table, k, t);
        addTerm(left.state[k], table.stepResidues[k], e, hLeft);
        addTerm(right.state[k], table.stepResidues[k], e, hRight);
    }
}

}  // namespace qvn
