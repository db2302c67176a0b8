/*
 * Maps a tick's float arguments onto the filter. gain() clamps the cutoff and caches its tangent,
 * hold() derives the damping and limited drive, and run() filters. tick() clears the filter when
 * run() reports a non-finite state. prepare() must set the rate first, since gain() divides by it.
 */
#include "dsp/svf.h"

#include <cmath>

#include "dsp/math.h"
#include "dsp/numeric.h"

namespace qvn_dsp {

namespace {

constexpr double kMinCutoffHz = 5.0;
constexpr double kMaxCutoffShare = 0.49;  // of the sample rate
constexpr double kNaNCutoffHz = 1000.0;
constexpr double kMaxDrive = 16.0;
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
    // -1 lies below the 5 Hz floor, so the next gain() always recomputes the tangent.
    cachedCutoff = -1.0;
    cachedG = 0.0;
}

double Svf::gain(float cutoffHz) {
    double limit = kMaxCutoffShare * sampleRate;
    double c = cutoffHz;
    double fc;
    if (std::isnan(c)) {
        // A NaN cutoff plays 1 kHz, or 0.49 fs when that is lower: at 2000 Hz this is 980 Hz.
        fc = limit < kNaNCutoffHz ? limit : kNaNCutoffHz;
    } else if (c < kMinCutoffHz) {
        fc = kMinCutoffHz;
    } else {
        fc = c < limit ? c : limit;
    }
    if (fc != cachedCutoff) {
        cachedCutoff = fc;
        cachedG = math::tan((fc * kPi) / sampleRate);
    }
    return cachedG;
}

Svf::Held Svf::hold(double g, double resonance, SvfMode mode, double drive) {
    // Resonance 1 gives k = 0.02 and resonance 0 gives k = 2. A NaN drive fails drive > 0, so the
    // sample runs undriven.
    return {g, 2.0 - 1.98 * clampUnit(resonance), drive > kMaxDrive ? kMaxDrive : drive,
            drive > 0.0, mode};
}

bool Svf::tickWith(double x, double g, double resonance, SvfMode mode, double drive, double& out) {
    return run(x, hold(g, resonance, mode, drive), out);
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
