#include "engine/adsr.h"

#include <cmath>

#include "dsp/math.h"

namespace qvn_engine {

void Adsr::clear() {
    stage = kIdle;
    level = 0.0;
}

void Adsr::noteOn() {
    stage = kAttack;
    level = 0.0;
}

void Adsr::noteOff() {
    if (stage != kIdle) stage = kRelease;
}

void Adsr::legatoNoteOn() {
    if (stage == kRelease) stage = kSustain;
}

double Adsr::tick(double sampleRate, double attackMs, double decayMs, double sustain,
                  double releaseMs, double curve, int n) {
    // An idle envelope needs no rates.
    if (stage == kIdle) return 0.0;
    return tick(rates(sampleRate, attackMs, decayMs, sustain, releaseMs, curve, n));
}

Adsr::Rates Adsr::rates(double sampleRate, double attackMs, double decayMs, double sustain,
                        double releaseMs, double curve, int n) {
    double c = 0.08 * curve;
    if (curve < -8.0) c = -0.64;
    if (curve > 8.0) c = 0.64;
    const double m = qvn_dsp::math::exp2(c);
    const double dt = (double)n / (sampleRate <= 1.0 ? 44100.0 : sampleRate);

    // fmax keeps the minimum times even for a NaN time, which would otherwise
    // freeze the envelope at NaN and keep the voice alive forever.
    Rates r;
    r.attackStep = dt / fmax(attackMs * 0.001, 0.0005);
    r.decayFactor = qvn_dsp::math::exp((-4.6 * dt) / fmax((decayMs * 0.001) * m, 0.002));
    r.sustain = sustain;
    r.releaseFactor = qvn_dsp::math::exp((-6.9 * dt) / fmax((releaseMs * 0.001) * m, 0.002));
    return r;
}

int Adsr::run(const Rates& r, int n, double* out) {
    Adsr a = *this;
    int done = 0;
    while (done < n) {
        // A decay runs on in a loop of its own until the tick that settles,
        // which the full tick below then takes again from the same level.
        if (a.stage == kDecay) {
            const double sustain = r.sustain;
            const double factor = r.decayFactor;
            double level = a.level;
            while (done < n) {
                const double next = sustain + (level - sustain) * factor;
                if (std::fabs(next - sustain) < kSettleDistance) break;
                level = next;
                out[done++] = next;
            }
            a.level = level;
            if (done == n) break;
        }
        // A sustain holds its level to the end of the run.
        if (a.stage == kSustain && !(r.sustain <= kSilentLevel)) {
            while (done < n) out[done++] = r.sustain;
            a.level = r.sustain;
            break;
        }
        // A release runs on until the tick that falls silent, which the full
        // tick below then takes again from the same level.
        if (a.stage == kRelease) {
            const double factor = r.releaseFactor;
            double level = a.level;
            while (done < n) {
                const double next = level * factor;
                if (next < kSilentLevel) break;
                level = next;
                out[done++] = next;
            }
            a.level = level;
            if (done == n) break;
        }
        const double e = a.tick(r);
        if (a.idle()) break;
        out[done++] = e;
    }
    *this = a;
    return done;
}

}  // namespace qvn_engine
