#pragma once
// The wavetable data: 4 banks x 8 frames x 8 mips x 256 int16 samples. Each
// row holds one cycle; sample v stands for v / 32767. The row of bank b,
// frame f, mip m starts at ((b x 8 + f) x 8 + m) x 256.
//
// The table is generated, not typed: wavetables.cpp builds it from the
// partial lists of partials.h on the first call of data() (a few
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
#include <cstdint>

namespace qvn_dsp::wavetables {

constexpr int kBanks = 4;
constexpr int kFrames = 8;
constexpr int kMips = 8;
constexpr int kRowLength = 256;
constexpr int kSize = kBanks * kFrames * kMips * kRowLength;

// Highest harmonic present in each mip.
inline constexpr int32_t kMipMaxHarm[kMips] = {127, 63, 31, 15, 7, 5, 3, 1};

// Value of one stored step: 1 / 32767.
constexpr double kSampleScale = 3.051850947599719e-05;

inline int rowStart(int bank, int frame, int mip) {
    return ((bank * kFrames + frame) * kMips + mip) * kRowLength;
}

// The table, built once on the first call (thread-safe); never changes after.
const int16_t* data();

}  // namespace qvn_dsp::wavetables
