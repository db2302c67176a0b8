#include "dsp/ladder.h"

#include <cmath>
#include <type_traits>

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

// A finite value in every lane: v - v is 0 for finite v, NaN otherwise.
inline bool finite(float v) { return v - v == 0.0f; }
inline Int4 finite(Float4 v) { return v - v == 0.0f; }

// Runs one core over the four-times-rate samples of n engine-rate samples.
// Returns how many engine-rate samples ended with a finite fourth stage in
// both cores before the first that did not (n when all did); the core stops
// after that sample.
template <int Mode>
int runCore(Core<float>& c, const float* in, float* out, int n) {
    for (int t = 0; t < n; ++t) {
        for (int j = 4 * t; j < 4 * t + 4; ++j) out[j] = step<Mode>(c, in[j]);
        if (!(finite(c.stageOut[3]) && finite(c.diode[3]))) return t;
    }
    return n;
}

// V vectors of four cores side by side, their samples interleaved step by
// step as in[s x V + v]; the two chains of V = 2 overlap in the pipeline.
// True when every core stayed finite at every engine-rate sample; otherwise
// the lanes are to be run again one by one.
template <int Mode, int V>
bool runLanes(Core<Float4>* cores, const Float4* in, Float4* out, int n) {
    Core<Float4> c0 = cores[0];
    Core<Float4> c1 = cores[V - 1];
    Int4 ok = Int4{} - 1;
    for (int t = 0; t < n; ++t) {
        for (int s = 4 * t; s < 4 * t + 4; ++s) {
            out[s * V] = step<Mode>(c0, in[s * V]);
            if constexpr (V == 2) out[s * V + 1] = step<Mode>(c1, in[s * V + 1]);
        }
        ok &= finite(c0.stageOut[3]) & finite(c0.diode[3]);
        if constexpr (V == 2) ok &= finite(c1.stageOut[3]) & finite(c1.diode[3]);
    }
    cores[0] = c0;
    if constexpr (V == 2) cores[1] = c1;
    return (ok[0] & ok[1] & ok[2] & ok[3]) != 0;
}

// The mode is fixed for a group, so the choice is made once, outside the loop.
template <class Run>
auto byMode(int mode, Run run) {
    switch (mode) {
        case kLadderLowPass2:
            return run(std::integral_constant<int, kLadderLowPass2>{});
        case kLadderBandPass:
            return run(std::integral_constant<int, kLadderBandPass>{});
        case kLadderHighPass4:
            return run(std::integral_constant<int, kLadderHighPass4>{});
        case kLadderDiode:
            return run(std::integral_constant<int, kLadderDiode>{});
        case kLadderLowPass4Comp:
            return run(std::integral_constant<int, kLadderLowPass4Comp>{});
        default:
            return run(std::integral_constant<int, kLadderLowPass4>{});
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
    for (int start = 0; start < n; start += kPass) {
        LadderBlock block = {this,     samples + start, n - start < kPass ? n - start : kPass,
                             cutoffHz, resonance,       drive,
                             mode};
        processLadders(&block, 1);
    }
}

namespace {

// One block's arguments as the core takes them, and how its core went.
struct Staged {
    float gain;    // input gain, when scaled
    bool scaled;   // the drive scales the input
    float k;       // resonance feedback
    int mode;      // rounded mode
    int good;      // engine-rate samples the core finished finite
    bool grouped;  // its core has run
};

// Coefficients for the block's cutoff, the drive gain, the feedback and the
// mode.
void prepareBlock(const LadderBlock& b, Staged& w) {
    Ladder& l = *b.ladder;
    // Coefficients follow the cutoff only when it changes (a NaN never
    // matches). A cached -1 means "none" even when -1 is the argument, so a
    // caller passing -1 right after prepare still gets coefficients.
    // Polynomial fits of the tuned one-pole coefficient and of the resonance
    // compensation in the 4x angular frequency. The arguments hold for the
    // block, so one check stands for every sample's.
    if (!(b.cutoffHz == l.cachedCutoff) || l.cachedCutoff == -1.0f) {
        l.cachedCutoff = b.cutoffHz;
        double fc = std::isnan(b.cutoffHz) ? 1000.0 : b.cutoffHz < 5.0f ? 5.0 : (double)b.cutoffHz;
        if (fc > 0.425 * l.sampleRate) fc = 0.425 * l.sampleRate;
        const float wc = (float)((6.283185307179586 * fc) / (4.0 * l.sampleRate));
        const float r = wc * wc;
        l.stageCoef = ((0.9892f * wc - 0.4324f * r) + (0.1381f * wc) * r) - (0.0202f * r) * r;
        l.resComp = ((0.0536f * wc + 1.006f) - 0.095f * r) - (0.05f * r) * r;
        const float t = (float)std::tan((3.141592653589793 * fc) / (4.0 * l.sampleRate));
        float g = t / (1.0f + t);
        if (g < 0.0001f) g = 0.0001f;
        if (g > 0.72f) g = 0.72f;
        l.diodeCoef = g;
    }
    w.k = feedback(b.resonance);
    w.mode = roundMode(b.mode);
    w.grouped = false;
    w.scaled = driveGain(b.drive, w.gain);
}

float scaledInput(const LadderBlock& b, const Staged& w, int t) {
    return w.scaled ? b.samples[t] * w.gain : b.samples[t];
}

// One block's four-times-rate core input and output, where its core runs
// on its own (kept off the block records, so a batch stays light on stack).
struct OwnRun {
    float up[4 * kPass];
    float down[4 * kPass];
};

// The block's four-times-rate core input, through its own interpolators.
void upsample(const LadderBlock& b, const Staged& w, OwnRun& r) {
    Ladder& l = *b.ladder;
    float x1[kPass];
    float x2[2 * kPass];
    for (int t = 0; t < b.n; ++t) x1[t] = scaledInput(b, w, t);
    l.upSteep.process(x1, b.n, x2);
    l.upWide.process(x2, 2 * b.n, r.up);
}

// Runs one block's core over r.up into r.down.
void runOne(const LadderBlock& b, Staged& w, OwnRun& r) {
    Core<float> c = loadCore(*b.ladder, w.k);
    w.good =
        byMode(w.mode, [&](auto m) { return runCore<decltype(m)::value>(c, r.up, r.down, b.n); });
    storeCore(*b.ladder, c);
}

// The decimators over the samples the core finished; a non-finite fourth
// stage clears the whole filter at that sample, which yields 0, and the rest
// of the block starts again from silence.
void stageOut(const LadderBlock& b, const Staged& w, const OwnRun& r) {
    Ladder& l = *b.ladder;
    if (w.good > 0) {
        float x2[2 * kPass];
        l.downWide.process(r.down, 2 * w.good, x2);
        l.downSteep.process(x2, w.good, b.samples);
    }
    if (w.good < b.n) {
        l.clear();
        b.samples[w.good] = 0.0f;
        LadderBlock rest = b;
        rest.samples += w.good + 1;
        rest.n -= w.good + 1;
        if (rest.n > 0) processLadders(&rest, 1);
    }
}

// Runs up to eight blocks of equal length and mode side by side, filter v
// of the group in float lane v of the voice-interleaved layout the cores
// take (four lanes per vector, two vectors at once): the resamplers work in
// that layout too, so samples cross between layouts only at the engine rate.
// A group whose core meets a non-finite state runs its cores again one at a
// time, which finds where each one stopped.
void runGroup(const LadderBlock* blocks, Staged* work, const int* members, int size) {
    if (size == 1) {
        const LadderBlock& b = blocks[members[0]];
        Staged& w = work[members[0]];
        OwnRun r;
        upsample(b, w, r);
        runOne(b, w, r);
        stageOut(b, w, r);
        return;
    }

    const int n = blocks[members[0]].n;
    const int mode = work[members[0]].mode;
    const int vectors = size > 4 ? 2 : 1;
    const int width = 4 * vectors;

    // Unused lanes hold silence with zero history and coefficients, which stays silent.
    HalfbandInterpolator<HalfbandSteep>* upSteep[8] = {};
    HalfbandInterpolator<HalfbandWide>* upWide[8] = {};
    HalfbandDecimator<HalfbandWide>* downWide[8] = {};
    HalfbandDecimator<HalfbandSteep>* downSteep[8] = {};
    float x1[kPass * 8] = {};
    for (int i = 0; i < size; ++i) {
        const LadderBlock& b = blocks[members[i]];
        upSteep[i] = &b.ladder->upSteep;
        upWide[i] = &b.ladder->upWide;
        downWide[i] = &b.ladder->downWide;
        downSteep[i] = &b.ladder->downSteep;
        for (int t = 0; t < n; ++t) x1[t * width + i] = scaledInput(b, work[members[i]], t);
    }
    float x2[2 * kPass * 8];
    Float4 in[4 * kPass * 2];
    Float4 out[4 * kPass * 2];
    HalfbandInterpolator<HalfbandSteep>::processLanes(upSteep, width, x1, n, x2);
    HalfbandInterpolator<HalfbandWide>::processLanes(upWide, width, x2, 2 * n, (float*)in);

    Core<Float4> cores[2] = {};
    for (int i = 0; i < size; ++i) {
        const Core<float> c = loadCore(*blocks[members[i]].ladder, work[members[i]].k);
        Core<Float4>& lanes = cores[i / 4];
        const int lane = i % 4;
        for (int j = 0; j < 4; ++j) {
            lanes.stageIn[j][lane] = c.stageIn[j];
            lanes.stageOut[j][lane] = c.stageOut[j];
            lanes.diode[j][lane] = c.diode[j];
        }
        lanes.f[lane] = c.f;
        lanes.comp[lane] = c.comp;
        lanes.g[lane] = c.g;
        lanes.k[lane] = c.k;
    }
    const bool finiteAll = byMode(mode, [&](auto m) {
        return vectors == 2 ? runLanes<decltype(m)::value, 2>(cores, in, out, n)
                            : runLanes<decltype(m)::value, 1>(cores, in, out, n);
    });
    if (!finiteAll) {
        OwnRun r;
        for (int i = 0; i < size; ++i) {
            const LadderBlock& b = blocks[members[i]];
            Staged& w = work[members[i]];
            for (int s = 0; s < 4 * n; ++s) r.up[s] = in[s * vectors + i / 4][i % 4];
            runOne(b, w, r);
            stageOut(b, w, r);
        }
        return;
    }
    for (int i = 0; i < size; ++i) {
        Core<float> c;
        const Core<Float4>& lanes = cores[i / 4];
        const int lane = i % 4;
        for (int j = 0; j < 4; ++j) {
            c.stageIn[j] = lanes.stageIn[j][lane];
            c.stageOut[j] = lanes.stageOut[j][lane];
            c.diode[j] = lanes.diode[j][lane];
        }
        storeCore(*blocks[members[i]].ladder, c);
    }
    HalfbandDecimator<HalfbandWide>::processLanes(downWide, width, (const float*)out, 2 * n, x2);
    float y[kPass * 8];
    HalfbandDecimator<HalfbandSteep>::processLanes(downSteep, width, x2, n, y);
    for (int i = 0; i < size; ++i) {
        float* samples = blocks[members[i]].samples;
        for (int t = 0; t < n; ++t) samples[t] = y[t * width + i];
    }
}

}  // namespace

void processLadders(LadderBlock* blocks, int count) {
    constexpr int kBatch = 16;
    for (int first = 0; first < count; first += kBatch) {
        LadderBlock* batch = blocks + first;
        const int size = count - first < kBatch ? count - first : kBatch;
        Staged work[kBatch];
        for (int i = 0; i < size; ++i) {
            if (batch[i].n > 0) prepareBlock(batch[i], work[i]);
        }
        // Blocks of one length and mode, up to eight, share a run of the core.
        for (int i = 0; i < size; ++i) {
            if (batch[i].n <= 0 || work[i].grouped) continue;
            int members[8] = {};
            int group = 0;
            for (int j = i; j < size && group < 8; ++j) {
                if (batch[j].n > 0 && batch[j].n == batch[i].n && !work[j].grouped &&
                    work[j].mode == work[i].mode) {
                    work[j].grouped = true;
                    members[group++] = j;
                }
            }
            runGroup(batch, work, members, group);
        }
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
