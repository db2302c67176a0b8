/*
 * Renders a stack of kSuperSawCount detuned sawtooths into a stereo pair, band-limited by one
 * shared StereoResidualBank. process() rebuilds the per-saw frequency ratios and pan gains only
 * when detune, mix or spread change, then hands the block to runBlock in the AVX2 or the baseline
 * build. Per sample, runBlock decays the bank, advances each phase, enters a step at every wrap
 * and adds the bank's reads to the naive saws. prepare() must set the rate before process() runs.
 */
#include "dsp/super_saw.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/lanes.h"
#include "dsp/math.h"
#include "dsp/numeric.h"
#include "dsp/phase_step.h"
#include "dsp/simd_dispatch.h"
#include "dsp/xorshift.h"

namespace qvn_dsp {

namespace {

// Detune curve coefficients, from the x^11 term down to the constant. The
// constant leaves the outer saws about half a cent off even at detune 0.
constexpr double kDetuneCurve[12] = {10028.7312891634,   -50818.8652045924, 111363.4808729368,
                                     -138150.6761080548, 106649.6679158292, -53046.9642751875,
                                     17019.951858008,    -3425.0836591318,  404.2703938388,
                                     -24.1878824391,     0.6717417634,      0.0030115596};

// Frequencies are compared as bits, so a NaN matches its own repeat and -0 differs from +0.
uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The samples of SuperSaw::process() with the step banks decayed in
// vectors of type V (see decayStereo).
template <class V>
QVN_INLINE void runBlock(SuperSaw& o, const BlepTable& table, double sampleRate,
                         const double* freqHz, int n, float* left, float* right) {
    const StereoDecays decays(table);
    Double2 gains[kSuperSawCount];
    for (int k = 0; k < kSuperSawCount; ++k) gains[k] = Double2{o.gainsL[k], o.gainsR[k]};
    // Increments follow the frequency alone, so a repeated one (bit for
    // bit) reuses them.
    double incs[kSuperSawCount];
    uint64_t incsFreq = 0;
    // Needed because incsFreq's 0 is also the bits of +0 Hz, which would otherwise match before
    // any increments exist.
    bool haveIncs = false;
    for (int i = 0; i < n; ++i) {
        if (!haveIncs || bitsOf(freqHz[i]) != incsFreq) {
            for (int k = 0; k < kSuperSawCount; ++k) {
                // The per-sample phase step, held in [0, 0.48]: ratio 1 at 440 Hz and rate 48000
                // gives 0.0091667.
                double d = (o.ratios[k] * freqHz[i]) / sampleRate;
                if (d < 0.0) d = 0.0;
                if (d > 0.48) d = 0.48;
                incs[k] = d;
            }
            incsFreq = bitsOf(freqHz[i]);
            haveIncs = true;
        }
        // The decay comes before this sample's steps, as the bank requires, so its look shows the
        // bank before any of them.
        BankLook look = decayStereo<V>(o.residual, decays);
        bool stepped = false;
        Double2 sum = {0.0, 0.0};
        for (int k = 0; k < kSuperSawCount; ++k) {
            const double d = incs[k];
            double q = o.phases[k] + d;
            if (wrapPhase(q)) {
                // The naive saw 2q - 1 falls from +1 to -1 at the wrap, so each channel steps by
                // -2 times its gain; d = 0.01 landing at q = 0.004 gives an age of 0.4 samples.
                o.residual.addStep(table, -2.0 * o.gainsL[k], -2.0 * o.gainsR[k],
                                   crossingAge(q, d));
                stepped = true;
            }
            o.phases[k] = q;
            sum += gains[k] * (2.0 * q - 1.0);
        }

        // A step entered after the decay makes that look stale, so the bank is read again.
        if (stepped) look = o.residual.look();
        const double outL = sum[0] + look.readL;
        const double outR = sum[1] + look.readR;
        // A non-finite output clears the bank and emits silence for this sample; the phases keep
        // their values.
        if (!std::isfinite(outL) || !std::isfinite(outR)) {
            o.residual.clear();
            left[i] = 0.0f;
            right[i] = 0.0f;
            continue;
        }
        left[i] = float(outL);
        right[i] = float(outR);
    }
}

void runBaseline(SuperSaw& o, const BlepTable& table, double sampleRate, const double* freqHz,
                 int n, float* left, float* right) {
    runBlock<Double2>(o, table, sampleRate, freqHz, n, left, right);
}

#if QVN_AVX2_KERNELS
QVN_TARGET_AVX2 void runAvx2(SuperSaw& o, const BlepTable& table, double sampleRate,
                             const double* freqHz, int n, float* left, float* right) {
    runBlock<Double4>(o, table, sampleRate, freqHz, n, left, right);
}
#endif

}  // namespace

// Horner's scheme over the degree-11 curve with x held in [0, 1]; x = 0 yields the constant
// 0.0030115596.
double SuperSaw::detuneCurve(double x) const {
    x = clampUnit(x);
    double y = kDetuneCurve[0];
    for (int i = 1; i < 12; ++i) y = y * x + kDetuneCurve[i];
    return y;
}

void SuperSaw::prepare(double rate) {
    sampleRate = rate;
    reseed(0);
}

void SuperSaw::reseed(uint32_t s) {
    seed = s;
    clear();
}

// Rate and seed survive the reset; the non-centre phases are drawn from the seed, and the centre
// saw keeps the phase SuperSaw{} gives it.
void SuperSaw::clear() {
    const double rate = sampleRate;
    const uint32_t s = seed;
    *this = SuperSaw{};
    sampleRate = rate;
    seed = s;
    uint32_t x = seed;
    for (int i = 0; i < kSuperSawCount; ++i) {
        if (i != kSuperSawCentre) phases[i] = unitDraw(rngStep(x));
    }
}

void SuperSaw::tick(const BlepTable& table, double freqHz, double detune, double mix, double spread,
                    float& left, float& right) {
    process(table, &freqHz, 1, detune, mix, spread, &left, &right);
}

void SuperSaw::process(const BlepTable& table, const double* freqHz, int n, double detune,
                       double mix, double spread, float* left, float* right) {
    // A NaN argument never equals its cached copy, so it rebuilds the gains on every call.
    if (!cacheValid || detune != cachedDetune || mix != cachedMix || spread != cachedSpread) {
        const double amount = clampUnit(detuneCurve(detune));
        const double m = clampUnit(mix);
        // Side and centre levels: mix 0 gives 0.044372 and 0.99785, mix 1 gives 0.590832 and
        // 0.44419.
        const double side = (-0.73764 * (m * m) + 1.2841 * m) + 0.044372;
        const double centre = -0.55366 * m + 0.99785;
        const double s = clampUnit(spread);
        for (int k = 0; k < kSuperSawCount; ++k) {
            ratios[k] = 1.0 + amount * kOffset[k];
            const double w = k == kSuperSawCentre ? 0.9 * centre : 0.9 * side;
            // Equal-power pan without compensation: a centred saw gets 0.7071 w.
            const double theta = ((1.0 + s * kPan[k]) * kPi) / 4.0;
            gainsL[k] = math::cos(theta) * w;
            gainsR[k] = math::sin(theta) * w;
        }
        cacheValid = true;
        cachedDetune = detune;
        cachedMix = mix;
        cachedSpread = spread;
    }

#if QVN_AVX2_KERNELS
    if (useAvx2()) {
        runAvx2(*this, table, sampleRate, freqHz, n, left, right);
        return;
    }
#endif
    runBaseline(*this, table, sampleRate, freqHz, n, left, right);
}

}  // namespace qvn_dsp
