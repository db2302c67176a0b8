#pragma once
// Supersaw oscillator of a voice: seven band-limited saws, a centre saw and
// six side saws detuned along a fixed polynomial curve, balanced between
// centre and sides by the mix and spread across the stereo field. The saw
// steps are band-limited by one residual bank per output channel.
#include <cstdint>
#include <type_traits>

#include "dsp/blep_table.h"
#include "dsp/residual_bank.h"

namespace qvn {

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

}  // namespace qvn
