#pragma once
// Two-operator phase-modulation oscillator: a sine modulator with
// self-feedback drives the phase of a sine carrier. It computes two samples
// at twice the engine rate per call and brings them down with the steep
// halfband decimator, which keeps the sidebands that pass the engine's
// Nyquist frequency out of the output. The feedback uses the mean of the two
// latest modulator outputs (a one-sample average that tames the feedback
// oscillation) and fades towards 15 % as the modulator nears the high rate's
// Nyquist frequency. The first of the two samples uses the mean of the
// previous and current controls, so a control jump is spread over two steps.
#include <cstdint>
#include <type_traits>

#include "dsp/halfband_decimator.h"

namespace qvn_dsp {

struct Fm {
    double sampleRate;                           // engine rate in Hz
    uint32_t seed;                               // seed of the start phases
    double carPhase;                             // carrier phase in [0, 1)
    double modPhase;                             // modulator phase in [0, 1)
    double modLast;                              // most recent modulator output
    double modPrev;                              // modulator output before that
    double lastFreq;                             // carrier frequency of the previous call
    double lastRatio;                            // ratio of the previous call
    double lastIndex;                            // index of the previous call
    double lastFeedback;                         // feedback control of the previous call
    bool haveLast;                               // the four values above are from a previous call
    HalfbandDecimator<HalfbandSteep> downSteep;  // twice the rate to the engine rate

    // Every field for the rate, seeded with 0 (both start phases 0).
    void prepare(double rate);
    // Stores `s` and clears: the start phases are drawn from it.
    void reseed(uint32_t s);
    // Back to the start the seed gives: start phases drawn from `seed` (both
    // 0 for seed 0), smoothing memory and decimator reset; keeps the rate and
    // seed.
    void clear();
    // One engine-rate sample. freq in Hz (runs backwards when negative),
    // ratio of modulator to carrier frequency (0.0625 to 32), index the phase
    // deviation in radians (0 to 24), feedback control 0 to 1. Any float is
    // accepted; a non-finite state clears the oscillator and yields 0.
    float tick(float freq, float ratio, float index, float feedback);
    // n samples at freq[i] for sample i, the other controls held: the
    // outputs and state of n calls of tick(), the decimator run per block.
    void process(const float* freq, int n, float ratio, float index, float feedback, float* out);
    // The two twice-rate samples of one engine-rate sample, before decimation.
    void oscillate(float freq, float ratio, float index, float feedback, float& a, float& b);
};

static_assert(std::is_trivially_copyable_v<Fm> && std::is_standard_layout_v<Fm>);

}  // namespace qvn_dsp
