#include "dsp/residual_bank.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qvn_dsp {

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

StereoDecays::StereoDecays(const BlepTable& table) {
    for (int k = 0; k < kBlepModes; ++k) {
        re[k] = Double2{table.decays[k].re, table.decays[k].re};
        im[k] = Double2{table.decays[k].im, table.decays[k].im};
    }
}

#if QVN_AVX2_KERNELS
namespace {
QVN_TARGET_AVX2 BankLook decayAvx2(StereoResidualBank& b, const StereoDecays& z) {
    return decayStereo<Double4>(b, z);
}
}  // namespace
#endif

BankLook StereoResidualBank::decay(const StereoDecays& z) {
#if QVN_AVX2_KERNELS
    if (useAvx2()) return decayAvx2(*this, z);
#endif
    return decayStereo<Double2>(*this, z);
}

void StereoResidualBank::clear() { std::memset(this, 0, sizeof *this); }

bool StereoResidualBank::isSilent() const {
    uint64_t any = 0;
    for (int k = 0; k < kBlepModes; ++k) {
        for (int c = 0; c < 2; ++c) {
            uint64_t r, i;
            std::memcpy(&r, &re[k][c], sizeof r);
            std::memcpy(&i, &im[k][c], sizeof i);
            any |= r | i;
        }
    }
    return any == 0;
}

BankLook StereoResidualBank::look() const {
    using namespace residual_lanes;
    Double2 read = splatDouble(0.0);
    Double2 zero = splatDouble(0.0);
    Bits2 any = splatBits(0);
    for (int k = 0; k < kBlepModes; ++k) {
        const Double2 sr = loadLanes<Double2>(re[k]);
        const Double2 si = loadLanes<Double2>(im[k]);
        read += sr;
        zero += (sr - sr) + (si - si);  // as ResidualBank::isFinite()
        any |= bitsOf(sr) | bitsOf(si);
    }
    return {read[0], read[1], zero[0] == 0.0 && zero[1] == 0.0, (any[0] | any[1]) == 0};
}

void StereoResidualBank::addStep(const BlepTable& table, double hLeft, double hRight, double t) {
    const Double2 h = {hLeft, hRight};
    for (int k = 0; k < kBlepModes; ++k) {
        const ComplexDouble e = stepExp(table, k, t);
        const ComplexDouble c = table.stepResidues[k];
        // addTerm() in both lanes: (h * c) * e, added part by part.
        const Double2 ar = h * c.re;
        const Double2 ai = h * c.im;
        const Double2 tr = ar * e.re - ai * e.im;
        const Double2 ti = ar * e.im + ai * e.re;
        const Double2 nr = loadLanes<Double2>(re[k]) + tr;
        const Double2 ni = loadLanes<Double2>(im[k]) + ti;
        std::memcpy(re[k], &nr, sizeof nr);
        std::memcpy(im[k], &ni, sizeof ni);
    }
}

ResidualBank StereoResidualBank::channel(int c) const {
    ResidualBank bank;
    for (int k = 0; k < kBlepModes; ++k) bank.state[k] = {re[k][c], im[k][c]};
    return bank;
}

void StereoResidualBank::setChannel(int c, const ResidualBank& bank) {
    for (int k = 0; k < kBlepModes; ++k) {
        re[k][c] = bank.state[k].re;
        im[k][c] = bank.state[k].im;
    }
}

}  // namespace qvn_dsp
