#include "dsp/svf.h"

#include <cmath>

#include "dsp/numeric.h"

namespace qvn {

namespace {

bool finite(double v) { return std::isfinite(v); }

// Integrator gain factor tanh(|u|)/|u|, with its series near 0 where the
// quotient loses precision.
double saturationGain(double u) {
    double a = std::fabs(u);
    if (a < 0.0001) return 1.0 - (u * u) / 3.0;
    return std::tanh(a) / a;
}

// Trapezoidal state-variable filter, modes 0..4. Clears itself on a
// non-finite integrator, which also catches a non-finite input.
double tickStateVariable(Svf& f, double x, double g, double resonance, int mode, double drive) {
    double k = 2.0 - 1.98 * clampUnit(resonance);
    double g1 = g;
    double g2 = g;
    if (drive > 0.0) {
        double d = drive > 16.0 ? 16.0 : drive;
        double a = d * f.lastHigh;
        double b = d * f.lastBand;
        g1 = g * saturationGain(a);
        g2 = g * saturationGain(b);
    }
    double band = ((x - f.ic2) * g1 + f.ic1) / ((g2 + k) * g1 + 1.0);
    double low = g2 * band + f.ic2;
    double newIc1 = flush(2.0 * band - f.ic1);
    double newIc2 = flush(2.0 * low - f.ic2);
    double high = (x - k * band) - low;
    f.ic1 = newIc1;
    f.ic2 = newIc2;
    f.lastHigh = high;
    f.lastBand = band;
    if (!finite(newIc1) || !finite(newIc2)) {
        f.clear();
        return 0.0;
    }
    switch (mode) {
        case 0:
            return low;
        case 1:
            return k * band;
        case 2:
            return high;
        case 3:
            return x - k * band;
        default:
            return low - high;
    }
}

// One-pole stage of the MS20 topology; returns y and advances the state.
double onePole(double& state, double u, double G) {
    double v = (u - state) * G;
    double y = state + v;
    state = flush(y + v);
    return y;
}

// Two one-poles with tanh feedback of their band-pass difference, modes 5
// and 6. The 0.14 bias makes the saturation asymmetric; subtracting
// tanh(0.14 N) keeps the feedback term 0 at rest.
double tickMs20(Svf& f, double in, double g, double resonance, int mode, double drive) {
    double x = finite(in) ? in : 0.0;
    double w = 1.98 * clampUnit(resonance);
    double d = drive;
    if (d < 0.0) d = 0.0;
    if (d > 16.0) d = 16.0;
    double n = 1.0 + d / 4.0;
    double m = std::tanh(0.14 * n);
    double u = x + (std::tanh(n * (w * f.msFeedback + 0.14)) - m) / n;
    double G = g / (1.0 + g);
    double y1 = onePole(f.ms1, u, G);
    if (mode == 5) {
        double y2 = onePole(f.ms2, y1, G);
        f.msFeedback = flush(y1 - y2);
        if (!finite(f.ms1) || !finite(f.ms2) || !finite(y2)) {
            f.clear();
            return 0.0;
        }
        double out = flush((y2 - f.dcIn) + f.dcCoef * f.dcOut);
        f.dcIn = flush(y2);
        f.dcOut = out;
        return out;
    }
    double h1 = u - y1;
    double y2 = onePole(f.ms2, h1, G);
    f.msFeedback = flush(y2);
    double out = h1 - y2;
    if (!finite(f.ms1) || !finite(f.ms2) || !finite(out)) {
        f.clear();
        return 0.0;
    }
    return out;
}

}  // namespace

void Svf::prepare(double rate) {
    sampleRate = rate;
    dcCoef = 1.0 - (16.0 * kPi) / rate;  // an 8 Hz corner
    clear();
}

void Svf::clear() {
    ic1 = 0.0;
    ic2 = 0.0;
    lastHigh = 0.0;
    lastBand = 0.0;
    ms1 = 0.0;
    ms2 = 0.0;
    msFeedback = 0.0;
    dcIn = 0.0;
    dcOut = 0.0;
    ms20Active = false;
    cachedCutoff = -1.0;
    cachedG = 0.0;
}

Svf::Setup Svf::setup(float cutoffHz, float mode) {
    // The cutoff stays above 5 Hz and below 0.49 of the rate; NaN plays 1 kHz.
    double limit = 0.49 * sampleRate;
    double c = cutoffHz;
    double fc;
    if (std::isnan(c)) {
        fc = limit < 1000.0 ? limit : 1000.0;
    } else if (c < 5.0) {
        fc = 5.0;
    } else {
        fc = c < limit ? c : limit;
    }
    if (fc != cachedCutoff) {
        cachedCutoff = fc;
        cachedG = std::tan((fc * kPi) / sampleRate);
    }

    double e = std::floor(double(mode) + 0.5);
    int m = 0;
    if (e > 6.0) {
        m = 6;
    } else if (e >= 0.0) {
        m = int(e);
    }
    bool ms20 = m >= 5;
    if (ms20 != ms20Active) {
        if (ms20) {
            ms1 = 0.0;
            ms2 = 0.0;
            msFeedback = 0.0;
            dcIn = 0.0;
            dcOut = 0.0;
        } else {
            ic1 = 0.0;
            ic2 = 0.0;
            lastHigh = 0.0;
            lastBand = 0.0;
        }
        ms20Active = ms20;
    }
    return {cachedG, m, ms20};
}

float Svf::tickWith(const Setup& s, float in, float resonance, float drive) {
    if (s.ms20) return float(tickMs20(*this, in, s.g, resonance, s.mode, drive));
    return float(tickStateVariable(*this, in, s.g, resonance, s.mode, drive));
}

float Svf::tick(float in, float cutoffHz, float resonance, float mode, float drive) {
    return tickWith(setup(cutoffHz, mode), in, resonance, drive);
}

}  // namespace qvn
