#include "dsp/fm.h"

#include <cmath>

#include "dsp/numeric.h"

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

double wrap(double phase) { return phase - std::floor(phase); }

// Controls of one of the two high-rate samples.
struct Step {
    double carInc;    // carrier phase increment at twice the rate
    double modInc;    // modulator phase increment at twice the rate
    double feedback;  // feedback amount after the reduction near Nyquist
};

Step stepFor(double carFreq, double modFreq, double feedback, double rate) {
    Step s;
    s.carInc = clampTo(carFreq / (2.0 * rate), -0.45, 0.45);
    s.modInc = clampTo(modFreq / (2.0 * rate), -0.45, 0.45);
    // Full feedback up to 0.18 x rate, fading linearly to 15 % at 0.435 x rate.
    s.feedback = feedback;
    if (std::fabs(modFreq) > 0.18 * rate) {
        double k = 1.0 - (std::fabs(modFreq) - 0.18 * rate) / (0.3 * rate);
        if (k < 0.15) k = 0.15;
        s.feedback = feedback * k;
    }
    return s;
}

}  // namespace

void Fm::reseed() {
    if (seed != 0) {
        uint32_t r = xorshift32(seed);
        carPhase = (double)(r >> 8) * 0x1p-24;
        r = xorshift32(r);
        modPhase = (double)(r >> 8) * 0x1p-24;
    } else {
        carPhase = 0.0;
        modPhase = 0.0;
    }
    modLast = 0.0;
    modPrev = 0.0;
    lastFreq = 440.0;
    lastRatio = 1.0;
    lastIndex = 0.0;
    lastFeedback = 0.0;
    haveLast = false;
    downSteep.clear();
}

float Fm::tick(float freq, float ratio, float index, float feedback) {
    float out;
    process(&freq, 1, ratio, index, feedback, &out);
    return out;
}

void Fm::process(const float* freq, int n, float ratio, float index, float feedback, float* out) {
    // The oscillator runs over the block at twice the rate, then the
    // decimator over the block. A sample that leaves the state non-finite
    // reseeds the oscillator, so a block that meets one runs again from its
    // start sample by sample, which puts the reseed where it belongs.
    constexpr int kMaxBlock = HalfbandDecimator<HalfbandSteep>::kMaxBlock;
    const Fm start = n > 1 ? *this : Fm{};
    float pairs[2 * kMaxBlock];
    bool finite = true;
    for (int first = 0; first < n; first += kMaxBlock) {
        const int count = n - first < kMaxBlock ? n - first : kMaxBlock;
        for (int i = 0; i < count; ++i) {
            oscillate(freq[first + i], ratio, index, feedback, pairs[2 * i], pairs[2 * i + 1]);
            finite = finite && std::isfinite(modLast) && std::isfinite(carPhase);
        }
        downSteep.process(pairs, count, out + first);
        for (int i = 0; i < count; ++i) finite = finite && std::isfinite(out[first + i]);
    }
    if (finite) return;
    if (n == 1) {
        reseed();
        out[0] = 0.0f;
        return;
    }
    *this = start;
    for (int i = 0; i < n; ++i) process(&freq[i], 1, ratio, index, feedback, &out[i]);
}

void Fm::oscillate(float freq, float ratio, float index, float feedback, float& a2, float& b2) {
    const double rate = sampleRate;
    const double f = std::isfinite(freq) ? clampTo(freq, -0.49 * rate, 0.49 * rate) : 0.0;
    const double h = std::isfinite(ratio) ? clampTo(ratio, 0.0625, 32.0) : 1.0;
    const double m = std::isfinite(index) ? clampTo(index, 0.0, 24.0) : 0.0;
    const double o = std::isfinite(feedback) ? clampTo(feedback, 0.0, 1.0) : 0.0;
    const double fb = 3.0 * (o * o);

    // The first sample takes the mean of the previous and current controls.
    double f1 = f;
    double fm1 = h * f;
    double m1 = m;
    double fb1 = fb;
    if (haveLast) {
        f1 = (f + lastFreq) / 2.0;
        fm1 = ((h + lastRatio) / 2.0) * f1;
        m1 = (m + lastIndex) / 2.0;
        const double om = (o + lastFeedback) / 2.0;
        fb1 = 3.0 * (om * om);
    }
    const Step first = stepFor(f1, fm1, fb1, rate);
    // Steady controls give the second sample the first one's step.
    const Step second = f1 == f && fm1 == h * f && fb1 == fb ? first : stepFor(f, h * f, fb, rate);

    const double g = std::sin((0.5 * first.feedback) * (modLast + modPrev) + kTwoPi * modPhase);
    const double a = std::sin(kTwoPi * carPhase + g * m1);
    carPhase = wrap(carPhase + first.carInc);
    modPhase = wrap(modPhase + first.modInc);

    const double q =
        std::sin((0.5 * second.feedback) * (flush(modLast) + flush(g)) + kTwoPi * modPhase);
    modPrev = flush(g);
    modLast = flush(q);
    const double b = std::sin(q * m + kTwoPi * carPhase);
    carPhase = wrap(carPhase + second.carInc);
    modPhase = wrap(modPhase + second.modInc);

    haveLast = true;
    lastFreq = f;
    lastRatio = h;
    lastIndex = m;
    lastFeedback = o;
    a2 = (float)a;
    b2 = (float)b;
}

}  // namespace qvn
