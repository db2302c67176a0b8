#include "dsp/svf.h"

#include <cmath>

#include "dsp/numeric.h"

namespace qvn_dsp {

namespace {

constexpr double kMinCutoffHz = 5.0;
constexpr double kMaxCutoffShare = 0.49;  // of the sample rate
constexpr double kNaNCutoffHz = 1000.0;
constexpr double kMaxDrive = 16.0;
// Below this |u| the saturation gain takes its series.
constexpr double kSeriesBelow = 0.0001;

// Integrator gain factor tanh(|u|)/|u|, with its series near 0 where the
// quotient loses precision.
double saturationGain(double u) {
    double a = std::fabs(u);
    if (a < kSeriesBelow) return 1.0 - (u * u) / 3.0;
    return std::tanh(a) / a;
}

}  // namespace

void Svf::prepare(double rate) {
    sampleRate = rate;
    clear();
}

void Svf::clear() {
    ic1 = 0.0;
    ic2 = 0.0;
    lastHigh = 0.0;
    lastBand = 0.0;
    cachedCutoff = -1.0;
    cachedG = 0.0;
}

double Svf::gain(float cutoffHz) {
    double limit = kMaxCutoffShare * sampleRate;
    double c = cutoffHz;
    double fc;
    if (std::isnan(c)) {
        fc = limit < kNaNCutoffHz ? limit : kNaNCutoffHz;
    } else if (c < kMinCutoffHz) {
        fc = kMinCutoffHz;
    } else {
        fc = c < limit ? c : limit;
    }
    if (fc != cachedCutoff) {
        cachedCutoff = fc;
        cachedG = std::tan((fc * kPi) / sampleRate);
    }
    return cachedG;
}

bool Svf::tickWith(double x, double g, double resonance, SvfMode mode, double drive, double& out) {
    double k = 2.0 - 1.98 * clampUnit(resonance);
    double g1 = g;
    double g2 = g;
    if (drive > 0.0) {
        double d = drive > kMaxDrive ? kMaxDrive : drive;
        double a = d * lastHigh;
        double b = d * lastBand;
        g1 = g * saturationGain(a);
        g2 = g * saturationGain(b);
    }
    double band = ((x - ic2) * g1 + ic1) / ((g2 + k) * g1 + 1.0);
    double low = g2 * band + ic2;
    double newIc1 = flush(2.0 * band - ic1);
    double newIc2 = flush(2.0 * low - ic2);
    double high = (x - k * band) - low;
    ic1 = newIc1;
    ic2 = newIc2;
    lastHigh = high;
    lastBand = band;
    if (!std::isfinite(newIc1) || !std::isfinite(newIc2)) return false;
    switch (mode) {
        case kSvfLow:
            out = low;
            break;
        case kSvfBand:
            out = k * band;
            break;
        case kSvfHigh:
            out = high;
            break;
        case kSvfNotch:
            out = x - k * band;
            break;
        default:
            out = low - high;
            break;
    }
    return true;
}

float Svf::tick(float in, float cutoffHz, float resonance, float mode, float drive) {
    const double g = gain(cutoffHz);
    double out;
    if (!tickWith(in, g, resonance, SvfMode(modeIndex(mode, kSvfModeCount)), drive, out)) {
        clear();
        return 0.0f;
    }
    return float(out);
}

}  // namespace qvn_dsp
