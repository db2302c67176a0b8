#pragma once
// Classic oscillator of a voice: a waveform that morphs from sine through
// triangle and saw to pulse, stacked into up to seven detuned and panned
// unison copies. The saw and pulse steps are band-limited by one residual bank
// per output channel, each step scaled by that channel's pan gain.
#include <cstdint>
#include <type_traits>

#include "dsp/blep_table.h"
#include "dsp/residual_bank.h"

namespace qvn_dsp {

struct FilterStage;

inline constexpr int kMaxUnison = 7;

struct ClassicOsc {
    // Detune of each unison voice in units of the maximum detune, and its pan
    // position (-1 left to 1 right) in units of the spread; voice 0 is the
    // centre. A stack of N voices uses the first N entries.
    static constexpr double kOffsets[kMaxUnison] = {0.0, -0.35, 0.35, -0.7, 0.7, -1.0, 1.0};
    static constexpr double kPans[kMaxUnison] = {0.0, -0.5, 0.5, -0.85, 0.85, -1.0, 1.0};

    double sampleRate;            // rate in Hz
    double phases[kMaxUnison];    // phase in [0, 1) of each unison voice; 0 is the centre
    StereoResidualBank residual;  // band-limiting correction of both outputs
    uint32_t seed;                // seed of the start phases
    // Pan gains and detune ratios depend only on the arguments: cached here and
    // recomputed when an argument changes. Zero (nothing cached) is valid.
    int cachedUnison;           // unison count the cache holds; 0 = nothing cached
    double cachedDetune;        // detune the ratios were computed for
    double cachedSpread;        // spread the gains were computed for
    double ratios[kMaxUnison];  // frequency ratio of each unison voice
    double gainsL[kMaxUnison];  // left pan gain of each unison voice
    double gainsR[kMaxUnison];  // right pan gain of each unison voice

    // Naive (not band-limited) waveform at `phase`: sine for shape <= 0,
    // then triangle (1), saw (2) and pulse (3 and up), crossfaded linearly in
    // between; `width` is the pulse width and the triangle's rising fraction.
    static double evalWave(double shape, double width, double phase);

    // Every field for the rate, seeded with 0.
    void prepare(double rate);
    // Stores `s` and clears: the start phases are drawn from it.
    void reseed(uint32_t s);
    // Back to the start the seed gives: voice 0 at phase 0, the others at
    // phases drawn from `seed` (a zero seed is replaced by the zero seed of
    // the generator), banks and caches empty; keeps the rate and seed.
    void clear();

    // One stereo sample. Width is limited to [0.05, 0.95], shape to [0, 3]
    // and the unison count to [1, 7]; detune 1 spreads the outer voices by
    // 0.6 semitone, spread 1 pans them hard. A non-finite result clears both
    // banks and gives silence for the sample.
    void tick(const BlepTable& table, double freqHz, double shape, double width, int unison,
              double detune, double spread, float& left, float& right);
    // n samples, at freqHz[i] for sample i, with the other arguments held:
    // the outputs and state of n calls of tick(), the argument work done once.
    void process(const BlepTable& table, const double* freqHz, int n, double shape, double width,
                 int unison, double detune, double spread, float* left, float* right);
    // process() with each sample pair passed through `stage` as soon as it
    // is made; the stage's results are stored.
    void process(const BlepTable& table, const double* freqHz, int n, double shape, double width,
                 int unison, double detune, double spread, float* left, float* right,
                 FilterStage& stage);
};
static_assert(std::is_trivially_copyable_v<ClassicOsc> && std::is_standard_layout_v<ClassicOsc>);

}  // namespace qvn_dsp
