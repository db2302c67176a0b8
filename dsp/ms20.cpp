/*
 * Runs the MS20 core sample by sample. prepare derives the DC-blocker pole from the rate and
 * silences the state. hold folds gain, resonance and drive into a Held once, and run applies it to
 * each sample. tickWith does both in one call.
 */
#include "dsp/ms20.h"

#include <algorithm>
#include <cmath>

#include "dsp/math.h"
#include "dsp/numeric.h"
#include "dsp/one_pole.h"

namespace qvn_dsp {

namespace {

constexpr double kDcBlockHz = 8.0;
constexpr double kMaxDrive = 16.0;
constexpr double kBias = 0.14;

}  // namespace

void Ms20::prepare(double rate) {
    // At 48000 Hz: 1 - 16π/48000 ≈ 0.99895.
    dcCoef = 1.0 - (2.0 * kDcBlockHz * kPi) / rate;
    clear();
}

void Ms20::clear() {
    s1 = 0.0;
    s2 = 0.0;
    feedback = 0.0;
    dcIn = 0.0;
    dcOut = 0.0;
}

Ms20::Held Ms20::hold(double g, double resonance, Ms20Mode mode, double drive) {
    const double d = std::clamp(drive, 0.0, kMaxDrive);
    // Drive 0 gives n = 1, and drive 16 gives n = 5.
    const double n = 1.0 + d / 4.0;
    return {onePoleCoef(g), 1.98 * clampUnit(resonance), n, math::tanh(kBias * n), mode};
}

bool Ms20::tickWith(double in, double g, double resonance, Ms20Mode mode, double drive,
                    double& out) {
    return run(in, hold(g, resonance, mode, drive), out);
}

bool Ms20::run(double in, const Held& h, double& out) {
    double x = std::isfinite(in) ? in : 0.0;
    double n = h.n;
    // With feedback at 0 the tanh equals h.rest, so u = x.
    double u = x + (math::tanh(n * (h.amount * feedback + kBias)) - h.rest) / n;
    double G = h.coef;
    double y1 = onePoleLowPass(s1, u, G);
    if (h.mode == kMs20Low) {
        double y2 = onePoleLowPass(s2, y1, G);
        // Stored before the finiteness check, so the next sample uses it even if this one fails.
        feedback = flush(y1 - y2);
        // Returns before out is written.
        if (!std::isfinite(s1) || !std::isfinite(s2) || !std::isfinite(y2)) return false;
        // First-order DC blocker: out = y2 - previous y2 + dcCoef * previous out.
        out = flush((y2 - dcIn) + dcCoef * dcOut);
        dcIn = flush(y2);
        dcOut = out;
        return true;
    }
    double h1 = u - y1;
    double y2 = onePoleLowPass(s2, h1, G);
    feedback = flush(y2);
    out = h1 - y2;
    if (!std::isfinite(s1) || !std::isfinite(s2) || !std::isfinite(out)) return false;
    return true;
}

}  // namespace qvn_dsp
