#include "dsp/classic_osc.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dsp/lanes.h"
#include "dsp/math.h"
#include "dsp/multimode_filter.h"
#include "dsp/numeric.h"
#include "dsp/phase_step.h"
#include "dsp/simd_dispatch.h"
#include "dsp/xorshift.h"

namespace qvn_dsp {

namespace {

// Equal-power pan gains are scaled so that a centred voice keeps gain g.
constexpr double kPanNorm = 1.41421356;
// Detune at or below this leaves every unison voice at the centre pitch.
constexpr double kUnisonMinDetune = 0.000001;

// Rises from -1 to +1 over the fraction `width` of the cycle and falls over
// the rest, offset by half a rise so that it is 0 and rising at phase 0.
QVN_INLINE double triangle(double width, double phase) {
    const double u = fractionalPart(phase + 0.5 * width);
    if (u < width) return (2.0 * u) / width - 1.0;
    return 1.0 - (2.0 * (u - width)) / (1.0 - width);
}

QVN_INLINE double saw(double phase) { return 2.0 * phase - 1.0; }

QVN_INLINE double pulse(double width, double phase) { return phase < width ? 1.0 : -1.0; }

// The segments of the morph: one waveform, or a crossfade between
// neighbouring ones.
enum Segment { kSine, kPulse, kSineTriangle, kTriangleSaw, kSawPulse };

// evalWave() with the work that depends on the shape alone done once: the
// same operations on the same values for every phase. Kernels that run it
// per sample take the segment, and whether the upper term is there, as
// template arguments (at<S, Upper>), so that the choice is made per block.
class Morph {
  public:
    // (1 - f) * a + f * b between neighbouring shapes; a term of weight 0 is
    // skipped, so whole shapes cost one waveform only.
    Morph(double shape, double width) : width_(width) {
        if (shape < 0.0) {
            segment_ = kSine;
        } else if (!(shape < 3.0)) {
            segment_ = kPulse;
        } else {
            f_ = shape - std::floor(shape);
            wa_ = 1.0 - f_;
            segment_ = shape < 1.0 ? kSineTriangle : (shape < 2.0 ? kTriangleSaw : kSawPulse);
        }
    }

    Segment segment() const { return segment_; }
    // Whether the upper shape of a crossfade has a weight.
    bool upper() const { return f_ != 0.0; }

    double at(double phase) const {
        switch (segment_) {
            case kSine:
                return at<kSine, false>(phase);
            case kPulse:
                return at<kPulse, false>(phase);
            case kSineTriangle:
                return upper() ? at<kSineTriangle, true>(phase) : at<kSineTriangle, false>(phase);
            case kTriangleSaw:
                return upper() ? at<kTriangleSaw, true>(phase) : at<kTriangleSaw, false>(phase);
            default:
                return upper() ? at<kSawPulse, true>(phase) : at<kSawPulse, false>(phase);
        }
    }

    // at() for a morph of segment S whose upper() is Upper.
    template <Segment S, bool Upper>
    QVN_INLINE double at(double phase) const {
        return withSine<S, Upper>(phase, hasSine(S) ? SinOfTurns{}(phase) : 0.0);
    }

    // Whether segment S has the sine in it.
    static constexpr bool hasSine(Segment S) { return S == kSine || S == kSineTriangle; }

    // at<S, Upper>() given sin(2 pi phase) (which only a segment with the sine
    // reads), so that the sines of many phases can be taken in lanes first.
    template <Segment S, bool Upper>
    QVN_INLINE double withSine(double phase, double sineValue) const {
        double v;
        switch (S) {
            case kSine:
                return sineValue;
            case kPulse:
                return pulse(width_, phase);
            case kSineTriangle:
                v = wa_ * sineValue;
                if (Upper) v += f_ * triangle(width_, phase);
                return v;
            case kTriangleSaw:
                v = wa_ * triangle(width_, phase);
                if (Upper) v += f_ * saw(phase);
                return v;
            default:
                v = wa_ * saw(phase);
                if (Upper) v += f_ * pulse(width_, phase);
                return v;
        }
    }

  private:
    double width_;
    double f_ = 0.0;   // weight of the upper shape of the segment
    double wa_ = 1.0;  // weight of the lower shape, 1 - f
    Segment segment_;
};

uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// What a block's samples share: the clamped arguments and the step heights.
struct Block {
    const BlepTable& table;
    double sampleRate;
    int count;           // unison voices
    double width;        // pulse width, clamped
    double pulseWeight;  // weight of the pulse in the morph
    double wrapHeight;   // step of the morph where the phase wraps
    bool steps;          // whether the morph has any step
    Morph morph;
};

// Increments of the first `count` unison voices at one frequency.
QVN_INLINE void increments(const ClassicOsc& o, const Block& b, int count, double freqHz,
                           double* incs) {
    for (int m = 0; m < count; ++m) {
        double d = (o.ratios[m] * freqHz) / b.sampleRate;
        if (d < 0.0) d = 0.0;
        if (d > 0.48) d = 0.48;
        incs[m] = d;
    }
}

// Most samples a pass of runQuiet() takes.
constexpr int kMaxPass = 32;

// The stage of plain process(): the samples as made.
struct NoStage {
    QVN_INLINE void operator()(float&, float&) {}
};

// The phases of a single quiet voice (see runQuiet) over n frames into
// `phases`, the voice's phase advanced: the increments of increments(),
// as many lanes of V at a time as fit, then the running sum with its wraps.
template <class V>
QVN_INLINE void quietPhases(ClassicOsc& o, const Block& b, const double* freqHz, int n,
                            double* phases) {
    constexpr int kLanes = int(sizeof(V) / sizeof(double));
    const V ratio = splatLanes<V>(o.ratios[0]);
    const V rate = splatLanes<V>(b.sampleRate);
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const V d = clampLanes((ratio * loadLanes<V>(freqHz + i)) / rate, 0.0, 0.48);
        std::memcpy(phases + i, &d, sizeof d);
    }
    for (; i < n; ++i) increments(o, b, 1, freqHz[i], phases + i);
    double p = o.phases[0];
    for (i = 0; i < n; ++i) {
        double q = p + phases[i];
        wrapPhase(q);
        phases[i] = q;
        p = q;
    }
    o.phases[0] = p;
}

// The sums of a single quiet voice (see runQuiet) for the first frames of
// `values`, as many lanes of V at a time as fit in n: the channel's gain
// times the value added to 0, plus the silent bank's +0, and both channels
// silenced where either is not finite. Returns the frames done.
template <class V>
QVN_INLINE int quietSums(Double2 gains, const double* values, int n, float* left, float* right) {
    typedef decltype(V{} < V{}) M;
    constexpr int kLanes = int(sizeof(V) / sizeof(double));
    const V gL = splatLanes<V>(gains[0]);
    const V gR = splatLanes<V>(gains[1]);
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const V value = loadLanes<V>(values + i);
        const V outL = (V{} + gL * value) + 0.0;
        const V outR = (V{} + gR * value) + 0.0;
        // x - x is 0 exactly when x is finite (NaN otherwise).
        const M finite = ((outL - outL) == 0.0) & ((outR - outR) == 0.0);
        storeFloats(left + i, (V)((M)outL & finite));
        storeFloats(right + i, (V)((M)outR & finite));
    }
    return i;
}

// The morph's values at the n phases of `values`, in place: the sines in
// lanes of V first where the segment has one, then the rest of the morph
// one by one.
template <class V, Segment S, bool Upper>
QVN_INLINE void morphValues(const Morph& morph, double* values, int n) {
    if constexpr (Morph::hasSine(S)) {
        double sines[kMaxPass];
        mapLanes<V>(values, n, sines, SinOfTurns{});
        for (int i = 0; i < n; ++i) values[i] = morph.withSine<S, Upper>(values[i], sines[i]);
    } else {
        for (int i = 0; i < n; ++i) values[i] = morph.at<S, Upper>(values[i]);
    }
}

// runSamples() for a block that takes no step (a sine-triangle crossfade, or
// a whole triangle) while its banks are silent: they stay silent, reading +0
// and finite, so the samples need only phases and waveform values. Those
// are worked out in passes over up to kMaxPass samples (phases, then
// waveforms, their sines in lanes, then sums); every value gets the
// operations of runSamples() in its order.
// Count is the number of unison voices when known at compile time (a single
// voice, the usual case), else 0.
template <class V, Segment S, bool Upper, int Count, class Stage>
QVN_INLINE void runQuiet(ClassicOsc& o, const Block& b, const double* freqHz, int n, float* left,
                         float* right, Stage& stage) {
    const int count = Count > 0 ? Count : b.count;
    Double2 gains[kMaxUnison];
    for (int m = 0; m < count; ++m) gains[m] = Double2{o.gainsL[m], o.gainsR[m]};
    double incs[kMaxUnison];
    uint64_t incsFreq = 0;
    bool haveIncs = false;
    double values[kMaxUnison][kMaxPass];
    for (int start = 0; start < n; start += kMaxPass) {
        const int len = n - start < kMaxPass ? n - start : kMaxPass;
        if constexpr (Count == 1) {
            quietPhases<V>(o, b, freqHz + start, len, values[0]);
        }
        for (int i = 0; Count != 1 && i < len; ++i) {
            const double f = freqHz[start + i];
            if (!haveIncs || bitsOf(f) != incsFreq) {
                increments(o, b, count, f, incs);
                incsFreq = bitsOf(f);
                haveIncs = true;
            }
            for (int m = 0; m < count; ++m) {
                double q = o.phases[m] + incs[m];
                wrapPhase(q);
                o.phases[m] = q;
                values[m][i] = q;
            }
        }
        for (int m = 0; m < count; ++m) morphValues<V, S, Upper>(b.morph, values[m], len);
        // A stage runs on each sample as it is made (see FilterStage), so
        // only samples without one are summed in lanes.
        int i = 0;
        if constexpr (Count == 1 && std::is_same_v<Stage, NoStage>)
            i = quietSums<V>(gains[0], values[0], len, left + start, right + start);
        for (; i < len; ++i) {
            Double2 sum = {0.0, 0.0};
            for (int m = 0; m < count; ++m) sum += gains[m] * values[m][i];
            // The silent banks' reads.
            const double outL = sum[0] + 0.0;
            const double outR = sum[1] + 0.0;
            if (!std::isfinite(outL) || !std::isfinite(outR)) {
                left[start + i] = 0.0f;
                right[start + i] = 0.0f;
            } else {
                left[start + i] = float(outL);
                right[start + i] = float(outR);
            }
            stage(left[start + i], right[start + i]);
        }
    }
}

// The samples of ClassicOsc::process() with the step banks decayed in vectors
// of type V (see decayStereo), for a morph of segment S whose upper() is
// Upper.
template <class V, Segment S, bool Upper, class Stage>
QVN_INLINE void runSamples(ClassicOsc& o, const Block& b, const double* freqHz, int n, float* left,
                           float* right, Stage& stage) {
    const int count = b.count;
    const double width = b.width;
    const double pulseWeight = b.pulseWeight;
    const double wrapHeight = b.wrapHeight;
    const Morph& morph = b.morph;
    // Sine and triangle never step, and a finished correction decays to
    // silence: silent banks that take no step read 0 and are finite, so
    // they are neither decayed, read nor checked. Banks left untouched by a
    // sample are as silent after it as before, so only a sample that moved
    // them needs a new look. The decay looks at the banks as it goes.
    bool silent = o.residual.isSilent();
    // Only these forms can be without steps.
    if constexpr (S == kSine || S == kSineTriangle || (S == kTriangleSaw && !Upper)) {
        if (silent && !b.steps) {
            if (count == 1) {
                runQuiet<V, S, Upper, 1>(o, b, freqHz, n, left, right, stage);
            } else {
                runQuiet<V, S, Upper, 0>(o, b, freqHz, n, left, right, stage);
            }
            return;
        }
    }
    const StereoDecays decays(b.table);
    Double2 gains[kMaxUnison];
    for (int m = 0; m < count; ++m) gains[m] = Double2{o.gainsL[m], o.gainsR[m]};
    // Increments follow the frequency alone, so a repeated one (bit for
    // bit) reuses them.
    double incs[kMaxUnison];
    uint64_t incsFreq = 0;
    bool haveIncs = false;
    for (int i = 0; i < n; ++i) {
        if (!haveIncs || bitsOf(freqHz[i]) != incsFreq) {
            increments(o, b, count, freqHz[i], incs);
            incsFreq = bitsOf(freqHz[i]);
            haveIncs = true;
        }
        BankLook look = {0.0, 0.0, true, true};
        if (!silent) look = decayStereo<V>(o.residual, decays);
        bool stepped = false;
        Double2 sum = {0.0, 0.0};
        for (int m = 0; m < count; ++m) {
            const double d = incs[m];
            const double gL = o.gainsL[m];
            const double gR = o.gainsR[m];
            const double p = o.phases[m];
            double q = p + d;
            // The pulse falls by 2 where the phase crosses the width.
            // (A phase at rest, d = 0, crosses nothing.)
            if (pulseWeight > 0.0 && crossedUp(p, q, width)) {
                const double h = -2.0 * pulseWeight;
                o.residual.addStep(b.table, h * gL, h * gR, crossingAge(q - width, d));
                stepped = true;
            }
            // At the wrap the saw falls by 2 and the pulse rises by 2.
            if (wrapPhase(q) && wrapHeight != 0.0) {
                o.residual.addStep(b.table, wrapHeight * gL, wrapHeight * gR, crossingAge(q, d));
                stepped = true;
            }
            o.phases[m] = q;
            sum += gains[m] * morph.at<S, Upper>(q);
        }

        // A silent bank's look reads +0 in both channels, which is what the
        // sum of a quiet sample gets added.
        if (stepped) look = o.residual.look();
        const double outL = sum[0] + look.readL;
        const double outR = sum[1] + look.readR;
        if (!std::isfinite(outL) || !std::isfinite(outR) || !look.finite) {
            o.residual.clear();
            left[i] = 0.0f;
            right[i] = 0.0f;
            silent = true;
        } else {
            left[i] = float(outL);
            right[i] = float(outR);
            silent = look.silent;
        }
        stage(left[i], right[i]);
    }
}

// runSamples() for the block's morph.
template <class V, class Stage>
QVN_INLINE void runBlock(ClassicOsc& o, const Block& b, const double* freqHz, int n, float* left,
                         float* right, Stage& stage) {
    const bool upper = b.morph.upper();
    switch (b.morph.segment()) {
        case kSine:
            return runSamples<V, kSine, false>(o, b, freqHz, n, left, right, stage);
        case kPulse:
            return runSamples<V, kPulse, false>(o, b, freqHz, n, left, right, stage);
        case kSineTriangle:
            return upper ? runSamples<V, kSineTriangle, true>(o, b, freqHz, n, left, right, stage)
                         : runSamples<V, kSineTriangle, false>(o, b, freqHz, n, left, right, stage);
        case kTriangleSaw:
            return upper ? runSamples<V, kTriangleSaw, true>(o, b, freqHz, n, left, right, stage)
                         : runSamples<V, kTriangleSaw, false>(o, b, freqHz, n, left, right, stage);
        default:
            return upper ? runSamples<V, kSawPulse, true>(o, b, freqHz, n, left, right, stage)
                         : runSamples<V, kSawPulse, false>(o, b, freqHz, n, left, right, stage);
    }
}

template <class Stage>
void runBaseline(ClassicOsc& o, const Block& b, const double* freqHz, int n, float* left,
                 float* right, Stage& stage) {
    runBlock<Double2>(o, b, freqHz, n, left, right, stage);
}

#if QVN_AVX2_KERNELS
template <class Stage>
QVN_TARGET_AVX2 void runAvx2(ClassicOsc& o, const Block& b, const double* freqHz, int n,
                             float* left, float* right, Stage& stage) {
    runBlock<Double4>(o, b, freqHz, n, left, right, stage);
}
#endif

// The kernel of the processor's path for a block.
template <class Stage>
void run(ClassicOsc& o, const Block& b, const double* freqHz, int n, float* left, float* right,
         Stage& stage) {
#if QVN_AVX2_KERNELS
    if (useAvx2()) {
        runAvx2(o, b, freqHz, n, left, right, stage);
        return;
    }
#endif
    runBaseline(o, b, freqHz, n, left, right, stage);
}

// The block of process()'s arguments, clamped, with the oscillator's pan
// and detune cache brought up to date.
Block blockFor(ClassicOsc& o, const BlepTable& table, double shape, double width, int unison,
               double detune, double spread) {
    // Read before the cache writes below, which the compiler cannot tell
    // apart from it.
    const double rate = o.sampleRate;
    if (width < 0.05) width = 0.05;
    if (width > 0.95) width = 0.95;
    if (shape < 0.0) shape = 0.0;
    if (shape > 3.0) shape = 3.0;
    const int count = unison < 1 ? 1 : (unison > kMaxUnison ? kMaxUnison : unison);

    // Only the saw and the pulse have steps; sine and triangle need no correction.
    double sawWeight = 0.0;
    double pulseWeight = 0.0;
    const double f = shape - std::floor(shape);
    if (shape >= 3.0) {
        pulseWeight = 1.0;
    } else if (shape >= 2.0) {
        sawWeight = 1.0 - f;
        pulseWeight = f;
    } else if (shape >= 1.0) {
        sawWeight = f;
    }
    const double wrapHeight = -2.0 * sawWeight + 2.0 * pulseWeight;

    if (count != o.cachedUnison || detune != o.cachedDetune || spread != o.cachedSpread) {
        const double g = 1.0 / std::sqrt(double(count));
        const double maxDetune = 0.6 * detune;
        for (int m = 0; m < count; ++m) {
            o.ratios[m] = 1.0;
            if (m >= 1 && maxDetune > kUnisonMinDetune) {
                o.ratios[m] = math::exp2((maxDetune * ClassicOsc::kOffsets[m]) / 12.0);
            }
            const double theta =
                count > 1 ? ((1.0 + spread * ClassicOsc::kPans[m]) * kPi) / 4.0 : kPi / 4.0;
            o.gainsL[m] = (math::cos(theta) * g) * kPanNorm;
            o.gainsR[m] = (math::sin(theta) * g) * kPanNorm;
        }
        o.cachedUnison = count;
        o.cachedDetune = detune;
        o.cachedSpread = spread;
    }

    const bool steps = pulseWeight > 0.0 || wrapHeight != 0.0;
    return {table, rate, count, width, pulseWeight, wrapHeight, steps, Morph(shape, width)};
}

}  // namespace

double ClassicOsc::evalWave(double shape, double width, double phase) {
    return Morph(shape, width).at(phase);
}

void ClassicOsc::prepare(double rate) {
    sampleRate = rate;
    reseed(0);
}

void ClassicOsc::reseed(uint32_t s) {
    seed = s;
    clear();
}

void ClassicOsc::clear() {
    const double rate = sampleRate;
    const uint32_t s = seed;
    *this = ClassicOsc{};
    sampleRate = rate;
    seed = s;
    uint32_t x = seed;
    for (int i = 1; i < kMaxUnison; ++i) phases[i] = unitDraw(rngStep(x));
}

void ClassicOsc::tick(const BlepTable& table, double freqHz, double shape, double width, int unison,
                      double detune, double spread, float& left, float& right) {
    process(table, &freqHz, 1, shape, width, unison, detune, spread, &left, &right);
}

void ClassicOsc::process(const BlepTable& table, const double* freqHz, int n, double shape,
                         double width, int unison, double detune, double spread, float* left,
                         float* right) {
    NoStage none;
    run(*this, blockFor(*this, table, shape, width, unison, detune, spread), freqHz, n, left, right,
        none);
}

void ClassicOsc::process(const BlepTable& table, const double* freqHz, int n, double shape,
                         double width, int unison, double detune, double spread, float* left,
                         float* right, FilterStage& stage) {
    run(*this, blockFor(*this, table, shape, width, unison, detune, spread), freqHz, n, left, right,
        stage);
}

}  // namespace qvn_dsp
