#pragma once
// Design data of the wavetables: the signed partial amplitudes a_k (k = 1 to
// 127) of each frame. Levels are relative; the table builder normalises each
// frame. Only +, -, x, / and sqrt and the engine's own pow on plain values are used, so the
// lists are the same on every compiler and machine.
#include <cmath>

#include "dsp/math.h"

namespace qvn_dsp::wavetables {

constexpr int kMaxPartial = 127;

// A frame's partial amplitudes, indexed by harmonic number; entry 0 unused.
struct Partials {
    double a[kMaxPartial + 1];
};

namespace detail {

// A resonance of height `height` at partial `centre`, half width `width`
// (Lorentzian): smooth, always positive and dense.
inline double resonance(int k, double centre, double height, double width) {
    const double x = ((double)k - centre) / width;
    return height / (1.0 + x * x);
}

// Bank 0, basic shapes and saw variants:
//  0 sine: a_1 = 1.
//  1 triangle-like: odd k: +-1/k^2, sign + for k = 1 mod 4 and - for k = 3 mod 4;
//    even k: 0.1/k^2 (faint, gives it a slight edge).
//  2 square-like: odd k: 1/k.
//  3 saw: every k: 1/k.
//  4 saw with partials 6 and 7 raised: (1/k) x m, m = 2.8 at k = 6, 7 and 1.9
//    at k = 5, 8, else 1.
//  5 saw with a strong peak: (1/k) x m, m = 9 at k = 10, 11, 4.2 at k = 9, 12,
//    1.8 at k = 8, 13, else 1.
//  6 saw with swinging levels: (1/k) x m, the sign of m flipping after every
//    sixth partial (k = 1..6 positive, 7..12 negative, ...), its size running
//    1, 1.5, 2, 2, 1.5, 1 across each group of six.
//  7 saw-like with strong evens: odd k: 1/k; even k: (16/9)/k.
inline void bank0(int frame, double* a) {
    static const double kSwing[6] = {1.0, 1.5, 2.0, 2.0, 1.5, 1.0};
    for (int k = 1; k <= kMaxPartial; ++k) {
        const double saw = 1.0 / (double)k;
        const bool odd = (k % 2) == 1;
        switch (frame) {
            case 0:
                a[k] = k == 1 ? 1.0 : 0.0;
                break;
            case 1:
                if (odd) {
                    a[k] = ((k % 4) == 1 ? 1.0 : -1.0) / ((double)k * (double)k);
                } else {
                    a[k] = 0.1 / ((double)k * (double)k);
                }
                break;
            case 2:
                a[k] = odd ? saw : 0.0;
                break;
            case 3:
                a[k] = saw;
                break;
            case 4:
                a[k] = saw * (k == 6 || k == 7 ? 2.8 : (k == 5 || k == 8 ? 1.9 : 1.0));
                break;
            case 5:
                a[k] = saw * (k == 10 || k == 11  ? 9.0
                              : k == 9 || k == 12 ? 4.2
                              : k == 8 || k == 13 ? 1.8
                                                  : 1.0);
                break;
            case 6:
                a[k] = saw * ((((k - 1) / 6) % 2 == 0 ? 1.0 : -1.0) * kSwing[(k - 1) % 6]);
                break;
            default:
                a[k] = odd ? saw : (16.0 / 9.0) * saw;
                break;
        }
    }
}

// Bank 1, vowel-like: a soft 0.5/k bed under two resonances (three in frame
// 7), every partial positive. Per frame (centre, height, half width):
//  0 (2, 1, 1.0)  (13, 0.45, 1.6)
//  1 (3, 1, 1.1)  (15, 0.40, 1.7)
//  2 (4, 1, 1.2)  (16, 0.45, 1.8)
//  3 (5, 1, 1.3)  (17, 0.50, 1.9)
//  4 (3, 1, 1.1)  (11, 0.55, 1.5)
//  5 (2, 1, 1.0)  (14, 0.50, 1.7)
//  6 (9, 1, 1.4)  (17, 0.60, 1.9)
//  7 (5, 1, 1.3)  (14, 0.50, 1.7)  (23, 0.30, 2.2)
inline void bank1(int frame, double* a) {
    static const double kFormants[8][3][3] = {
        {{2, 1.0, 1.0}, {13, 0.45, 1.6}, {0, 0.0, 1.0}},
        {{3, 1.0, 1.1}, {15, 0.40, 1.7}, {0, 0.0, 1.0}},
        {{4, 1.0, 1.2}, {16, 0.45, 1.8}, {0, 0.0, 1.0}},
        {{5, 1.0, 1.3}, {17, 0.50, 1.9}, {0, 0.0, 1.0}},
        {{3, 1.0, 1.1}, {11, 0.55, 1.5}, {0, 0.0, 1.0}},
        {{2, 1.0, 1.0}, {14, 0.50, 1.7}, {0, 0.0, 1.0}},
        {{9, 1.0, 1.4}, {17, 0.60, 1.9}, {0, 0.0, 1.0}},
        {{5, 1.0, 1.3}, {14, 0.50, 1.7}, {23, 0.30, 2.2}},
    };
    const int count = frame == 7 ? 3 : 2;
    for (int k = 1; k <= kMaxPartial; ++k) {
        double v = 0.5 / (double)k;
        for (int j = 0; j < count; ++j) {
            const double* f = kFormants[frame][j];
            v = v + resonance(k, f[0], f[1], f[2]);
        }
        a[k] = v;
    }
}

// Bank 2, organ-like sparse sets. Frames 0 to 4 and 6 are the classic
// registrations; the two denser ones:
//  5 k: 1, 2, 3, 4, 5, 6, 8, 10, 12, 16 with
//       1, 0.7, 0.5, 0.45, 0.3, 0.35, 0.28, 0.2, 0.18, 0.12;
//  7 k in {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 16, 20, 24, 32, 40, 48}: 1/sqrt(k).
inline void bank2(int frame, double* a) {
    struct Entry {
        int k;
        double amp;
    };
    static const Entry k0[] = {{1, 1.0}, {2, 0.65}, {3, 0.35}, {4, 0.2}};
    static const Entry k1[] = {{1, 1.0},  {2, 0.8}, {3, 0.6},  {4, 0.5},
                               {6, 0.35}, {8, 0.3}, {12, 0.18}};
    static const Entry k2[] = {{1, 1.0},  {2, 0.32},  {3, 0.18}, {5, 0.12},
                               {7, 0.22}, {11, 0.14}, {14, 0.16}};
    static const Entry k3[] = {{1, 1.0}, {2, 0.4},  {3, 0.55}, {5, 0.38},
                               {7, 0.3}, {9, 0.22}, {13, 0.2}, {17, 0.14}};
    static const Entry k4[] = {{1, 0.85},  {2, 0.25}, {4, 0.65},  {7, 0.5},
                               {10, 0.38}, {13, 0.3}, {19, 0.22}, {25, 0.15}};
    static const Entry k5[] = {{1, 1.0},  {2, 0.7},  {3, 0.5},  {4, 0.45},  {5, 0.3},
                               {6, 0.35}, {8, 0.28}, {10, 0.2}, {12, 0.18}, {16, 0.12}};
    static const int k6[] = {1, 2, 3, 4, 6, 8, 9, 12, 16, 18, 24, 32};
    static const int k7[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 16, 20, 24, 32, 40, 48};
    static const Entry* const kSets[6] = {k0, k1, k2, k3, k4, k5};
    static const int kSizes[6] = {4, 7, 7, 8, 8, 10};

    for (int k = 0; k <= kMaxPartial; ++k) a[k] = 0.0;
    if (frame == 6) {
        for (int k : k6) a[k] = math::pow((double)k, -0.58);
    } else if (frame == 7) {
        for (int k : k7) a[k] = 1.0 / std::sqrt((double)k);
    } else {
        for (int i = 0; i < kSizes[frame]; ++i) a[kSets[frame][i].k] = kSets[frame][i].amp;
    }
}

// Bank 3, spectra that widen with the frame: partials 1 to N under a
// resonance of half width W centred on the strongest partial P, every partial
// k with k mod 3 = 2 (2, 5, 8, ...) negated, and 0.3 added to the fundamental
// so the pitch stays clear when the energy sits high:
//  frame  0    1    2    3    4    5    6    7
//  N      4    6    8    11   13   15   18   20
//  P      1    2    4    5    7    9    11   13
//  W      1.2  1.6  2.0  2.6  3.0  3.4  4.0  4.5
inline void bank3(int frame, double* a) {
    static const int kCount[8] = {4, 6, 8, 11, 13, 15, 18, 20};
    static const int kPeak[8] = {1, 2, 4, 5, 7, 9, 11, 13};
    static const double kWidth[8] = {1.2, 1.6, 2.0, 2.6, 3.0, 3.4, 4.0, 4.5};
    for (int k = 0; k <= kMaxPartial; ++k) a[k] = 0.0;
    for (int k = 1; k <= kCount[frame]; ++k) {
        const double v = resonance(k, (double)kPeak[frame], 1.0, kWidth[frame]);
        a[k] = (k % 3) == 2 ? -v : v;
    }
    a[1] = a[1] + 0.3;
}

}  // namespace detail

// Partial list of one frame (bank 0 to 3, frame 0 to 7).
inline Partials framePartials(int bank, int frame) {
    Partials p;
    p.a[0] = 0.0;
    switch (bank) {
        case 0:
            detail::bank0(frame, p.a);
            break;
        case 1:
            detail::bank1(frame, p.a);
            break;
        case 2:
            detail::bank2(frame, p.a);
            break;
        default:
            detail::bank3(frame, p.a);
            break;
    }
    return p;
}

}  // namespace qvn_dsp::wavetables
