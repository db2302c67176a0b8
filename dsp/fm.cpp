#include "dsp/fm.h"

#include <cmath>
#include <cstring>

#include "dsp/lanes.h"
#include "dsp/math.h"
#include "dsp/numeric.h"
#include "dsp/simd_dispatch.h"
#include "dsp/xorshift.h"

namespace qvn_dsp {

namespace {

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

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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

// The oscillator's fields but the decimator, kept in locals through a block
// and stored back at its end.
struct Run {
    double car, mod, last, prev;
    double lastFreq, lastRatio, lastIndex, lastFeedback;
    bool haveLast;

    explicit Run(const Fm& fm)
        : car(fm.carPhase),
          mod(fm.modPhase),
          last(fm.modLast),
          prev(fm.modPrev),
          lastFreq(fm.lastFreq),
          lastRatio(fm.lastRatio),
          lastIndex(fm.lastIndex),
          lastFeedback(fm.lastFeedback),
          haveLast(fm.haveLast) {}

    void store(Fm& fm) const {
        fm.carPhase = car;
        fm.modPhase = mod;
        fm.modLast = last;
        fm.modPrev = prev;
        fm.lastFreq = lastFreq;
        fm.lastRatio = lastRatio;
        fm.lastIndex = lastIndex;
        fm.lastFeedback = lastFeedback;
        fm.haveLast = haveLast;
    }
};

// x - floor(x), for any x.
struct AnyWrap {
    static QVN_INLINE double of(double x) { return fractionalPart(x); }
};

// fractionalPart(x) for x in [0, 2) other than -0, and NaN for NaN: below 1
// x - 0.0, which is x, as fractionalPart's x + 0.0 is for such an x; from 1
// on x - 1.0, fractionalPart's own operation. Such an x is a phase in
// [-0, 1] plus an increment in [+0, 0.45] (a sum that is never -0), and the
// result is again a phase in [0, 1].
struct ForwardWrap {
    static QVN_INLINE double of(double x) { return x - (x >= 1.0 ? 1.0 : 0.0); }
};

// flush(x), the same comparison, as a branch that is nearly never taken.
// The modulator outputs lie on the chain of dependent sines (each feeds the
// next one's argument), and the wall-clock time follows that chain's
// latency: as a predicted branch the flush adds none, where the select the
// compiler otherwise makes adds about 5 % to the FM job. The empty asm keeps
// the compiler from turning the branch back into a select.
QVN_INLINE double flushRare(double x) {
    if (std::fabs(x) < 1e-20) {
        __asm__ volatile("");
        return 0.0;
    }
    return x;
}

// The modulator's phase argument: its phase plus the feedback amount fb
// times the two latest modulator outputs. The latest one enters last, so
// that the chain of dependent sines waits for one multiply and one add.
QVN_INLINE double modArg(double fb, double latest, double older, double phase) {
    return fb * latest + (fb * older + kTwoPi * phase);
}

// The two high-rate samples from the steps of each, the first one's index
// m1 and the index m: the four sines in their order.
template <class Wrap>
QVN_INLINE void twoSamples(Run& s, const Step& first, const Step& second, double m1, double m,
                           float& a2, float& b2) {
    const double g = math::sin(modArg(0.5 * first.feedback, s.last, s.prev, s.mod));
    const double a = math::sin(kTwoPi * s.car + g * m1);
    s.car = Wrap::of(s.car + first.carInc);
    s.mod = Wrap::of(s.mod + first.modInc);

    const double last = flush(s.last);
    const double gf = flushRare(g);
    const double q = math::sin(modArg(0.5 * second.feedback, gf, last, s.mod));
    s.prev = gf;
    s.last = flushRare(q);
    const double b = math::sin(q * m + kTwoPi * s.car);
    s.car = Wrap::of(s.car + second.carInc);
    s.mod = Wrap::of(s.mod + second.modInc);
    a2 = (float)a;
    b2 = (float)b;
}

double limitFreq(float freq, double rate) {
    return std::isfinite(freq) ? clampTo(freq, -0.49 * rate, 0.49 * rate) : 0.0;
}

// One engine-rate sample from any state: the first high-rate sample takes
// the mean of the previous and current controls.
void anySample(Run& s, double f, const Held& c, double rate, float& a2, float& b2) {
    const double h = c.ratio;
    const double m = c.index;
    const double o = c.feedback;
    const double fb = c.amount;

    double f1 = f;
    double fm1 = h * f;
    double m1 = m;
    double fb1 = fb;
    if (s.haveLast) {
        f1 = (f + s.lastFreq) / 2.0;
        fm1 = ((h + s.lastRatio) / 2.0) * f1;
        m1 = (m + s.lastIndex) / 2.0;
        const double om = (o + s.lastFeedback) / 2.0;
        fb1 = 3.0 * (om * om);
    }
    const Step first = stepFor(f1, fm1, fb1, rate);
    // Steady controls give the second sample the first one's step.
    const Step second = f1 == f && fm1 == h * f && fb1 == fb ? first : stepFor(f, h * f, fb, rate);
    twoSamples<AnyWrap>(s, first, second, m1, m, a2, b2);

    s.haveLast = true;
    s.lastFreq = f;
    s.lastRatio = h;
    s.lastIndex = m;
    s.lastFeedback = o;
}

// Samples with steady controls. When the previous sample's controls (after
// limiting) are bit for bit the current ones, anySample() takes the means
// (x + x) / 2 of equal values, and that is x exactly for every finite x
// whose double does not overflow (x + x is exact, and so is halving it); all
// four controls are finite and far from overflow after limiting. Its first
// sample's step is then stepFor(f, h f, 3 (o o)), the second sample's
// condition holds and it takes the same step, m1 is m, and the last
// controls it stores are those it had. So such samples run here with the
// step worked out once: from sample 0, which is steady, while the frequency
// (its float bits, which give the limited value) repeats; the count is
// returned. From the second sample on, the latest modulator output is one
// stored here, flushed.
//
// The four sines of a sample are two pairs of lanes: the carrier's first
// sine with the modulator's second (both follow the first modulator sine),
// then the carrier's second with the next sample's first modulator sine
// (both follow the second), each lane the operations twoSamples() does.
template <class Wrap>
QVN_INLINE int steadySamples(Run& s, const Step& st, double m, const float* freq, int count,
                             float* pairs) {
    // A copy whose address never leaves, so that the compiler keeps it in
    // registers and spill slots rather than storing each field back.
    Run r = s;
    const double fb = 0.5 * st.feedback;
    double g = math::sin(modArg(fb, r.last, r.prev, r.mod));
    int i = 0;
    for (;;) {
        const double last = i == 0 ? flush(r.last) : r.last;
        const double carrierArg = kTwoPi * r.car + g * m;
        r.car = Wrap::of(r.car + st.carInc);
        r.mod = Wrap::of(r.mod + st.modInc);
        const double gf = flushRare(g);
        const Double2 aq = math::sinLanes(Double2{carrierArg, modArg(fb, gf, last, r.mod)});
        const double q = aq[1];
        r.prev = gf;
        r.last = flushRare(q);
        const double secondArg = q * m + kTwoPi * r.car;
        r.car = Wrap::of(r.car + st.carInc);
        r.mod = Wrap::of(r.mod + st.modInc);
        pairs[2 * i] = (float)aq[0];
        ++i;
        if (i == count || !sameBits(freq[i], freq[0])) {
            pairs[2 * i - 1] = (float)math::sin(secondArg);
            break;
        }
        const Double2 bg = math::sinLanes(Double2{secondArg, modArg(fb, r.last, r.prev, r.mod)});
        pairs[2 * i - 1] = (float)bg[0];
        g = bg[1];
    }
    s = r;
    return i;
}

// steadySamples() with forward or any phases, in the build the processor
// takes (the same operations: AVX2 only encodes them shorter, with blends
// in one instruction).
int steadyBaseline(Run& s, const Step& st, double m, const float* freq, int count, float* pairs,
                   bool forward) {
    return forward ? steadySamples<ForwardWrap>(s, st, m, freq, count, pairs)
                   : steadySamples<AnyWrap>(s, st, m, freq, count, pairs);
}
#if QVN_AVX2_KERNELS
QVN_TARGET_AVX2 int steadyAvx2(Run& s, const Step& st, double m, const float* freq, int count,
                               float* pairs, bool forward) {
    return forward ? steadySamples<ForwardWrap>(s, st, m, freq, count, pairs)
                   : steadySamples<AnyWrap>(s, st, m, freq, count, pairs);
}
#endif
int steady(Run& s, const Step& st, double m, const float* freq, int count, float* pairs,
           bool forward) {
#if QVN_AVX2_KERNELS
    if (useAvx2()) return steadyAvx2(s, st, m, freq, count, pairs, forward);
#endif
    return steadyBaseline(s, st, m, freq, count, pairs, forward);
}

// The twice-rate pairs of a block of up to kMaxBlock samples. The held
// controls are the last ones from the block's second sample on, so then only
// the frequency has to repeat for a steady sample. Forward phases wrap
// without the range tests of fractionalPart().
void oscillateBlock(Run& s, const float* freq, int count, const Held& c, double rate,
                    float* pairs) {
    bool heldSteady = s.haveLast && sameBits(c.ratio, s.lastRatio) &&
                      sameBits(c.index, s.lastIndex) && sameBits(c.feedback, s.lastFeedback);
    int i = 0;
    while (i < count) {
        const double f = limitFreq(freq[i], rate);
        if (!heldSteady || !sameBits(f, s.lastFreq)) {
            anySample(s, f, c, rate, pairs[2 * i], pairs[2 * i + 1]);
            heldSteady = true;
            ++i;
            continue;
        }
        const Step st = stepFor(f, c.ratio * f, c.amount, rate);
        const bool forward = !std::signbit(st.carInc) && !std::signbit(st.modInc) && s.car >= 0.0 &&
                             s.car <= 1.0 && s.mod >= 0.0 && s.mod <= 1.0;
        i += steady(s, st, c.index, freq + i, count - i, pairs + 2 * i, forward);
    }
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
    // The oscillator runs over a chunk at twice the rate, then the decimator
    // over the chunk. A sample that leaves the state or its output
    // non-finite clears the oscillator and gives 0, and so does the same
    // sample in a block.
    //
    // A non-finite state stays so: a NaN carrier phase gives NaN after every
    // add and wrap (an infinite one becomes NaN at its first wrap), and a NaN
    // or infinite modulator phase or output makes the next modulator sines
    // NaN (sin of NaN or infinity is NaN, and so is 0 times either), which
    // then is the stored output. So the state after a chunk is finite
    // exactly when it was finite after each of its samples; when it is not,
    // the fields still hold the state before the chunk, which then runs
    // again sample by sample, putting the clear where it belongs.
    constexpr int kMaxBlock = HalfbandDecimator<HalfbandSteep>::kMaxBlock;
    float pairs[2 * kMaxBlock];
    const Held held = hold(ratio, index, feedback);
    for (int first = 0; first < n; first += kMaxBlock) {
        const int count = n - first < kMaxBlock ? n - first : kMaxBlock;
        Run run(*this);
        oscillateBlock(run, freq + first, count, held, sampleRate, pairs);
        if (!std::isfinite(run.last) || !std::isfinite(run.car)) {
            if (n == 1) {
                clear();
                out[0] = 0.0f;
                return;
            }
            for (int i = first; i < n; ++i) process(&freq[i], 1, ratio, index, feedback, &out[i]);
            return;
        }
        run.store(*this);
        downSteep.process(pairs, count, out + first);
        // x - x is +0 for finite x and NaN for the rest, so the sum is +0
        // exactly when every output is finite.
        float nonFinite = 0.0f;
        for (int i = 0; i < count; ++i) nonFinite += out[first + i] - out[first + i];
        if (nonFinite == 0.0f) continue;
        // With the state finite throughout, the outputs before the first
        // non-finite one are those of single samples; that sample clears
        // (which forgets every state) and gives 0, and the rest runs on from
        // the cleared state.
        int k = first;
        while (std::isfinite(out[k])) ++k;
        clear();
        out[k] = 0.0f;
        process(freq + k + 1, n - k - 1, ratio, index, feedback, out + k + 1);
        return;
    }
}

void Fm::oscillate(float freq, float ratio, float index, float feedback, float& a2, float& b2) {
    Run run(*this);
    anySample(run, limitFreq(freq, sampleRate), hold(ratio, index, feedback), sampleRate, a2, b2);
    run.store(*this);
}

}  // namespace qvn_dsp
