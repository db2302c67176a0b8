#include "engine/shared_osc.h"

#include <cmath>

#include "dsp/numeric.h"

namespace qvn_engine {

using qvn::clampUnit;
using qvn::kPi;
using qvn::kTwoPi;

namespace {

// Equal-power pan gains are scaled so that a centred voice keeps gain g.
constexpr double kPanNorm = 1.41421356;

double sine(double phase) { return std::sin(kTwoPi * phase); }

// Rises from -1 to +1 over the fraction `width` of the cycle and falls over
// the rest, offset by half a rise so that it is 0 and rising at phase 0.
double triangle(double width, double phase) {
    const double u = (phase + 0.5 * width) - std::floor(phase + 0.5 * width);
    if (u < width) return (2.0 * u) / width - 1.0;
    return 1.0 - (2.0 * (u - width)) / (1.0 - width);
}

double saw(double phase) { return 2.0 * phase - 1.0; }

double pulse(double width, double phase) { return phase < width ? 1.0 : -1.0; }

}  // namespace

double SharedOsc::evalWave(double shape, double width, double phase) {
    if (shape < 0.0) return sine(phase);
    if (!(shape < 3.0)) return pulse(width, phase);
    // (1 - f) * a + f * b between neighbouring shapes; a term of weight 0
    // is skipped, so whole shapes cost one waveform only.
    const double f = shape - std::floor(shape);
    const double wa = 1.0 - f;
    double v;
    if (shape < 1.0) {
        v = wa * sine(phase);
        if (f != 0.0) v += f * triangle(width, phase);
    } else if (shape < 2.0) {
        v = wa * triangle(width, phase);
        if (f != 0.0) v += f * saw(phase);
    } else {
        v = wa * saw(phase);
        if (f != 0.0) v += f * pulse(width, phase);
    }
    return v;
}

void SharedOsc::tick(const qvn::BlepTable& table, double sampleRate, double freqHz, double shape,
                     double width, int unison, double detune, double spread, float& left,
                     float& right) {
    process(table, sampleRate, &freqHz, 1, shape, width, unison, detune, spread, &left, &right);
}

void SharedOsc::process(const qvn::BlepTable& table, double sampleRate, const double* freqHz, int n,
                        double shape, double width, int unison, double detune, double spread,
                        float* left, float* right) {
    if (width < 0.05) width = 0.05;
    if (width > 0.95) width = 0.95;
    if (shape < 0.0) shape = 0.0;
    if (shape > 3.0) shape = 3.0;
    const int count = unison < 1 ? 1 : (unison > kMaxUnison ? kMaxUnison : unison);

    // Only the saw and the pulse have steps; sine and triangle need no correction.
    double sawWeight = 0.0;
    double pulseWeight = 0.0;
    const double f = shape - std::floor(shape);
    if (shape >= 3.0) {
        pulseWeight = 1.0;
    } else if (shape >= 2.0) {
        sawWeight = 1.0 - f;
        pulseWeight = f;
    } else if (shape >= 1.0) {
        sawWeight = f;
    }
    const double wrapHeight = -2.0 * sawWeight + 2.0 * pulseWeight;

    if (count != cachedUnison || detune != cachedDetune || spread != cachedSpread) {
        const double g = 1.0 / std::sqrt(double(count));
        const double maxDetune = 0.6 * detune;
        for (int m = 0; m < count; ++m) {
            ratios[m] = 1.0;
            if (m >= 1 && maxDetune > 0.000001) {
                ratios[m] = std::pow(2.0, (maxDetune * kOffsets[m]) / 12.0);
            }
            const double theta = count > 1 ? ((1.0 + spread * kPans[m]) * kPi) / 4.0 : kPi / 4.0;
            gainsL[m] = (std::cos(theta) * g) * kPanNorm;
            gainsR[m] = (std::sin(theta) * g) * kPanNorm;
        }
        cachedUnison = count;
        cachedDetune = detune;
        cachedSpread = spread;
    }

    // Sine and triangle never step, and a finished correction decays to
    // silence: silent banks that take no step read 0 and are finite, so
    // they are neither decayed, read nor checked. Banks left untouched by a
    // sample are as silent after it as before, so only a sample that moved
    // them needs a new look.
    bool silent = residualL.isSilent() && residualR.isSilent();
    for (int i = 0; i < n; ++i) {
        bool stepped = false;
        if (!silent) {
            residualL.decay(table);
            residualR.decay(table);
        }
        double sumL = 0.0;
        double sumR = 0.0;
        for (int m = 0; m < count; ++m) {
            double d = (ratios[m] * freqHz[i]) / sampleRate;
            if (d < 0.0) d = 0.0;
            if (d > 0.48) d = 0.48;
            const double gL = gainsL[m];
            const double gR = gainsR[m];
            const double p = phases[m];
            double q = p + d;
            // The pulse falls by 2 where the phase crosses the width.
            if (pulseWeight > 0.0 && p < width && width <= q && d > 0.0) {
                const double h = -2.0 * pulseWeight;
                qvn::addStereoStep(residualL, residualR, table, h * gL, h * gR,
                                   clampUnit((q - width) / d));
                stepped = true;
            }
            // At the wrap the saw falls by 2 and the pulse rises by 2.
            if (q >= 1.0) {
                q = q - 1.0;
                if (wrapHeight != 0.0) {
                    const double t = d == 0.0 ? 0.0 : clampUnit(q / d);
                    qvn::addStereoStep(residualL, residualR, table, wrapHeight * gL,
                                       wrapHeight * gR, t);
                    stepped = true;
                }
            }
            phases[m] = q;
            const double v = evalWave(shape, width, q);
            sumL += gL * v;
            sumR += gR * v;
        }

        const bool quiet = silent && !stepped;
        const double outL = sumL + (quiet ? 0.0 : residualL.read());
        const double outR = sumR + (quiet ? 0.0 : residualR.read());
        if (!std::isfinite(outL) || !std::isfinite(outR) ||
            (!quiet && (!residualL.isFinite() || !residualR.isFinite()))) {
            residualL.clear();
            residualR.clear();
            left[i] = 0.0f;
            right[i] = 0.0f;
            silent = true;
            continue;
        }
        left[i] = float(outL);
        right[i] = float(outR);
        if (!quiet) silent = residualL.isSilent() && residualR.isSilent();
    }
}

}  // namespace qvn_engine
