#include "dsp/fm.h"

#include <cmath>
#include <cstring>

#include "dsp/numeric.h"
#include "dsp/xorshift.h"

namespace qvn_dsp {

namespace {

double wrap(double phase) { return fractionalPart(phase); }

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

// stepFor() with its latest arguments and result kept, for a block in which
// the controls mostly repeat: a repeat (bit for bit) reuses the result.
class StepCache {
  public:
    const Step& get(double carFreq, double modFreq, double feedback, double rate) {
        if (!valid_ || !sameBits(carFreq, car_) || !sameBits(modFreq, mod_) ||
            !sameBits(feedback, feedback_)) {
            step_ = stepFor(carFreq, modFreq, feedback, rate);
            car_ = carFreq;
            mod_ = modFreq;
            feedback_ = feedback;
            valid_ = true;
        }
        return step_;
    }

  private:
    static bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    bool valid_ = false;
    double car_ = 0.0;
    double mod_ = 0.0;
    double feedback_ = 0.0;
    Step step_{};
};

// The controls other than the frequency, limited, and the feedback amount:
// held through a block, so worked out once for it.
struct Held {
    double ratio;     // h
    double index;     // m
    double feedback;  // o
    double amount;    // 3 o^2
};

Held hold(float ratio, float index, float feedback) {
    Held c;
    c.ratio = std::isfinite(ratio) ? clampTo(ratio, 0.0625, 32.0) : 1.0;
    c.index = std::isfinite(index) ? clampTo(index, 0.0, 24.0) : 0.0;
    c.feedback = std::isfinite(feedback) ? clampTo(feedback, 0.0, 1.0) : 0.0;
    c.amount = 3.0 * (c.feedback * c.feedback);
    return c;
}

// Fm::oscillate() with the held controls and a step cache.
void oscillateHeld(Fm& fm, float freq, const Held& c, StepCache& cache, float& a2, float& b2) {
    const double rate = fm.sampleRate;
    const double f = std::isfinite(freq) ? clampTo(freq, -0.49 * rate, 0.49 * rate) : 0.0;
    const double h = c.ratio;
    const double m = c.index;
    const double o = c.feedback;
    const double fb = c.amount;

    // The first sample takes the mean of the previous and current controls.
    double f1 = f;
    double fm1 = h * f;
    double m1 = m;
    double fb1 = fb;
    if (fm.haveLast) {
        f1 = (f + fm.lastFreq) / 2.0;
        fm1 = ((h + fm.lastRatio) / 2.0) * f1;
        m1 = (m + fm.lastIndex) / 2.0;
        const double om = (o + fm.lastFeedback) / 2.0;
        fb1 = 3.0 * (om * om);
    }
    const Step first = cache.get(f1, fm1, fb1, rate);
    // Steady controls give the second sample the first one's step.
    const Step second = f1 == f && fm1 == h * f && fb1 == fb ? first : stepFor(f, h * f, fb, rate);

    const double g =
        std::sin((0.5 * first.feedback) * (fm.modLast + fm.modPrev) + kTwoPi * fm.modPhase);
    const double a = std::sin(kTwoPi * fm.carPhase + g * m1);
    fm.carPhase = wrap(fm.carPhase + first.carInc);
    fm.modPhase = wrap(fm.modPhase + first.modInc);

    const double q =
        std::sin((0.5 * second.feedback) * (flush(fm.modLast) + flush(g)) + kTwoPi * fm.modPhase);
    fm.modPrev = flush(g);
    fm.modLast = flush(q);
    const double b = std::sin(q * m + kTwoPi * fm.carPhase);
    fm.carPhase = wrap(fm.carPhase + second.carInc);
    fm.modPhase = wrap(fm.modPhase + second.modInc);

    fm.haveLast = true;
    fm.lastFreq = f;
    fm.lastRatio = h;
    fm.lastIndex = m;
    fm.lastFeedback = o;
    a2 = (float)a;
    b2 = (float)b;
}

}  // namespace

void Fm::prepare(double rate) {
    sampleRate = rate;
    seed = 0;
    clear();
}

void Fm::reseed(uint32_t s) {
    seed = s;
    clear();
}

void Fm::clear() {
    // Unlike the voice generator, a zero seed is not replaced: it gives zero
    // start phases.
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
    // clears the oscillator, so a block that meets one runs again from its
    // start sample by sample, which puts the clear where it belongs.
    constexpr int kMaxBlock = HalfbandDecimator<HalfbandSteep>::kMaxBlock;
    const Fm start = n > 1 ? *this : Fm{};
    float pairs[2 * kMaxBlock];
    const Held held = hold(ratio, index, feedback);
    StepCache cache;
    bool finite = true;
    for (int first = 0; first < n; first += kMaxBlock) {
        const int count = n - first < kMaxBlock ? n - first : kMaxBlock;
        for (int i = 0; i < count; ++i) {
            oscillateHeld(*this, freq[first + i], held, cache, pairs[2 * i], pairs[2 * i + 1]);
            finite = finite && std::isfinite(modLast) && std::isfinite(carPhase);
        }
        downSteep.process(pairs, count, out + first);
        for (int i = 0; i < count; ++i) finite = finite && std::isfinite(out[first + i]);
    }
    if (finite) return;
    if (n == 1) {
        clear();
        out[0] = 0.0f;
        return;
    }
    *this = start;
    for (int i = 0; i < n; ++i) process(&freq[i], 1, ratio, index, feedback, &out[i]);
}

void Fm::oscillate(float freq, float ratio, float index, float feedback, float& a2, float& b2) {
    StepCache cache;
    oscillateHeld(*this, freq, hold(ratio, index, feedback), cache, a2, b2);
}

}  // namespace qvn_dsp
