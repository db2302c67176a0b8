#pragma once
// Supersaw oscillator of a voice: seven band-limited saws, a centre saw and
// six side saws detuned along a fixed polynomial curve, balanced between
// centre and sides by the mix and spread across the stereo field. The saw
// steps are band-limited by one residual bank per output channel.
//
// Method: seven phase accumulators; saw k runs at
// f (1 + a kOffset[k]) with a = detuneCurve(detune) clamped to [0, 1], its
// increment clamped to [0, 0.48] of the rate; each wrap adds a step of -2 at
// its sub-sample position to both banks, scaled by the saw's channel gains
// (dsp/blep_table.h, dsp/residual_bank.h).
//
// Fitted curves (fits to a target response; what they achieve is measured
// in the supersaw's tests):
// - detuneCurve, a degree-11 polynomial in the control x (Horner in double,
//   coefficients to 10 decimals): 0.0030 at x = 0, so the outer saws stay
//   about half a cent off, 0.098 at 0.5, 0.9999537 at 1; inside [0.003, 1)
//   on all of [0, 1], so its clamp never acts there; rising everywhere but
//   a dip of 1.2e-4 between x = 0.032 and 0.046; Horner's rounding within
//   3e-11 of the exact value. At full detune the outer saws sit about 202
//   cents below and 177 cents above the centre.
// - Mix m in [0, 1] (quadratic and linear fits): side gain
//   -0.73764 m^2 + 1.2841 m + 0.044372 (0.044 to 0.59), centre gain
//   -0.55366 m + 0.99785 (0.998 to 0.444), both times 0.9.
// - Pan: equal-power angle (1 + s kPan[k]) pi / 4 without compensation, so
//   a centred saw has gain 0.7071 w per channel.
//
// Stability: phases stay in [0, 1) and increments in [0, 0.48]; the banks
// decay on their own; a non-finite output clears both banks and gives
// silence for the sample.
#include <cstdint>
#include <type_traits>

#include "dsp/blep_table.h"
#include "dsp/residual_bank.h"

namespace qvn_dsp {

inline constexpr int kSuperSawCount = 7;
inline constexpr int kSuperSawCentre = 3;

struct SuperSaw {
    // Frequency offset of each saw at full detune, and its pan position (-1
    // left to 1 right) in units of the spread.
    static constexpr double kOffset[kSuperSawCount] = {-0.11002313, -0.06288439, -0.01952356, 0.0,
                                                       0.01991221,  0.06216538,  0.10745242};
    static constexpr double kPan[kSuperSawCount] = {-1.0,      2.0 / 3.0,  -1.0 / 3.0, 0.0,
                                                    1.0 / 3.0, -2.0 / 3.0, 1.0};

    double sampleRate;              // rate in Hz
    double phases[kSuperSawCount];  // phase in [0, 1) of each saw; saw 3 is the centre
    StereoResidualBank residual;    // band-limiting correction of both outputs
    uint32_t seed;                  // seed of the start phases
    // Ratios and gains depend only on the arguments: cached here and
    // recomputed when an argument changes. Zero (nothing cached) is valid.
    bool cacheValid;                // the fields below match the cached arguments
    double cachedDetune;            // detune the ratios were computed for
    double cachedMix;               // mix the gains were computed for
    double cachedSpread;            // spread the gains were computed for
    double ratios[kSuperSawCount];  // frequency ratio of each saw
    double gainsL[kSuperSawCount];  // left gain of each saw
    double gainsR[kSuperSawCount];  // right gain of each saw

    // Detune amount for a detune control x (clamped to [0, 1]): a fitted
    // polynomial that rises slowly at first and steeply near the top.
    double detuneCurve(double x) const;

    // Every field for the rate, seeded with 0.
    void prepare(double rate);
    // Stores `s` and clears: the start phases are drawn from it.
    void reseed(uint32_t s);
    // Back to the start the seed gives: the centre saw at phase 0, the side
    // saws at phases drawn from `seed` (a zero seed is replaced by the zero
    // seed of the generator), banks and caches empty; keeps the rate and seed.
    void clear();

    // One stereo sample. Detune, mix and spread are limited to [0, 1]. A
    // non-finite result clears both banks and gives silence for the sample.
    void tick(const BlepTable& table, double freqHz, double detune, double mix, double spread,
              float& left, float& right);
    // n samples, at freqHz[i] for sample i, with the other arguments held:
    // the outputs and state of n calls of tick(), the argument work done once.
    void process(const BlepTable& table, const double* freqHz, int n, double detune, double mix,
                 double spread, float* left, float* right);
};
static_assert(std::is_trivially_copyable_v<SuperSaw> && std::is_standard_layout_v<SuperSaw>);

}  // namespace qvn_dsp
