#pragma once
// The ladder's four-times-rate core as templates over the sample type: a
// plain float for one filter, Float4 for four filters side by side (every
// operation is lane-wise, so each lane does exactly the scalar IEEE
// operations). Used by the filter itself (ladder.cpp) and by the scheduler
// that runs several filters' cores together (ladder_lanes.cpp).
#include <type_traits>

#include "dsp/ladder.h"
#include "dsp/lanes.h"

namespace qvn_dsp::ladder_core {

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

// Flush for the single-precision core: a state strictly inside
// (-kLadderFlush, kLadderFlush) becomes 0, which keeps it out of the denormal
// range.
constexpr float kLadderFlush = 1e-20f;

template <class T>
T flush(T v) {
    return select((v > -kLadderFlush) & (v < kLadderFlush), splat<T>(0.0f), v);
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

// The stage's zero: weights 1/1.3 on the new input and 0.3/1.3 on the
// previous one, as floats.
constexpr float kStageNew = 0.7692308f;
constexpr float kStagePrev = 0.23076923f;

// One transistor stage: a one-pole low-pass with a zero fed with v; returns
// the new output, unflushed.
template <class T>
inline T onePole(T& prevIn, T& out, T f, T v) {
    const T y = out + f * ((kStageNew * v + kStagePrev * prevIn) - out);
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

        const T small =
            select((n4 > -kLadderFlush) & (n4 < kLadderFlush), splat<T>(0.0f), 1.6f * n4);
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

// A finite value in every lane: v - v is 0 for finite v, NaN otherwise.
inline bool finite(float v) { return v - v == 0.0f; }
inline Int4 finite(Float4 v) { return v - v == 0.0f; }

// Runs `run` with the mode as a compile-time constant, so the choice is made
// once per block, outside the sample loop; modes outside 0..5 play the
// four-pole low-pass.
template <class Run>
inline auto byMode(int mode, Run run) {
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

inline Core<float> loadCore(const Ladder& l, float k) {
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

inline void storeCore(Ladder& l, const Core<float>& c) {
    for (int i = 0; i < 4; ++i) {
        l.stageIn[i] = c.stageIn[i];
        l.stageOut[i] = c.stageOut[i];
        l.diodeState[i] = c.diode[i];
    }
}

}  // namespace qvn_dsp::ladder_core
