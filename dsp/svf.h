#pragma once
// State-variable filter: one mono sample at a time, in double precision.
//
// Method: the trapezoidal-integrator (zero-delay-feedback) state-variable
// filter, as derived by A. Simper, "Linear Trapezoidal Integrated SVF"
// (Cytomic technical paper, 2013), and V. Zavalishin, "The Art of VA Filter
// Design", ch. 4. Per sample, with integrator states ic1, ic2:
//   band = ((x - ic2) g1 + ic1) / ((g2 + k) g1 + 1),  low = g2 band + ic2,
//   ic1 <- 2 band - ic1,  ic2 <- 2 low - ic2,  high = x - k band - low.
// Parameter mapping:
//   - cutoff: clamped to 5 Hz ... 0.49 fs (NaN plays min(1 kHz, 0.49 fs));
//     g = tan(pi fc / fs), recomputed only when the clamped cutoff changes;
//   - resonance r clamped to 0..1: damping k = 2 - 1.98 r (2 down to 0.02);
//   - mode rounded to 0..4 (halves up): low, band (scaled by k, unity gain
//     at the centre), high, notch (x - k band), peak (low - high);
//   - drive d clamped to at most 16: when d > 0 the two integrator gains
//     become g1 = g tanh(|d h|) / |d h| and g2 = g tanh(|d b|) / |d b| of the
//     previous sample's high-pass h and band-pass b (math::tanhRatioLanes,
//     which stays accurate as |u| goes to 0).
// No fitted coefficients. Stability: for any g > 0 and k >= 0.02 the
// trapezoidal rule maps the stable analog poles inside the unit circle, and
// the saturation only lowers the integrator gains (factors in (0, 1]); a
// non-finite integrator (a non-finite input included) clears the filter,
// which then outputs 0 for that sample.
#include <cmath>
#include <type_traits>

#include "dsp/lanes.h"
#include "dsp/math.h"
#include "dsp/numeric.h"

namespace qvn_dsp {

enum SvfMode : int {
    kSvfLow = 0,
    kSvfBand = 1,
    kSvfHigh = 2,
    kSvfNotch = 3,
    kSvfPeak = 4,
    kSvfModeCount = 5,
};

struct Svf {
    double sampleRate;    // rate in Hz (kept by clear)
    double ic1;           // first integrator state
    double ic2;           // second integrator state
    double lastHigh;      // previous sample's high-pass value (drives g1)
    double lastBand;      // previous sample's band-pass value (drives g2)
    double cachedCutoff;  // clamped cutoff in Hz that cachedG belongs to; -1 means none
    double cachedG;       // tan(pi * cachedCutoff / sampleRate)

    // Sets the rate; every state to silence.
    void prepare(double rate);
    // Every state to silence and the tangent cache invalidated; keeps
    // sampleRate.
    void clear();
    // Filters one sample. Any float is accepted: cutoff, resonance, mode and
    // drive are clamped inside; a non-finite state clears the filter and
    // yields 0.
    float tick(float in, float cutoffHz, float resonance, float mode, float drive);

    // g = tan(pi fc / fs) of the clamped cutoff, through the tangent cache.
    double gain(float cutoffHz);
    // One sample with the gain g of gain(); false (state left as it is, `out`
    // unset) when an integrator became non-finite: the owner clears.
    bool tickWith(double x, double g, double resonance, SvfMode mode, double drive, double& out);

    // What a tick derives from its resonance and drive, for samples that
    // hold them: made once, then every run() does tickWith()'s operations.
    struct Held {
        double g;      // the gain of gain()
        double k;      // damping 2 - 1.98 r
        double drive;  // drive limited to 16
        bool driven;   // drive > 0 (NaN is not)
        SvfMode mode;  // the output taken
    };
    static Held hold(double g, double resonance, SvfMode mode, double drive);
    // tickWith() with its held values. Inline: voices run it every sample.
    inline bool run(double x, const Held& h, double& out);
};

static_assert(std::is_trivially_copyable_v<Svf> && std::is_standard_layout_v<Svf>);

namespace svf_detail {

// Integrator gain factors tanh(|u|)/|u| of two inputs, both in one pair of
// lanes, each lane the scalar operations of its input.
inline void saturationGains(double u0, double u1, double& gain0, double& gain1) {
    const Double2 g = math::tanhRatioLanes(Double2{std::fabs(u0), std::fabs(u1)});
    gain0 = g[0];
    gain1 = g[1];
}

}  // namespace svf_detail

inline bool Svf::run(double x, const Held& h, double& out) {
    const double k = h.k;
    double g1 = h.g;
    double g2 = h.g;
    if (h.driven) {
        double a = h.drive * lastHigh;
        double b = h.drive * lastBand;
        double gainA, gainB;
        svf_detail::saturationGains(a, b, gainA, gainB);
        g2 = h.g * gainB;
        g1 = h.g * gainA;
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
    // The low-pass, the usual mode, without the switch's indirect jump.
    if (h.mode == kSvfLow) {
        out = low;
        return true;
    }
    switch (h.mode) {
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

}  // namespace qvn_dsp
