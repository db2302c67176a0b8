/*
 * Renders a set of detuned, panned saws one stereo sample per tick, band-limiting each wrap with a
 * step added to a pair of residual banks. Ratios and pan gains depend only on detune, mix and
 * spread, so they are rebuilt when one changes or the cache is not yet valid; phases and banks
 * carry state between ticks.
 */
#include "engine/shared_super_saw.h"

#include <cmath>

#include "dsp/numeric.h"

namespace qvn_engine {

using qvn::clampUnit;
using qvn::kPi;

namespace {

// Detune curve coefficients, from the x^11 term down to the constant. The
// constant leaves the outer saws about half a cent off even at detune 0.
constexpr double kDetuneCurve[12] = {10028.7312891634,   -50818.8652045924, 111363.4808729368,
                                     -138150.6761080548, 106649.6679158292, -53046.9642751875,
                                     17019.951858008,    -3425.0836591318,  404.2703938388,
                                     -24.1878824391,     0.6717417634,      0.0030115596};

}  // namespace

double SharedSuperSaw::detuneCurve(double x) const {
    x = clampUnit(x);
    double y = kDetuneCurve[0];
    // Horner's rule over 12 coefficients gives a degree-11 polynomial; x = 0 returns the constant,
    // 0.0030115596.
    for (int i = 1; i < 12; ++i) y = y * x + kDetuneCurve[i];
    return y;
}

void SharedSuperSaw::tick(const qvn::BlepTable& table, double sampleRate, double freqHz,
                          double detune, double mix, double spread, float& left, float& right) {
    if (!cacheValid || detune != cachedDetune || mix != cachedMix || spread != cachedSpread) {
        const double amount = clampUnit(detuneCurve(detune));
        const double m = clampUnit(mix);
        // Side saws rise and the centre saw falls with mix: at 0 they weigh 0.044372 and 0.99785,
        // at 1 about 0.5908 and 0.4442, before the 0.9 scale.
        const double side = (-0.73764 * (m * m) + 1.2841 * m) + 0.044372;
        const double centre = -0.55366 * m + 0.99785;
        const double s = clampUnit(spread);
        for (int k = 0; k < kSuperSawCount; ++k) {
            ratios[k] = 1.0 + amount * kOffset[k];
            const double w = k == kSuperSawCentre ? 0.9 * centre : 0.9 * side;
            // Equal-power pan without compensation: a centred saw gets 0.7071 w.
            const double theta = ((1.0 + s * kPan[k]) * kPi) / 4.0;
            gainsL[k] = std::cos(theta) * w;
            gainsR[k] = std::sin(theta) * w;
        }
        cacheValid = true;
        cachedDetune = detune;
        cachedMix = mix;
        cachedSpread = spread;
    }

    residualL.decay(table);
    residualR.decay(table);
    double sumL = 0.0;
    double sumR = 0.0;
    for (int k = 0; k < kSuperSawCount; ++k) {
        const double gL = gainsL[k];
        const double gR = gainsR[k];
        double d = (ratios[k] * freqHz) / sampleRate;
        if (d < 0.0) d = 0.0;
        // Capping the step below 0.5 lets a saw wrap at most once per sample.
        if (d > 0.48) d = 0.48;
        double q = phases[k] + d;
        if (q >= 1.0) {
            q = q - 1.0;
            // t is how far past the wrap the sample lies, as a fraction of the step: phase 0.99
            // with d = 0.02 ends at 0.01, so t = 0.5.
            const double t = d == 0.0 ? 0.0 : clampUnit(q / d);
            qvn::addStereoStep(residualL, residualR, table, -2.0 * gL, -2.0 * gR, t);
        }
        phases[k] = q;
        const double v = 2.0 * q - 1.0;
        sumL += gL * v;
        sumR += gR * v;
    }

    const double outL = sumL + residualL.read();
    const double outR = sumR + residualR.read();
    // A non-finite sum clears both banks and outputs silence; phases and cached gains are kept.
    if (!std::isfinite(outL) || !std::isfinite(outR)) {
        residualL.clear();
        residualR.clear();
        left = 0.0f;
        right = 0.0f;
        return;
    }
    left = float(outL);
    right = float(outR);
}

}  // namespace qvn_engine
