/*
 * Builds the wavetable data once, on demand. buildAll fills a 256-entry sine table, then
 * buildFrame turns each bank and frame's partial list into eight band-limited rows, and data()
 * keeps the result in a function-local static Table. buildFrame takes one level scale from the
 * full 127-harmonic sum and applies it to every mip, so all mips of a frame keep the same level
 * relation. partialSum shares the sine table among all rows and reads it at index (k x n) mod 256.
 */
#include "dsp/wavetables/wavetables.h"

#include <cmath>

#include "dsp/math.h"
#include "dsp/numeric.h"
#include "dsp/wavetables/partials.h"

namespace qvn_dsp::wavetables {

namespace {

double sigma(int k, int h) {
    const double x = (kPi * (double)k) / (double)(h + 1);
    return math::sin(x) / x;
}

// One cycle of sum over k <= h of (factor(k) x a_k) x sin(2 pi k n / 256).
template <typename Factor>
void partialSum(const Partials& p, int h, const double* sine, Factor factor, double* out) {
    for (int n = 0; n < kRowLength; ++n) {
        double sum = 0.0;
        for (int k = 1; k <= h; ++k) {
            if (p.a[k] == 0.0) continue;
            // sin(2 pi k n / 256) repeats every 256 steps, so (k x n) mod 256 picks the exact
            // table entry; k x n is at most 127 x 255 and fits easily in int.
            sum += (factor(k) * p.a[k]) * sine[(k * n) % kRowLength];
        }
        out[n] = sum;
    }
}

double peakOf(const double* w) {
    double peak = 0.0;
    for (int n = 0; n < kRowLength; ++n) peak = std::fabs(w[n]) > peak ? std::fabs(w[n]) : peak;
    return peak;
}

// Writes the eight mips of one frame from its partial list.
void buildFrame(const Partials& p, const double* sine, int16_t* rows) {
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
    // A full-scale saw has RMS 1/sqrt 3 ≈ 0.577. Example: w0 with RMS 0.4 and peak 0.9 gives
    // toSawRms ≈ 1.443 and toPeak ≈ 1.067, so s ≈ 1.067 and the peak lands at 0.96.
    const double s = toSawRms < toPeak ? toSawRms : toPeak;

    for (int m = 0; m < kMips; ++m) {
        const int h = kMipMaxHarm[m];
        // From 7 harmonics up, each mip gets its own Lanczos factors for its own top harmonic h;
        // below that, partials are summed unweighted.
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
        // A mip's own sum may peak above the full sum's 0.96 once partials are dropped or weighted
        // differently; only such rows are scaled down, while the rest keep s alone.
        if (peak > 0.995) {
            for (int n = 0; n < kRowLength; ++n) w[n] = w[n] * (0.995 / peak);
        }
        for (int n = 0; n < kRowLength; ++n) {
            // With every sample at most 0.995 in size, the rounded value stays within int16 range.
            rows[m * kRowLength + n] = (int16_t)std::round(w[n] * 32767.0);
        }
    }
}

void buildAll(int16_t* out) {
    double sine[kRowLength];
    for (int i = 0; i < kRowLength; ++i) sine[i] = math::sin((kTwoPi * i) / 256.0);
    for (int b = 0; b < kBanks; ++b) {
        for (int f = 0; f < kFrames; ++f) {
            // rowStart(b, f, 0) is the frame's first mip row; buildFrame writes all eight
            // 256-sample rows from there.
            buildFrame(framePartials(b, f), sine, out + rowStart(b, f, 0));
        }
    }
}

struct Table {
    int16_t samples[kSize];
};

Table build() {
    Table t;
    buildAll(t.samples);
    return t;
}

}  // namespace

const int16_t* data() {
    // The function-local static is built on the first call, its initialisation made thread-safe by
    // the language, and returned unchanged on every later call.
    static const Table table = build();
    return table.samples;
}

}  // namespace qvn_dsp::wavetables
