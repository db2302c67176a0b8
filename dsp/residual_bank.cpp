#include "dsp/residual_bank.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qvn {

namespace {

// Strictly inside (-1e-20, 1e-20); false for NaN, like the two comparisons it
// replaces. An int, so that two tests combine without a branch.
int isTiny(double v) { return std::fabs(v) < 1e-20; }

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

bool ResidualBank::isSilent() const {
    // Mode 0 decays slowest, so a sounding bank usually shows at once.
    for (const ComplexDouble& s : state) {
        uint64_t re, im;
        std::memcpy(&re, &s.re, sizeof re);
        std::memcpy(&im, &s.im, sizeof im);
        if ((re | im) != 0) return false;
    }
    return true;
}

void ResidualBank::decay(const BlepTable& table) {
    // A +0 state times z_k is a zero, which the flush writes back as +0: a
    // silent bank stays silent, bit for bit, without the arithmetic.
    if (isSilent()) return;
    for (int k = 0; k < kBlepModes; ++k) {
        const ComplexDouble s = complexMul(state[k], table.decays[k]);
        // Selected rather than branched on: both outcomes are common.
        const bool flush = (isTiny(s.re) & isTiny(s.im)) != 0;
        state[k].re = flush ? 0.0 : s.re;
        state[k].im = flush ? 0.0 : s.im;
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
    // v - v is +0 for every finite v and NaN for an infinity or NaN, so the
    // sum is 0 exactly when every part is finite; no branch per part.
    double zero = 0.0;
    for (const ComplexDouble& s : state) zero += (s.re - s.re) + (s.im - s.im);
    return zero == 0.0;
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
