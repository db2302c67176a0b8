#include "dsp/ladder.h"

#include <cmath>

#include "dsp/lanes.h"

namespace qvn {

namespace {

// Engine-rate samples per pass through the stages of process(): the wide
// resamplers then see 2 x and 4 x as many, within their block limit.
constexpr int kPass = 32;
static_assert(2 * kPass <= HalfbandInterpolator<HalfbandWide>::kMaxBlock);

// The core's state and per-block coefficients, written for a plain float or
// for lanes of several filters: every operation below is lane-wise.
template <class T>
struct Core {
    T stageIn[4];   // previous input of each transistor stage
    T stageOut[4];  // output and state of each transistor stage
    T diode[4];     // diode-ladder states
    T f;            // transistor stage coefficient
    T comp;         // resonance compensation
    T g;            // diode stage coefficient
    T k;            // resonance feedback 0..4.4
};

// Flush for the single-precision core: keeps states out of the denormal range.
template <class T>
T flush(T v) {
    return select((v > -1e-20f) & (v < 1e-20f), splat<T>(0.0f), v);
}

// Rational tanh-like saturation, reaching exactly +-1 at +-3.
template <class T>
T sat(T u) {
    const T r = ((u * u + 27.0f) * u) / (9.0f * (u * u) + 27.0f);
    return select(u > 3.0f, splat<T>(1.0f), select(u < -3.0f, splat<T>(-1.0f), r));
}

template <class T>
T clampDiode(T v) {
    return select(v < -8.0f, splat<T>(-8.0f), select(v > 8.0f, splat<T>(8.0f), v));
}

// One transistor stage: a one-pole low-pass with a zero (0.7692308 = 1/1.3,
// 0.23076923 = 0.3/1.3) fed with v; returns the new output, unflushed.
template <class T>
inline T onePole(T& prevIn, T& out, T f, T v) {
    const T y = out + f * ((0.7692308f * v + 0.23076923f * prevIn) - out);
    prevIn = flush(v);
    out = flush(y);
    return y;
}

// One four-times-rate step of the core for a mode of LadderMode. Always
// inlined, so that within a block loop the state stays in registers.
template <int Mode, class T>
inline __attribute__((always_inline)) T step(Core<T>& c, T in) {
    if (Mode == kLadderDiode) {
        const T d1 = c.diode[0], d2 = c.diode[1], d3 = c.diode[2], d4 = c.diode[3];
        const T kd = 3.6363635f * c.k;  // 16 at full resonance

        // Biased saturation in the feedback path, offset so that d4 = 0 feeds
        // back 0 (sat(0.18) is 0.17829049 exactly); the saturated ends are the
        // same formula with sat at +-1.
        const T arg = kd * d4 + 0.18f;
        const T fb =
            select(arg > 3.0f, splat<T>(0.9449659f),
                   select(arg < -3.0f, splat<T>(-1.355034f), 1.15f * (sat(arg) - 0.17829049f)));
        const T s = sat((kd * 0.045f + 1.0f) * in - fb);

        // Coupled stages, each from the raw new value of the one before.
        const T n1 = ((0.5f * d2 + s) - 1.5f * d1) * c.g + d1;
        const T n2 = ((0.5f * n1 + 0.5f * d3) - d2) * c.g + d2;
        const T n3 = ((0.5f * n2 + 0.5f * d4) - d3) * c.g + d3;
        const T n4 = (0.5f * n3 - 0.5f * d4) * c.g + d4;
        c.diode[0] = flush(clampDiode(n1));
        c.diode[1] = flush(clampDiode(n2));
        c.diode[2] = flush(clampDiode(n3));
        c.diode[3] = flush(clampDiode(n4));

        const T small = select((n4 > -1e-20f) & (n4 < 1e-20f), splat<T>(0.0f), 1.6f * n4);
        return select(n4 < -8.0f, splat<T>(-12.8f), select(n4 > 8.0f, splat<T>(12.8f), small));
    }

    // Resonance: unit-delay feedback of the last stage, with the input's
    // half-level subtracted so the pass band keeps more of its level.
    const T u = in - ((c.stageOut[3] - 0.5f * in) * c.k) * c.comp;
    const T s = sat(u);

    // Four one-pole low-passes with a zero; the unflushed output feeds the next stage.
    const T y0 = onePole(c.stageIn[0], c.stageOut[0], c.f, s);
    const T y1 = onePole(c.stageIn[1], c.stageOut[1], c.f, y0);
    const T y2 = onePole(c.stageIn[2], c.stageOut[2], c.f, y1);
    const T y3 = onePole(c.stageIn[3], c.stageOut[3], c.f, y2);
    const T y[4] = {y0, y1, y2, y3};

    switch (Mode) {
        case kLadderLowPass2:
            return y[1];
        case kLadderBandPass:
            return 4.0f * (y[3] + y[1]) - 8.0f * y[2];
        case kLadderHighPass4:
            return ((y[3] + s) - 4.0f * (y[2] + y[0])) + 6.0f * y[1];
        case kLadderLowPass4Comp:
            return (0.35f * c.k + 1.0f) * y[3];
        default:
            return y[3];
    }
}

// One step of the mode's core; modes outside 0..5 play the four-pole low-pass.
template <class T>
T stepMode(Core<T>& c, T in, int mode) {
    switch (mode) {
        case kLadderLowPass2:
            return step<kLadderLowPass2>(c, in);
        case kLadderBandPass:
            return step<kLadderBandPass>(c, in);
        case kLadderHighPass4:
            return step<kLadderHighPass4>(c, in);
        case kLadderDiode:
            return step<kLadderDiode>(c, in);
        case kLadderLowPass4Comp:
            return step<kLadderLowPass4Comp>(c, in);
        default:
            return step<kLadderLowPass4>(c, in);
    }
}

// Runs the core over the four-times-rate samples of n engine-rate samples in
// place. Returns how many engine-rate samples ended with a finite fourth
// stage in both cores before the first that did not (n when all did); the
// core stops after that sample.
template <int Mode>
int runCore(Core<float>& c, float* x, int n) {
    for (int t = 0; t < n; ++t) {
        for (int j = 4 * t; j < 4 * t + 4; ++j) x[j] = step<Mode>(c, x[j]);
        if (!std::isfinite(c.stageOut[3]) || !std::isfinite(c.diode[3])) return t;
    }
    return n;
}

// The mode is fixed for the block, so the choice is made once, outside the loop.
int runCore(Core<float>& c, float* x, int n, int mode) {
    switch (mode) {
        case kLadderLowPass2:
            return runCore<kLadderLowPass2>(c, x, n);
        case kLadderBandPass:
            return runCore<kLadderBandPass>(c, x, n);
        case kLadderHighPass4:
            return runCore<kLadderHighPass4>(c, x, n);
        case kLadderDiode:
            return runCore<kLadderDiode>(c, x, n);
        case kLadderLowPass4Comp:
            return runCore<kLadderLowPass4Comp>(c, x, n);
        default:
            return runCore<kLadderLowPass4>(c, x, n);
    }
}

Core<float> loadCore(const Ladder& l, float k) {
    Core<float> c;
    for (int i = 0; i < 4; ++i) {
        c.stageIn[i] = l.stageIn[i];
        c.stageOut[i] = l.stageOut[i];
        c.diode[i] = l.diodeState[i];
    }
    c.f = l.stageCoef;
    c.comp = l.resComp;
    c.g = l.diodeCoef;
    c.k = k;
    return c;
}

void storeCore(Ladder& l, const Core<float>& c) {
    for (int i = 0; i < 4; ++i) {
        l.stageIn[i] = c.stageIn[i];
        l.stageOut[i] = c.stageOut[i];
        l.diodeState[i] = c.diode[i];
    }
}

// Input gain: unity up to 1, then half the excess, capped at 2.5 (drive 4).
// False for a NaN drive, which leaves the input unscaled.
bool driveGain(float drive, float& gain) {
    if (std::isnan(drive)) return false;
    if (drive < 0.0f) {
        gain = 0.0f;
    } else if (drive <= 1.0f) {
        gain = drive;
    } else if (drive <= 4.0f) {
        gain = 1.0f + (drive - 1.0f) * 0.5f;
    } else {
        gain = 2.5f;
    }
    return true;
}

// Resonance 4.4 x r with r clamped to [0, 1]; NaN gives 0.
float feedback(float resonance) {
    float res = resonance;
    if (std::isnan(res) || res < 0.0f) res = 0.0f;
    if (res > 1.0f) res = 1.0f;
    return 4.4f * res;
}

int roundMode(float mode) {
    const double m = std::floor((double)mode + 0.5);
    if (std::isnan(m) || m < 0.0) return 0;
    if (m > 5.0) return 5;
    return (int)m;
}

}  // namespace

void Ladder::prepare(double rate) {
    *this = Ladder{};
    sampleRate = rate;
    cachedCutoff = -1.0f;
}

void Ladder::clear() {
    const double rate = sampleRate;
    const float f = stageCoef, comp = resComp, g = diodeCoef;
    *this = Ladder{};
    sampleRate = rate;
    stageCoef = f;
    resComp = comp;
    diodeCoef = g;
    cachedCutoff = -1.0f;
}

float Ladder::tick(float in, float cutoffHz, float resonance, float drive, float mode) {
    float x = in;
    process(&x, 1, cutoffHz, resonance, drive, mode);
    return x;
}

void Ladder::process(float* samples, int n, float cutoffHz, float resonance, float drive,
                     float mode) {
    while (n > 0) {
        const int count = n < kPass ? n : kPass;
        // Coefficients follow the cutoff only when it changes (a NaN never
        // matches). A cached -1 means "none" even when -1 is the argument, so
        // a caller passing -1 right after prepare still gets coefficients.
        // Polynomial fits of the tuned one-pole coefficient and of the
        // resonance compensation in the 4x angular frequency. The arguments
        // hold for the block, so one check stands for every sample's.
        if (!(cutoffHz == cachedCutoff) || cachedCutoff == -1.0f) {
            cachedCutoff = cutoffHz;
            double fc = std::isnan(cutoffHz) ? 1000.0 : cutoffHz < 5.0f ? 5.0 : (double)cutoffHz;
            if (fc > 0.425 * sampleRate) fc = 0.425 * sampleRate;
            const float wc = (float)((6.283185307179586 * fc) / (4.0 * sampleRate));
            const float r = wc * wc;
            stageCoef = ((0.9892f * wc - 0.4324f * r) + (0.1381f * wc) * r) - (0.0202f * r) * r;
            resComp = ((0.0536f * wc + 1.006f) - 0.095f * r) - (0.05f * r) * r;
            const float t = (float)std::tan((3.141592653589793 * fc) / (4.0 * sampleRate));
            float g = t / (1.0f + t);
            if (g < 0.0001f) g = 0.0001f;
            if (g > 0.72f) g = 0.72f;
            diodeCoef = g;
        }

        float x1[kPass];
        float x2[2 * kPass];
        float x4[4 * kPass];
        float gain;
        const bool scaled = driveGain(drive, gain);
        for (int t = 0; t < count; ++t) x1[t] = scaled ? samples[t] * gain : samples[t];
        upSteep.process(x1, count, x2);
        upWide.process(x2, 2 * count, x4);

        Core<float> core = loadCore(*this, feedback(resonance));
        const int good = runCore(core, x4, count, roundMode(mode));
        storeCore(*this, core);

        // The samples before a non-finite fourth stage come out as usual.
        if (good > 0) {
            downWide.process(x4, 2 * good, x2);
            downSteep.process(x2, good, samples);
        }
        if (good < count) {
            // That sample clears the whole filter and yields 0; the rest of
            // the block starts again from silence.
            clear();
            samples[good] = 0.0f;
            samples += good + 1;
            n -= good + 1;
            continue;
        }
        samples += count;
        n -= count;
    }
}

float Ladder::at2x(float x, float k, int mode) {
    float a, b;
    upWide.tick(x, a, b);
    const float s1 = step4x(a, k, mode);
    const float s2 = step4x(b, k, mode);
    return downWide.tick(s1, s2);
}

float Ladder::step4x(float in, float k, int mode) {
    Core<float> core = loadCore(*this, k);
    const float y = stepMode(core, in, mode);
    storeCore(*this, core);
    return y;
}

float Ladder::stepDiode4x(float in, float k) {
    Core<float> core = loadCore(*this, k);
    const float y = step<kLadderDiode>(core, in);
    storeCore(*this, core);
    return y;
}

}  // namespace qvn
