#pragma once
// MS20-style filter core: two cascaded trapezoidal one-poles (dsp/one_pole.h)
// with biased tanh positive feedback, in double precision. It takes the
// tangent g = tan(pi fc / fs) from its owner (MultimodeFilter), which maps
// the cutoff as the state-variable filter does.
//   - feedback amount w = 1.98 r, r clamped to 0..1; drive d clamped to
//     0..16 sets n = 1 + d / 4;
//   - input u = x + (tanh(n (w fb + 0.14)) - tanh(0.14 n)) / n, where fb is
//     the previous sample's band-pass difference y1 - y2 (low-pass mode) or
//     second stage (high-pass mode); the 0.14 bias makes the saturation
//     asymmetric and the subtraction keeps the term 0 at rest;
//   - low-pass: the second stage, through a DC blocker with its corner at
//     8 Hz (pole 1 - 2 pi 8 / fs); high-pass: u - y1 through the second
//     stage's high-pass.
// Stability: the feedback term is bounded by 2 / n whatever the state, so
// the stable one-poles see a bounded input; a non-finite state or output
// is reported to the owner, which clears.
#include <type_traits>

namespace qvn_dsp {

enum Ms20Mode : int {
    kMs20Low = 0,
    kMs20High = 1,
    kMs20ModeCount = 2,
};

struct Ms20 {
    double dcCoef;    // DC-blocker pole of the low-pass output (kept by clear)
    double s1;        // first one-pole state
    double s2;        // second one-pole state
    double feedback;  // previous sample's feedback source
    double dcIn;      // DC-blocker previous input
    double dcOut;     // DC-blocker previous output

    // Sets the DC-blocker pole for the rate; every state to silence.
    void prepare(double rate);
    // Every state to silence; keeps dcCoef.
    void clear();
    // One sample with the gain g; false (`out` unset) when the state or the
    // output became non-finite: the owner clears.
    bool tickWith(double in, double g, double resonance, Ms20Mode mode, double drive, double& out);

    // What a tick derives from its gain, resonance and drive (tanh(0.14 n)
    // among them), for samples that hold them: made once, then every run()
    // does tickWith()'s operations.
    struct Held {
        double coef;    // one-pole coefficient g / (1 + g)
        double amount;  // feedback amount w
        double n;       // 1 + d / 4
        double rest;    // tanh(0.14 n), the feedback term at rest
        Ms20Mode mode;  // the output taken
    };
    static Held hold(double g, double resonance, Ms20Mode mode, double drive);
    bool run(double in, const Held& h, double& out);
};

static_assert(std::is_trivially_copyable_v<Ms20> && std::is_standard_layout_v<Ms20>);

}  // namespace qvn_dsp
