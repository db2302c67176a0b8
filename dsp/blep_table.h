#pragma once
// Per-rate coefficients of the fixed low-pass filter that band-limits the
// steps of the oscillators' naive waveforms.
//
// Method: band-limited steps (BLEP). A naive waveform's jump of height h is
// the ideal step; the band-limited one is that step through a fixed low-pass
// filter, so the owner outputs naive + (filtered step - ideal step). With the
// filter written in modal form (a sum of one-pole partial fractions), that
// difference is Re(sum over k of h * c_k * exp(p_k * t)) for a step t
// samples ago: -h at t = 0, decaying to 0, one complex exponential per mode,
// which ResidualBank advances one multiplication per sample.
//
// Modes, poles P_k and residues R_k in hertz (the filter is
// sum R_k / (s - P_k) at s = j f): modes 0 and 1 are real, modes 2 to 7
// each stand for a conjugate pair written once with its residue doubled, so
// only the real part of a sum over the modes is meaningful.
// - Modes 3 to 7, pairs at 9.5, 14.2, 17.5, 19.4 and 20.2 kHz with less and
//   less damping, and mode 1, real at 6.3 kHz, carry the response: gain 1 at
//   DC, within 0.125 dB of flat up to 20 kHz, about -20 dB at 21 kHz, about
//   -40 dB at 22.05 kHz and -55 dB or less from 25 kHz up (checked in the
//   table's tests).
// - Modes 0 and 2, a real pole and a pair at 20 Hz (a third-order
//   Butterworth pole set), have residues near -0.14: together -1.4 % of the
//   DC gain, a tail of about 1 % of the step that dies out over some 50 ms
//   (time constants 8 and 16 ms), the longest-lived part of a correction.
//
// Design (scripts/design/step_filter.py re-derives the constants and checks
// the figures stated here): H(s) = B(s) E(s) + 1 - B(s), with E the
// 11th-order elliptic low-pass of 0.1 dB ripple, 97.5 dB stop band and 20 kHz
// edge, and B the third-order Butterworth high-pass at 20 Hz: the elliptic
// response above 20 Hz, unity below. Its poles are E's (modes 1, 3 to 7) and
// B's (modes 0, 2); a residue is B(P) Res(E, P) at an elliptic pole and
// (E(P) - 1) Res(B, P) at a Butterworth one. The stored values lie within
// 3e-13 (poles) and 1e-11 (residues), relative, of that design computed
// exactly: they carry the rounding of a polynomial root finder in other
// code, not reproduced bit for bit, so the script checks each constant's
// recorded distance in units in the last place. The 1 - B term, about
// 40 Hz / f at high f, sets the floor near -55 dB above 25 kHz.
//
// Mapping: per-sample pole p_k = w P_k with w = 2 pi / rate, decay
// z_k = exp(p_k), step share c_k = w R_k / p_k (= R_k / P_k, the same at
// every rate; their real parts sum to -1). Fixed in hertz, so the table is
// recomputed when the rate changes.
//
// Stability: every pole has a negative real part, so |z_k| < 1 at every
// rate and each mode only decays; a corrected step settles to the ideal one.
#include <type_traits>

#include "dsp/complex_double.h"

namespace qvn_dsp {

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

}  // namespace qvn_dsp
