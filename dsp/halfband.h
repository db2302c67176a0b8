#pragma once
// Coefficient sets of the linear-phase halfband filters that move signals
// between the engine rate, twice it and four times it.
//
// Method: symmetric FIR halfband filters run in polyphase form (the
// interpolator and decimator in halfband_interpolator.h and
// halfband_decimator.h); every other tap but the centre one is zero, so a
// set of M values c[i] holds the non-zero odd taps of a filter of 4M - 1
// taps: centre tap 0.5, other even taps 0, c[i] at distance 2i + 1 from the
// centre on both sides. The response is then
// H(w) = 0.5 + 2 sum c[i] cos((2i + 1) w), with H(pi/2) = 0.5 exactly (-6.02
// dB at half the band) and H(w) + H(pi - w) = 1. Each set sums to 0.25
// (within 0.000003), so the DC gain is 1 within 0.00002. Frequencies below
// are fractions of the high rate's Nyquist frequency; the figures are H(w)
// computed from the taps (tests/dsp/halfband_test.cpp checks them).
//
// Design: each set is the equiripple (Parks-McClellan) halfband filter of its
// size and pass-band edge; scripts/design/halfband_taps.py re-derives both
// sets bit for bit (scipy.signal.remez on the equivalent 2M-tap filter) and
// checks the figures stated here.
//
// Stability: FIR, so always stable; the sums run in double over the taps in
// a fixed order.

#include "dsp/lanes.h"

namespace qvn_dsp {

// 63 taps, narrow transition: flat within 0.00001 up to 0.40 (0.000006
// measured), -6.02 dB at 0.5, at least 104 dB down from 0.60 (104.4 dB
// measured): a transition band of 0.20. Between the engine rate and twice it.
inline constexpr double kHalfbandSteep[16] = {
    0.31688315750559204,   -0.10189183251912878,    0.056865376864881745, -0.036402593954014476,
    0.02441858309661521,   -0.01655238910950673,    0.011120319858226473, -0.00730964418475709,
    0.004652744533425462,  -0.002839687666985922,   0.001643700720203554, -0.0008899391948940794,
    0.0004419569969652805, -0.00019511710779632208, 7.22007482418238e-05, -1.9760736730723876e-05,
};

// 19 taps, wide transition: flat within 0.00001 up to 0.2 (0.0000033
// measured), -3 dB at 0.45, at least 109 dB down from 0.80 (109.6 dB
// measured): a transition band of 0.60. Between twice and four times the
// rate, where the signal holds nothing above half the band.
inline constexpr double kHalfbandWide[5] = {
    0.306033622851529,     -0.07405318429978863,  0.022637452611467667,
    -0.005277493642772062, 0.0006612020219785111,
};

// Selectors naming a set and its size for the resampler templates.
struct HalfbandSteep {
    static constexpr int kSize = 16;
    static constexpr const double* kCoefs = kHalfbandSteep;
};

struct HalfbandWide {
    static constexpr int kSize = 5;
    static constexpr const double* kCoefs = kHalfbandWide;
};

// The odd-tap FIR over the run p[0], p[S], ..., p[(2M - 1) S] of stride S:
// the sum over i = 0 to M - 1, in that order and from 0, of
// c[i] x (p[(M - 1 - i) S] + p[(M + i) S]) in double. Lanes loads that many
// consecutive values at each tap: with S = 1 the sums of runs starting at
// p, p + 1, ...; with S the lane count of a voice-interleaved layout, the
// sums of that many voices' runs.
template <class Set, class Lanes, int S = 1>
QVN_INLINE Lanes halfbandSum(const double* p) {
    constexpr int M = Set::kSize;
    Lanes sum{};
#pragma GCC unroll 16
    for (int i = 0; i < M; ++i) {
        sum += Set::kCoefs[i] *
               (loadLanes<Lanes>(p + (M - 1 - i) * S) + loadLanes<Lanes>(p + (M + i) * S));
    }
    return sum;
}

// halfbandSum of each of the W voices of a voice-interleaved run, in the
// W / (lanes of V) vectors of `sum`, advanced side by side tap by tap.
template <class Set, class V, int W>
QVN_INLINE void halfbandLaneSums(const double* run, V* sum) {
    constexpr int M = Set::kSize;
    constexpr int kLanes = sizeof(V) / sizeof(double);
    constexpr int K = W / kLanes;
    for (int k = 0; k < K; ++k) sum[k] = V{};
#pragma GCC unroll 16
    for (int i = 0; i < M; ++i) {
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
            sum[k] += Set::kCoefs[i] * (loadLanes<V>(run + (M - 1 - i) * W + k * kLanes) +
                                        loadLanes<V>(run + (M + i) * W + k * kLanes));
        }
    }
}

}  // namespace qvn_dsp
