#pragma once
// Wavetable oscillator: reads single-cycle rows of wavetables::data() with
// Catmull-Rom interpolation, crossfades between the two mips that bracket the
// played pitch and between two neighbouring frames, bends the phase for phase
// distortion and, with detune above zero, stacks five detuned, slowly drifting,
// panned copies into a stereo pair whose summed power equals one voice's.
#include <cstdint>
#include <type_traits>

namespace qvn_dsp {

struct Wave {
    // A unison voice's slow pitch drift: a unit phasor rotated once per sample.
    struct Drift {
        double stepCos;  // cos of the per-sample rotation angle
        double stepSin;  // sin of the per-sample rotation angle
        double re;       // phasor, real part
        double im;       // phasor, imaginary part (the drift read-out)
    };

    // Mips chosen for one call: mipA crossfades towards mipB by mipFrac.
    struct MipChoice {
        int mipA;
        int mipB;
        double mipFrac;
    };

    // Per unison voice 0 (centre) to 4.
    static constexpr double kDetuneOff[5] = {0.0, -0.44, 0.44, -1.0, 1.0};  // x detune spread
    static constexpr double kPan[5] = {0.0, -0.55, 0.55, 1.0, -1.0};        // x stereo spread
    static constexpr double kDriftHz[5] = {0.13, 0.19, 0.27, 0.34, 0.43};   // drift rate, Hz

    double sampleRate;  // rate in Hz
    uint32_t seed;      // seed of the start phases and drift phasors
    double phases[5];   // phase in [0, 1) of each unison voice; voice 0 is the centre
    Drift drift[5];     // drift phasor of each unison voice
    int32_t tickCount;  // calls since the last seeding, for the phasor renormalisation
    // Pan gains (cos or sin of the pan angle, times the voice gain) of the
    // last detune and spread seen; they change once per chunk at most.
    bool gainsReady;     // gainL and gainR belong to gainsDetune and gainsSpread
    double gainsDetune;  // detune the gains were computed for
    double gainsSpread;  // spread the gains were computed for
    double gainL[5];     // left gain of each unison voice
    double gainR[5];     // right gain of each unison voice

    // Every field for the rate, seeded with 0 (all start phases 0).
    void prepare(double rate);
    // Stores `s` and clears: the start phases and drift phasors are drawn
    // from it.
    void reseed(uint32_t s);
    // Back to the start the seed gives: start phases and drift phasors drawn
    // from `seed`, tickCount 0, no pan gains cached; keeps the rate and seed.
    void clear();
    // One sample. freq in Hz, bank 0..7 (4..7 play bank 3), shape 0..1 morphs
    // over the eight frames, warp -1..1 bends the phase, detune 0..1 and
    // spread 0..1 shape the unison. Any float is accepted; a non-finite
    // result clears the oscillator and yields silence.
    void tick(float freq, float bank, float shape, float warp, float detune, float spread,
              float& left, float& right);
    // n samples at freq[i] for sample i, the other arguments held: the
    // outputs and state of n calls of tick(), the argument work done once.
    void process(const float* freq, int n, float bank, float shape, float warp, float detune,
                 float spread, float* left, float* right);
    // One sample of unison voice `voice` at freq Hz, advancing its phase.
    double evalVoice(int voice, double freq, int bank, int frameA, int frameB, double frameFrac,
                     int mipA, int mipB, double mipFrac, double warp);
    // Mip pair for an effective frequency fe (pitch times the warp's
    // bandwidth factor): the sparsest rows whose harmonics stay below
    // 0.42 x rate, crossfaded on a logarithmic scale.
    static MipChoice chooseMips(double fe, double rate);
    // Recomputes gainL and gainR when detune or spread differ from the last
    // call's (both already conditioned).
    void updateGains(double detune, double spread);
};

static_assert(std::is_trivially_copyable_v<Wave> && std::is_standard_layout_v<Wave>);

}  // namespace qvn_dsp
