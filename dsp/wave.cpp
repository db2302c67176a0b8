#include "dsp/wave.h"

#include <algorithm>
#include <cmath>

#include "dsp/numeric.h"
#include "dsp/wavetables/wavetables.h"

namespace qvn {

namespace {

// The phase set-up shift step; unlike the voice generator it has no zero guard.
uint32_t xorshift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Catmull-Rom read of one row at integer index j plus fraction t.
double readRow(const int16_t* row, int j, double t) {
    const double sm1 = row[(j - 1) & 255];
    const double s0 = row[j];
    const double s1 = row[(j + 1) & 255];
    const double s2 = row[(j + 2) & 255];
    const double c1 = 0.5 * (s1 - sm1);
    const double c2 = ((sm1 - 2.5 * s0) + 2.0 * s1) - 0.5 * s2;
    const double c3 = 0.5 * (s2 - sm1) + 1.5 * (s0 - s1);
    return (((c3 * t + c2) * t + c1) * t + s0) * wavetables::kSampleScale;
}

// One frame at the bent phase, crossfaded between two mips.
double readFrame(const int16_t* frame, int mipA, int mipB, double mipFrac, int j, double t) {
    double y = readRow(frame + mipA * wavetables::kRowLength, j, t);
    if (mipA != mipB) y = y + (readRow(frame + mipB * wavetables::kRowLength, j, t) - y) * mipFrac;
    return y;
}

}  // namespace

void Wave::reseed() {
    uint32_t r = seed;
    for (int i = 0; i < 5; ++i) {
        if (i == 0 && seed == 1) {
            phases[0] = 0.0;
        } else {
            r = xorshift32(r);
            phases[i] = (double)(r >> 8) * 0x1p-24;
        }
        drift[i].stepCos = std::cos((kTwoPi * kDriftHz[i]) / sampleRate);
        drift[i].stepSin = std::sin((kTwoPi * kDriftHz[i]) / sampleRate);
        r = xorshift32(r);
        const double angle = (kTwoPi * (double)(r >> 8)) * 0x1p-24;
        drift[i].re = std::cos(angle);
        drift[i].im = std::sin(angle);
    }
    tickCount = 0;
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
    return {i, i + 1, clampTo(std::log2(hi / n) / std::log2(hi / lo), 0.0, 1.0)};
}

double Wave::evalVoice(int voice, double freq, int bank, int frameA, int frameB, double frameFrac,
                       int mipA, int mipB, double mipFrac, double warp) {
    const double inc = clampTo(freq / sampleRate, 0.0, 0.48);
    const double phi = phases[voice];
    // Phase distortion: the phase runs faster over one half of the cycle and
    // slower over the other, spreading the spectrum.
    double bent = phi;
    if (warp != 0.0) {
        bent = phi + (warp / kTwoPi) * std::sin(kTwoPi * phi);
        bent = bent - std::floor(bent);
    }
    const double pos = 256.0 * bent;
    const double whole = std::floor(pos);
    // A NaN phase (only from a corrupted state) reads index 0; its NaN result
    // then reseeds the oscillator.
    const int j = std::isnan(whole) ? 0 : (int)whole & 255;
    const double t = pos - whole;

    const int16_t* table = wavetables::data();
    const int16_t* rowsA = table + wavetables::rowStart(bank, frameA, 0);
    double y = readFrame(rowsA, mipA, mipB, mipFrac, j, t);
    if (frameFrac > 0.0) {
        const int16_t* rowsB = table + wavetables::rowStart(bank, frameB, 0);
        const double z = readFrame(rowsB, mipA, mipB, mipFrac, j, t);
        y = y + (z - y) * frameFrac;
    }
    const double next = phi + inc;
    phases[voice] = next - std::floor(next);
    return y;
}

void Wave::tick(float freq, float bank, float shape, float warp, float detune, float spread,
                float& left, float& right) {
    process(&freq, 1, bank, shape, warp, detune, spread, &left, &right);
}

void Wave::process(const float* freq, int n, float bank, float shape, float warp, float detune,
                   float spread, float* left, float* right) {
    const double roundedBank = std::floor((double)bank + 0.5);
    const int b = std::isnan(roundedBank) ? 0 : (int)clampTo(roundedBank, 0.0, 3.0);
    const double p = 7.0 * (std::isfinite(shape) ? clampTo(shape, 0.0, 1.0) : 0.0);
    const int frameA = std::floor(p) > 6.0 ? 6 : (int)std::floor(p);
    const double frameFrac = p - frameA;
    const double w = std::isfinite(warp) ? 0.85 * clampTo(warp, -1.0, 1.0) : 0.0;
    // A bent phase has a wider spectrum, so it needs a sparser mip.
    const double bandwidth = (1.0 + 2.4 * std::fabs(w)) + 1.2 * (w * w);
    const double d = std::isfinite(detune) ? clampTo(detune, 0.0, 1.0) : 0.0;
    const double s = std::isfinite(spread) ? clampTo(spread, 0.0, 1.0) : 0.7;
    const bool unison = !(d <= 0.000001);
    const double a = std::min(20.0 * d, 1.0);
    const double dd = 0.0195 * (d * d) + 0.0022 * d;
    if (unison) updateGains(d, s);

    // A sample whose result is not finite reseeds the oscillator, so a block
    // that meets one runs again from its start sample by sample.
    const Wave start = n > 1 ? *this : Wave{};
    // The mips follow the frequency, which mostly holds through a block.
    MipChoice mip = {0, 0, 0.0};
    double mipFe = 0.0;
    bool haveMip = false;
    for (int i = 0; i < n; ++i) {
        double f = freq[i];
        if (!std::isfinite(f)) {
            f = 440.0;
        } else if (f < 0.0) {
            f = 0.0;
        } else if (f > 0.48 * sampleRate) {
            f = 0.48 * sampleRate;
        }

        // Unsigned step so the count wraps instead of overflowing; 2^32 is a
        // multiple of 64, so the cadence survives the wrap.
        tickCount = (int32_t)((uint32_t)tickCount + 1u);
        if (tickCount % 64 == 0) {
            // Keeps the drift phasors on the unit circle against rounding growth.
            for (Drift& dr : drift) {
                const double len = std::sqrt(dr.re * dr.re + dr.im * dr.im);
                if (len == 0.0) {
                    dr.re = 1.0;
                    dr.im = 0.0;
                } else {
                    dr.re = dr.re / len;
                    dr.im = dr.im / len;
                }
            }
        }

        const double fe = bandwidth * f;
        if (!haveMip || !(fe == mipFe)) {
            mip = chooseMips(fe, sampleRate);
            mipFe = fe;
            haveMip = true;
        }
        if (!unison) {
            const double y = evalVoice(0, f, b, frameA, frameA + 1, frameFrac, mip.mipA, mip.mipB,
                                       mip.mipFrac, w);
            if (std::isfinite(y)) {
                left[i] = (float)y;
                right[i] = (float)y;
                continue;
            }
        } else {
            double sumL = 0.0;
            double sumR = 0.0;
            for (int k = 0; k < 5; ++k) {
                Drift& dr = drift[k];
                const double oldIm = dr.im;
                const double re = dr.re * dr.stepCos - dr.im * dr.stepSin;
                dr.im = dr.re * dr.stepSin + dr.im * dr.stepCos;
                dr.re = re;
                // Detune offset plus a drift of at most 0.12 % (about 2 cents).
                const double fi = (((kDetuneOff[k] * dd) + 1.0) + (oldIm * 0.0012) * a) * f;
                const double y = evalVoice(k, fi, b, frameA, frameA + 1, frameFrac, mip.mipA,
                                           mip.mipB, mip.mipFrac, w);
                sumL += (gainL[k] * y) * 1.4142135623730951;
                sumR += (gainR[k] * y) * 1.4142135623730951;
            }
            if (std::isfinite(sumL) && std::isfinite(sumR)) {
                left[i] = (float)sumL;
                right[i] = (float)sumR;
                continue;
            }
        }
        if (n == 1) {
            reseed();
            left[0] = 0.0f;
            right[0] = 0.0f;
            return;
        }
        *this = start;
        for (int j = 0; j < n; ++j) {
            process(&freq[j], 1, bank, shape, warp, detune, spread, &left[j], &right[j]);
        }
        return;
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
        gainL[i] = std::cos(theta) * g;
        gainR[i] = std::sin(theta) * g;
    }
    gainsReady = true;
    gainsDetune = d;
    gainsSpread = s;
}

}  // namespace qvn
