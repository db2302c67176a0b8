#pragma once
// Mono per-sample filter with two topologies behind one tick:
//  - modes 0..4: trapezoidal (zero-delay-feedback) state-variable filter with
//    low, band, high, notch and peak outputs and optional integrator saturation;
//  - modes 5, 6: two cascaded one-poles with biased tanh positive feedback
//    (MS20-style low-pass, DC-blocked, and high-pass).
// Only one topology's state is live at a time; switching topology restarts the
// newly entered one from silence, switching within a topology keeps its state.
// All arithmetic is double; the float arguments are widened on entry.
#include <type_traits>

namespace qvn {

struct Svf {
    double sampleRate;    // rate in Hz (kept by clear)
    double ic1;           // first integrator state, state-variable topology
    double ic2;           // second integrator state
    double lastHigh;      // previous sample's high-pass value (drives g1)
    double lastBand;      // previous sample's band-pass value (drives g2)
    double ms1;           // first one-pole state, MS20 topology
    double ms2;           // second one-pole state
    double msFeedback;    // previous sample's feedback source, MS20 topology
    double dcCoef;        // DC-blocker pole of the MS20 low-pass output (kept by clear)
    double dcIn;          // DC-blocker previous input
    double dcOut;         // DC-blocker previous output
    bool ms20Active;      // MS20 state is live (else the state-variable state is)
    double cachedCutoff;  // cutoff in Hz that cachedG belongs to; -1 means none
    double cachedG;       // tan(pi * cachedCutoff / sampleRate)

    // Sets the rate and DC-blocker pole; every state to silence.
    void prepare(double rate);
    // Every state to silence and the tangent cache invalidated; keeps
    // sampleRate and dcCoef.
    void clear();
    // Filters one sample. Any float is accepted: cutoff, resonance, mode and
    // drive are clamped inside; a non-finite state clears the filter and
    // yields 0.
    float tick(float in, float cutoffHz, float resonance, float mode, float drive);

    // What a tick derives from its cutoff and mode: the tangent, the rounded
    // mode and the topology, after updating the tangent cache and switching
    // topology as the tick does.
    struct Setup {
        double g;   // tan(pi * cutoff / rate)
        int mode;   // mode rounded to 0..6
        bool ms20;  // the MS20 topology runs
    };
    Setup setup(float cutoffHz, float mode);
    // The rest of a tick, with a setup of this tick's arguments.
    float tickWith(const Setup& s, float in, float resonance, float drive);
};

static_assert(std::is_trivially_copyable_v<Svf> && std::is_standard_layout_v<Svf>);

}  // namespace qvn
