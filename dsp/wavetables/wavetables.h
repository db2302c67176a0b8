#pragma once
// The wavetable data: 4 banks x 8 frames x 8 mips x 256 int16 samples. Each
// row holds one cycle; sample v stands for v / 32767. The row of bank b,
// frame f, mip m starts at ((b x 8 + f) x 8 + m) x 256.
//
// Built from the partial lists of partials.h on first use (a few
// milliseconds), so a program that never plays a wavetable never pays for it.
// Every row is a sum of sine-phase partials:
//  1. sigma(k, H) = sin(x) / x with x = pi k / (H + 1) (Lanczos factor);
//  2. w0(n) = sum over k of sigma(k, 127) a_k sin(2 pi k n / 256);
//  3. frame scale s = min((1/sqrt 3) / rms(w0), 0.96 / peak(w0)): the RMS of a
//     full-scale saw unless the peak would pass 0.96; one s for all mips;
//  4. mip m, H = kMipMaxHarm[m]: wm(n) = s x sum over k <= H of
//     g(k) a_k sin(2 pi k n / 256), g = sigma(k, H) for H >= 7, else 1;
//  5. a row whose peak exceeds 0.995 is scaled to peak 0.995;
//  6. stored: wm x 32767 rounded half away from zero.
// Sums run over ascending k, skip zero amplitudes and read the sine from a
// 256-entry table, so the data is the same bit for bit on every compiler.
#include <cmath>
#include <cstdint>

#include "dsp/wavetables/partials.h"

namespace qvn::wavetables {

constexpr int kBanks = 4;
constexpr int kFrames = 8;
constexpr int kMips = 8;
constexpr int kRowLength = 256;
constexpr int kSize = kBanks * kFrames * kMips * kRowLength;

// Highest harmonic present in each mip.
inline constexpr int32_t kMipMaxHarm[kMips] = {127, 63, 31, 15, 7, 5, 3, 1};

// Value of one stored step: 1 / 32767.
constexpr double kSampleScale = 3.051850947599719e-05;

// The table; all zero until data() has run once.
inline int16_t kData[kSize];

inline int rowStart(int bank, int frame, int mip) {
    return ((bank * kFrames + frame) * kMips + mip) * kRowLength;
}

namespace detail {

inline double sigma(int k, int h) {
    const double x = (3.141592653589793 * (double)k) / (double)(h + 1);
    return std::sin(x) / x;
}

// One cycle of sum over k <= h of (factor(k) x a_k) x sin(2 pi k n / 256).
template <typename Factor>
void partialSum(const Partials& p, int h, const double* sine, Factor factor, double* out) {
    for (int n = 0; n < kRowLength; ++n) {
        double sum = 0.0;
        for (int k = 1; k <= h; ++k) {
            if (p.a[k] == 0.0) continue;
            sum += (factor(k) * p.a[k]) * sine[(k * n) % kRowLength];
        }
        out[n] = sum;
    }
}

inline double peakOf(const double* w) {
    double peak = 0.0;
    for (int n = 0; n < kRowLength; ++n) peak = std::fabs(w[n]) > peak ? std::fabs(w[n]) : peak;
    return peak;
}

// Writes the eight mips of one frame from its partial list.
inline void buildFrame(const Partials& p, const double* sine, int16_t* rows) {
    double sigmaFull[kMaxPartial + 1];
    for (int k = 1; k <= kMaxPartial; ++k) sigmaFull[k] = sigma(k, kMaxPartial);

    double w[kRowLength];
    partialSum(
        p, kMaxPartial, sine, [&](int k) { return sigmaFull[k]; }, w);
    double squares = 0.0;
    for (int n = 0; n < kRowLength; ++n) squares += w[n] * w[n];
    const double rms = std::sqrt(squares / 256.0);
    const double toSawRms = (1.0 / std::sqrt(3.0)) / rms;
    const double toPeak = 0.96 / peakOf(w);
    const double s = toSawRms < toPeak ? toSawRms : toPeak;

    for (int m = 0; m < kMips; ++m) {
        const int h = kMipMaxHarm[m];
        if (h >= 7) {
            double g[kMaxPartial + 1];
            for (int k = 1; k <= h; ++k) g[k] = sigma(k, h);
            partialSum(
                p, h, sine, [&](int k) { return g[k]; }, w);
        } else {
            partialSum(
                p, h, sine, [](int) { return 1.0; }, w);
        }
        for (int n = 0; n < kRowLength; ++n) w[n] = s * w[n];
        const double peak = peakOf(w);
        if (peak > 0.995) {
            for (int n = 0; n < kRowLength; ++n) w[n] = w[n] * (0.995 / peak);
        }
        for (int n = 0; n < kRowLength; ++n) {
            rows[m * kRowLength + n] = (int16_t)std::round(w[n] * 32767.0);
        }
    }
}

inline void buildAll(int16_t* out) {
    double sine[kRowLength];
    for (int i = 0; i < kRowLength; ++i) sine[i] = std::sin((6.283185307179586 * i) / 256.0);
    for (int b = 0; b < kBanks; ++b) {
        for (int f = 0; f < kFrames; ++f) {
            buildFrame(framePartials(b, f), sine, out + rowStart(b, f, 0));
        }
    }
}

}  // namespace detail

// The table, built on the first call.
inline const int16_t* data() {
    static const bool built = (detail::buildAll(kData), true);
    (void)built;
    return kData;
}

}  // namespace qvn::wavetables
