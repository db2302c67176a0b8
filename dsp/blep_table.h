#pragma once
// Per-rate coefficients of the fixed low-pass filter that band-limits the
// steps of the oscillators' naive waveforms.
//
// The filter is a sum of eight modes (partial fractions) with poles and
// residues in hertz: modes 0 and 1 are real, modes 2 to 7 each stand for a
// conjugate pair written once with its residue doubled, so only the real part
// of a sum over the modes is meaningful. Gain 1 at DC, within about 0.12 dB
// of flat up to 20 kHz, about -40 dB at 22.05 kHz and -55 dB or less from
// 25 kHz up. Fixed in hertz, so the table is recomputed when the rate changes.
//
// The correction of a step of height h that happened t samples ago is
// Re(sum over k of h * c_k * exp(p_k * t)); it is -h at t = 0 and decays to 0.
#include <type_traits>

#include "dsp/complex_double.h"

namespace qvn {

inline constexpr int kBlepModes = 8;

// Poles P_k in hertz, in the fixed mode order every reader sums in.
inline constexpr ComplexDouble kBlepPolesHz[kBlepModes] = {
    {-19.99999999999999, 0.0},
    {-6297.997056605768, 0.0},
    {-10.000000000000018, 17.32050807568877},
    {-5561.9825585455355, 7721.564144482811},
    {-3936.722737570645, 13650.19780181135},
    {-2348.139919172614, 17360.27161948123},
    {-1177.5927594532213, 19350.80475283612},
    {-351.8363400542262, 20192.23851486371},
};

// Residues R_k in hertz, matching kBlepPolesHz.
inline constexpr ComplexDouble kBlepResiduesHz[kBlepModes] = {
    {-0.13806045240640685, 0.0},
    {10325.399897117604, 0.0},
    {-0.13756831963707938, 0.07999191657476068},
    {-16453.622887215584, -7298.69713359616},
    {7771.017375184153, 9555.136477869532},
    {-825.4284981496819, -6790.77302673455},
    {-1529.6256419632844, 2560.172369638269},
    {755.24579892029, -310.3432567202606},
};

struct BlepTable {
    double sampleRate;                       // rate the table holds; 0 = not computed
    ComplexDouble poles[kBlepModes];         // p_k = w * P_k, per-sample pole (w = 2 pi / rate)
    ComplexDouble decays[kBlepModes];        // z_k = exp(p_k), advances mode k by one sample
    ComplexDouble stepResidues[kBlepModes];  // c_k = (w * R_k) / p_k, mode k's share of a unit step

    // Computes the table for the rate; a call with the rate already held does
    // nothing. Rates not above 1 (and non-finite ones) use 44100.
    void prepare(double rate);
};
static_assert(std::is_trivially_copyable_v<BlepTable> && std::is_standard_layout_v<BlepTable>);

}  // namespace qvn
