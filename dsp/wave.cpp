#include "dsp/wave.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/lanes.h"
#include "dsp/math.h"
#include "dsp/numeric.h"
#include "dsp/simd_dispatch.h"
#include "dsp/wavetables/wavetables.h"
#include "dsp/xorshift.h"

namespace qvn_dsp {

namespace {

// The unison voices' pan law is cos and sin of the pan angle; sqrt(2), the
// nearest double, brings a centred voice back to unit level.
constexpr double kSqrt2 = 1.4142135623730951;
// Detune at or below this plays the centre voice alone.
constexpr double kUnisonMinDetune = 0.000001;

// The four rows one lookup reads, in the lanes of readRows: frame A and
// frame B at mip A, then frame A and frame B at mip B.
struct Lookup {
    const int16_t* rows[4];
    bool crossMip;     // mip A and mip B differ: crossfade by mipFrac
    double mipFrac;    //
    double frameFrac;  // above 0: crossfade towards frame B
};

Lookup lookupFor(int bank, int frameA, int frameB, double frameFrac, int mipA, int mipB,
                 double mipFrac) {
    using wavetables::kRowLength;
    const int16_t* table = wavetables::data();
    const int16_t* rowsA = table + wavetables::rowStart(bank, frameA, 0);
    const int16_t* rowsB = table + wavetables::rowStart(bank, frameB, 0);
    return {{rowsA + mipA * kRowLength, rowsB + mipA * kRowLength, rowsA + mipB * kRowLength,
             rowsB + mipB * kRowLength},
            mipA != mipB,
            mipFrac,
            frameFrac};
}

// Samples j - 1 to j + 2 of a row (wrapping), widened to int32.
QVN_INLINE Int4 rowSamples(const int16_t* row, int j) {
    if (j >= 1 && j <= wavetables::kRowLength - 3) return loadShorts(row + j - 1);
    const int16_t wrapped[4] = {row[(j - 1) & 255], row[j], row[(j + 1) & 255], row[(j + 2) & 255]};
    return loadShorts(wrapped);
}

// Catmull-Rom reads of the four rows at integer index j plus fraction t,
// the rows side by side in the lanes of Quad.
template <class Quad>
QVN_INLINE Quad readRows(const Lookup& look, int j, double t) {
    const Int4 r0 = rowSamples(look.rows[0], j), r1 = rowSamples(look.rows[1], j);
    const Int4 r2 = rowSamples(look.rows[2], j), r3 = rowSamples(look.rows[3], j);
    // Transposed: one vector per tap, one lane per row.
    const Int4 a = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const Int4 b = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const Int4 c = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Int4 d = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    const Quad sm1 = toDoubles<Quad>(__builtin_shufflevector(a, b, 0, 1, 4, 5));
    const Quad s0 = toDoubles<Quad>(__builtin_shufflevector(a, b, 2, 3, 6, 7));
    const Quad s1 = toDoubles<Quad>(__builtin_shufflevector(c, d, 0, 1, 4, 5));
    const Quad s2 = toDoubles<Quad>(__builtin_shufflevector(c, d, 2, 3, 6, 7));
    const Quad c1 = 0.5 * (s1 - sm1);
    const Quad c2 = ((sm1 - 2.5 * s0) + 2.0 * s1) - 0.5 * s2;
    const Quad c3 = 0.5 * (s2 - sm1) + 1.5 * (s0 - s1);
    const Quad tq = splatLanes<Quad>(t);
    return (((c3 * tq + c2) * tq + c1) * tq + s0) * wavetables::kSampleScale;
}

// One lookup at the bent phase: frame A crossfaded between the two mips,
// then towards frame B crossfaded the same way.
template <class Quad>
QVN_INLINE double readLookup(const Lookup& look, int j, double t) {
    const Quad rows = readRows<Quad>(look, j, t);
    Double2 y = lowPair(rows);
    if (look.crossMip) y = y + (highPair(rows) - y) * look.mipFrac;
    double v = y[0];
    if (look.frameFrac > 0.0) v = v + (y[1] - v) * look.frameFrac;
    return v;
}

double readLookupSelected(const Lookup& look, int j, double t);

double readLookupBaseline(const Lookup& look, int j, double t) {
    return readLookup<Double2x2>(look, j, t);
}

#if QVN_AVX2_KERNELS
QVN_TARGET_AVX2 double readLookupAvx2(const Lookup& look, int j, double t) {
    return readLookup<Double4>(look, j, t);
}
#endif

double readLookupSelected(const Lookup& look, int j, double t) {
#if QVN_AVX2_KERNELS
    if (useAvx2()) return readLookupAvx2(look, j, t);
#endif
    return readLookupBaseline(look, j, t);
}

}  // namespace

void Wave::prepare(double rate) {
    *this = Wave{};
    sampleRate = rate;
    clear();
}

void Wave::reseed(uint32_t s) {
    seed = s;
    clear();
}

void Wave::clear() {
    // The seed is used as it is: a zero seed gives zero start phases.
    uint32_t r = seed;
    for (int i = 0; i < 5; ++i) {
        if (i == 0 && seed == 1) {
            phases[0] = 0.0;
        } else {
            r = xorshift32(r);
            phases[i] = (double)(r >> 8) * 0x1p-24;
        }
        drift[i].stepCos = math::cos((kTwoPi * kDriftHz[i]) / sampleRate);
        drift[i].stepSin = math::sin((kTwoPi * kDriftHz[i]) / sampleRate);
        r = xorshift32(r);
        const double angle = (kTwoPi * (double)(r >> 8)) * 0x1p-24;
        drift[i].re = math::cos(angle);
        drift[i].im = math::sin(angle);
    }
    tickCount = 0;
    gainsReady = false;
    gainsDetune = 0.0;
    gainsSpread = 0.0;
    for (int i = 0; i < 5; ++i) {
        gainL[i] = 0.0;
        gainR[i] = 0.0;
    }
}

Wave::MipChoice Wave::chooseMips(double fe, double rate) {
    using wavetables::kMipMaxHarm;
    if (fe <= 1.0) return {0, 0, 0.0};
    // Harmonics of the row that fit below 0.42 x rate.
    const double n = (0.42 * rate) / fe;
    if (n >= 127.0) return {0, 0, 0.0};
    if (n <= 1.0) return {7, 7, 0.0};
    int i = 0;
    while (i < 6 && !(kMipMaxHarm[i] >= n && n >= kMipMaxHarm[i + 1])) ++i;
    const double hi = kMipMaxHarm[i];
    const double lo = kMipMaxHarm[i + 1];
    return {i, i + 1, std::clamp(math::log2(hi / n) / math::log2(hi / lo), 0.0, 1.0)};
}

double Wave::evalVoice(int voice, double freq, int bank, int frameA, int frameB, double frameFrac,
                       int mipA, int mipB, double mipFrac, double warp) {
    const double inc = std::clamp(freq / sampleRate, 0.0, 0.48);
    const double phi = phases[voice];
    // Phase distortion: the phase runs faster over one half of the cycle and
    // slower over the other, spreading the spectrum.
    double bent = phi;
    if (warp != 0.0) {
        bent = phi + (warp / kTwoPi) * math::sin(kTwoPi * phi);
        bent = bent - std::floor(bent);
    }
    const double pos = 256.0 * bent;
    const double whole = std::floor(pos);
    // A NaN phase (only from a corrupted state) reads index 0; its NaN result
    // then clears the oscillator.
    const int j = std::isnan(whole) ? 0 : (int)whole & 255;
    const double t = pos - whole;

    const Lookup look = lookupFor(bank, frameA, frameB, frameFrac, mipA, mipB, mipFrac);
    const double y = readLookupSelected(look, j, t);
    const double next = phi + inc;
    phases[voice] = next - std::floor(next);
    return y;
}

void Wave::tick(float freq, float bank, float shape, float warp, float detune, float spread,
                float& left, float& right) {
    process(&freq, 1, bank, shape, warp, detune, spread, &left, &right);
}

namespace {

// Lanes for the five unison voices (the rest pad with zeros).
constexpr int kVoiceLanes = 8;
// Most samples one pass of the unison kernel takes.
constexpr int kPass = 32;

// A block's arguments, conditioned once, for the unison kernel.
struct UnisonSetup {
    int bank, frameA;
    double frameFrac;
    double warp, warpScale;  // warp, and warp / 2 pi
    double bandwidth;        // mip frequency factor of the warp
    double a, dd;            // drift depth and detune spread
};

// The frequency a sample plays: a non-finite one as 440 Hz, the rest
// clamped to [0, 0.48 x rate].
double playedFrequency(float freq, double rate) {
    double f = freq;
    if (!std::isfinite(f)) {
        f = 440.0;
    } else if (f < 0.0) {
        f = 0.0;
    } else if (f > 0.48 * rate) {
        f = 0.48 * rate;
    }
    return f;
}

// Keeps the drift phasors on the unit circle against rounding growth.
void renormalise(double* re, double* im) {
    for (int k = 0; k < 5; ++k) {
        const double len = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        if (len == 0.0) {
            re[k] = 1.0;
            im[k] = 0.0;
        } else {
            re[k] = re[k] / len;
            im[k] = im[k] / len;
        }
    }
}

// Counts a sample; true when the drift phasors are due for renormalising,
// every 64th sample. The unsigned step wraps instead of overflowing; 2^32
// is a multiple of 64, so the cadence survives the wrap.
QVN_INLINE bool countSample(int32_t& count) {
    count = (int32_t)((uint32_t)count + 1u);
    return count % 64 == 0;
}

// The unison voices' drift phasors and phases in lanes, voice k in lane k.
struct UnisonLanes {
    alignas(32) double re[kVoiceLanes] = {}, im[kVoiceLanes] = {};
    alignas(32) double stepCos[kVoiceLanes] = {}, stepSin[kVoiceLanes] = {};
    alignas(32) double phase[kVoiceLanes] = {}, offset[kVoiceLanes] = {};
    int32_t count = 0;

    explicit UnisonLanes(const Wave& w) {
        for (int k = 0; k < 5; ++k) {
            re[k] = w.drift[k].re;
            im[k] = w.drift[k].im;
            stepCos[k] = w.drift[k].stepCos;
            stepSin[k] = w.drift[k].stepSin;
            phase[k] = w.phases[k];
            offset[k] = Wave::kDetuneOff[k];
        }
        count = w.tickCount;
    }

    void store(Wave& w) const {
        for (int k = 0; k < 5; ++k) {
            w.drift[k].re = re[k];
            w.drift[k].im = im[k];
            w.phases[k] = phase[k];
        }
        w.tickCount = count;
    }

    // One sample at frequency f: the drift rotation and each voice's
    // frequency and phase step, a detune offset plus a drift of at most
    // 0.12 % (about 2 cents).
    template <class V>
    QVN_INLINE void step(const UnisonSetup& u, double f, double rate) {
        constexpr int L = sizeof(V) / sizeof(double);
        constexpr int G = (5 + L - 1) / L;  // vectors that cover the five voices
        for (int g = 0; g < G; ++g) {
            const V r = loadLanes<V>(re + g * L), m = loadLanes<V>(im + g * L);
            const V c = loadLanes<V>(stepCos + g * L), s = loadLanes<V>(stepSin + g * L);
            const V nextRe = r * c - m * s;
            const V nextIm = r * s + m * c;
            std::memcpy(re + g * L, &nextRe, sizeof nextRe);
            std::memcpy(im + g * L, &nextIm, sizeof nextIm);
            const V fi = (((loadLanes<V>(offset + g * L) * u.dd) + 1.0) + (m * 0.0012) * u.a) * f;
            const V stepped = loadLanes<V>(phase + g * L) + clampLanes(fi / rate, 0.0, 0.48);
            const V wrapped = stepped - floorLanes(stepped);
            std::memcpy(phase + g * L, &wrapped, sizeof wrapped);
        }
    }
};

// sin(2 pi phi) of the five voices' phases of n samples, in lanes of V
// over all 5 n values at once.
template <class V>
QVN_INLINE void warpSines(const double (*phis)[kVoiceLanes], int n, double (*sines)[kVoiceLanes]) {
    double flat[5 * kPass];
    for (int i = 0; i < n; ++i) std::memcpy(flat + 5 * i, phis[i], 5 * sizeof(double));
    mapLanes<V>(flat, 5 * n, flat, SinOfTurns{});
    for (int i = 0; i < n; ++i) std::memcpy(sines[i], flat + 5 * i, 5 * sizeof(double));
}

// The table index (whole part) and fraction of each voice's bent phase for
// one sample: phase distortion runs the phase faster over one half of the
// cycle and slower over the other, spreading the spectrum.
template <class V>
QVN_INLINE void tablePositions(const UnisonSetup& u, const double* phis, const double* sines,
                               double* whole, double* frac) {
    constexpr int L = sizeof(V) / sizeof(double);
    constexpr int G = (5 + L - 1) / L;
    for (int g = 0; g < G; ++g) {
        const V phi = loadLanes<V>(phis + g * L);
        V bent = phi;
        if (u.warp != 0.0) {
            bent = phi + u.warpScale * loadLanes<V>(sines + g * L);
            bent = bent - floorLanes(bent);
        }
        const V pos = 256.0 * bent;
        const V wh = floorLanes(pos);
        const V t = pos - wh;
        std::memcpy(whole + g * L, &wh, sizeof wh);
        std::memcpy(frac + g * L, &t, sizeof t);
    }
}

// The rows a frequency reads, kept while the frequency (mostly the block's
// own) holds.
struct MipCache {
    Lookup look{};
    double fe = 0.0;
    bool have = false;

    const Lookup& at(const UnisonSetup& u, double played, double rate) {
        const double f = u.bandwidth * played;
        if (!have || !(f == fe)) {
            const Wave::MipChoice mip = Wave::chooseMips(f, rate);
            look = lookupFor(u.bank, u.frameA, u.frameA + 1, u.frameFrac, mip.mipA, mip.mipB,
                             mip.mipFrac);
            fe = f;
            have = true;
        }
        return look;
    }
};

// The five voices' reads of one sample panned and summed in voice order.
template <class Quad>
QVN_INLINE void sumVoices(const Wave& w, const Lookup& look, const double* whole,
                          const double* frac, double& sumL, double& sumR) {
    sumL = 0.0;
    sumR = 0.0;
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
        // A NaN phase (only from a corrupted state) reads index 0; its NaN
        // result then clears the oscillator.
        const int j = std::isnan(whole[k]) ? 0 : (int)whole[k] & 255;
        const double y = readLookup<Quad>(look, j, frac[k]);
        sumL += (w.gainL[k] * y) * kSqrt2;
        sumR += (w.gainR[k] * y) * kSqrt2;
    }
}

// n samples of the five-voice unison: the voices' drift, frequency, phase,
// warp and table index side by side in lanes of V, the warp's sines in
// lanes of V over a pass of samples, each voice's four row reads side by
// side in lanes of Quad, the stereo sums scalar and in voice order.
// Returns how many samples came out finite before the first that did not
// (n when all did); the record is written back only then.
template <class V, class Quad>
QVN_INLINE int unisonRun(Wave& w, const UnisonSetup& u, const float* freq, int n, float* left,
                         float* right) {
    UnisonLanes lanes(w);
    MipCache mips;
    // Up to kPass samples at a time in three passes: drift, frequencies and
    // phases (which never depend on the waveform); the warp's sines; then
    // warp, lookups and sums.
    for (int start = 0; start < n; start += kPass) {
        const int len = n - start < kPass ? n - start : kPass;
        double played[kPass];
        alignas(32) double phis[kPass][kVoiceLanes];  // each sample's phases before its step
        for (int i = 0; i < len; ++i) {
            played[i] = playedFrequency(freq[start + i], w.sampleRate);
            if (countSample(lanes.count)) renormalise(lanes.re, lanes.im);
            std::memcpy(phis[i], lanes.phase, sizeof lanes.phase);
            lanes.step<V>(u, played[i], w.sampleRate);
        }
        alignas(32) double sines[kPass][kVoiceLanes] = {};
        if (u.warp != 0.0) warpSines<V>(phis, len, sines);
        for (int i = 0; i < len; ++i) {
            const Lookup& look = mips.at(u, played[i], w.sampleRate);
            alignas(32) double whole[kVoiceLanes], frac[kVoiceLanes];
            tablePositions<V>(u, phis[i], sines[i], whole, frac);
            double sumL, sumR;
            sumVoices<Quad>(w, look, whole, frac, sumL, sumR);
            if (!(std::isfinite(sumL) && std::isfinite(sumR))) return start + i;
            left[start + i] = (float)sumL;
            right[start + i] = (float)sumR;
        }
    }
    lanes.store(w);
    return n;
}

int unisonBaseline(Wave& w, const UnisonSetup& u, const float* freq, int n, float* left,
                   float* right) {
    return unisonRun<Double2, Double2x2>(w, u, freq, n, left, right);
}

#if QVN_AVX2_KERNELS
QVN_TARGET_AVX2 int unisonAvx2(Wave& w, const UnisonSetup& u, const float* freq, int n, float* left,
                               float* right) {
    return unisonRun<Double4, Double4>(w, u, freq, n, left, right);
}
#endif

int unisonSelected(Wave& w, const UnisonSetup& u, const float* freq, int n, float* left,
                   float* right) {
#if QVN_AVX2_KERNELS
    if (useAvx2()) return unisonAvx2(w, u, freq, n, left, right);
#endif
    return unisonBaseline(w, u, freq, n, left, right);
}

// n samples of the centre voice alone (no detune), mono; the drift phasors
// still turn their renormalisation cadence. Returns how many samples came
// out finite, as unisonRun().
int centreRun(Wave& w, int bank, int frameA, double frameFrac, double warp, double bandwidth,
              const float* freq, int n, float* left, float* right) {
    Wave::MipChoice mip = {0, 0, 0.0};
    double mipFe = 0.0;
    bool haveMip = false;
    for (int i = 0; i < n; ++i) {
        const double f = playedFrequency(freq[i], w.sampleRate);
        if (countSample(w.tickCount)) {
            double re[5], im[5];
            for (int k = 0; k < 5; ++k) {
                re[k] = w.drift[k].re;
                im[k] = w.drift[k].im;
            }
            renormalise(re, im);
            for (int k = 0; k < 5; ++k) {
                w.drift[k].re = re[k];
                w.drift[k].im = im[k];
            }
        }
        const double fe = bandwidth * f;
        if (!haveMip || !(fe == mipFe)) {
            mip = Wave::chooseMips(fe, w.sampleRate);
            mipFe = fe;
            haveMip = true;
        }
        const double y = w.evalVoice(0, f, bank, frameA, frameA + 1, frameFrac, mip.mipA, mip.mipB,
                                     mip.mipFrac, warp);
        if (!std::isfinite(y)) return i;
        left[i] = (float)y;
        right[i] = (float)y;
    }
    return n;
}

}  // namespace

void Wave::process(const float* freq, int n, float bank, float shape, float warp, float detune,
                   float spread, float* left, float* right) {
    const int b = modeIndex(bank, wavetables::kBanks);
    const double p = 7.0 * (std::isfinite(shape) ? std::clamp(double(shape), 0.0, 1.0) : 0.0);
    const int frameA = std::floor(p) > 6.0 ? 6 : (int)std::floor(p);
    const double frameFrac = p - frameA;
    const double w = std::isfinite(warp) ? 0.85 * std::clamp(double(warp), -1.0, 1.0) : 0.0;
    // A bent phase has a wider spectrum, so it needs a sparser mip.
    const double bandwidth = (1.0 + 2.4 * std::fabs(w)) + 1.2 * (w * w);
    const double d = std::isfinite(detune) ? std::clamp(double(detune), 0.0, 1.0) : 0.0;
    const double s = std::isfinite(spread) ? std::clamp(double(spread), 0.0, 1.0) : 0.7;
    const bool unison = !(d <= kUnisonMinDetune);
    if (unison) updateGains(d, s);

    // A sample whose result is not finite clears the oscillator, so a block
    // that meets one runs again from its start sample by sample.
    const Wave start = n > 1 ? *this : Wave{};
    int good;
    if (unison) {
        const UnisonSetup u = {b,
                               frameA,
                               frameFrac,
                               w,
                               w / kTwoPi,
                               bandwidth,
                               std::min(20.0 * d, 1.0),
                               0.0195 * (d * d) + 0.0022 * d};
        good = unisonSelected(*this, u, freq, n, left, right);
    } else {
        good = centreRun(*this, b, frameA, frameFrac, w, bandwidth, freq, n, left, right);
    }
    if (good == n) return;
    if (n == 1) {
        clear();
        left[0] = 0.0f;
        right[0] = 0.0f;
        return;
    }
    *this = start;
    for (int j = 0; j < n; ++j) {
        process(&freq[j], 1, bank, shape, warp, detune, spread, &left[j], &right[j]);
    }
}

void Wave::updateGains(double d, double s) {
    if (gainsReady && gainsDetune == d && gainsSpread == s) return;
    // Centre and side gains keep the summed power of the five voices at one.
    const double a = std::min(20.0 * d, 1.0);
    const double u = 0.58 * a;
    const double norm = std::sqrt(1.0 + 4.0 * (u * u));
    for (int i = 0; i < 5; ++i) {
        const double g = i == 0 ? 1.0 / norm : u / norm;
        const double theta = ((s * kPan[i] + 1.0) * kPi) / 4.0;
        gainL[i] = math::cos(theta) * g;
        gainR[i] = math::sin(theta) * g;
    }
    gainsReady = true;
    gainsDetune = d;
    gainsSpread = s;
}

}  // namespace qvn_dsp
