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
//     previous sample's high-pass h and band-pass b (the series 1 - u^2 / 3
//     below |u| = 1e-4, exact there to double precision).
// No fitted coefficients. Stability: for any g > 0 and k >= 0.02 the
// trapezoidal rule maps the stable analog poles inside the unit circle, and
// the saturation only lowers the integrator gains (factors in (0, 1]); a
// non-finite integrator (a non-finite input included) clears the filter,
// which then outputs 0 for that sample.
#include <type_traits>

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
};

static_assert(std::is_trivially_copyable_v<Svf> && std::is_standard_layout_v<Svf>);

}  // namespace qvn_dsp
