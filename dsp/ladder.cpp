#include "dsp/ladder.h"

#include <cmath>

namespace qvn {

namespace {

// Flush for the single-precision core: keeps states out of the denormal range.
float flush(float v) { return v > -1e-20f && v < 1e-20f ? 0.0f : v; }

// Rational tanh-like saturation, reaching exactly +-1 at +-3.
float sat(float u) {
    if (u > 3.0f) return 1.0f;
    if (u < -3.0f) return -1.0f;
    return ((u * u + 27.0f) * u) / (9.0f * (u * u) + 27.0f);
}

float clampDiode(float v) {
    if (v < -8.0f) return -8.0f;
    if (v > 8.0f) return 8.0f;
    return v;
}

// Input gain: unity up to 1, then half the excess, capped at 2.5 (drive 4).
float applyDrive(float in, float drive) {
    if (std::isnan(drive)) return in;
    if (drive < 0.0f) return in * 0.0f;
    if (drive <= 1.0f) return in * drive;
    if (drive <= 4.0f) return in * (1.0f + (drive - 1.0f) * 0.5f);
    return in * 2.5f;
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
    // Coefficients follow the cutoff only when it changes (a NaN never matches).
    // A cached -1 means "none" even when -1 is the argument, so a caller
    // passing -1 right after prepare still gets coefficients. Polynomial fits
    // of the tuned one-pole coefficient and of the resonance compensation in
    // the 4x angular frequency.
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

    float res = resonance;
    if (std::isnan(res) || res < 0.0f) res = 0.0f;
    if (res > 1.0f) res = 1.0f;
    const float k = 4.4f * res;
    const int m = roundMode(mode);

    float a, b;
    upSteep.tick(applyDrive(in, drive), a, b);
    const float o1 = at2x(a, k, m);
    const float o2 = at2x(b, k, m);
    const float out = downSteep.tick(o1, o2);

    if (!std::isfinite(stageOut[3]) || !std::isfinite(diodeState[3])) {
        clear();
        return 0.0f;
    }
    return out;
}

float Ladder::at2x(float x, float k, int mode) {
    float a, b;
    upWide.tick(x, a, b);
    const float s1 = step4x(a, k, mode);
    const float s2 = step4x(b, k, mode);
    return downWide.tick(s1, s2);
}

float Ladder::step4x(float in, float k, int mode) {
    if (mode == kLadderDiode) return stepDiode4x(in, k);

    // Resonance: unit-delay feedback of the last stage, with the input's
    // half-level subtracted so the pass band keeps more of its level.
    const float u = in - ((stageOut[3] - 0.5f * in) * k) * resComp;
    const float s = sat(u);

    // Four one-pole low-passes with a zero (0.7692308 = 1/1.3, 0.23076923 = 0.3/1.3);
    // the unflushed output feeds the next stage.
    const float f = stageCoef;
    float y[4];
    float v = s;
    for (int i = 0; i < 4; ++i) {
        y[i] = stageOut[i] + f * ((0.7692308f * v + 0.23076923f * stageIn[i]) - stageOut[i]);
        stageIn[i] = flush(v);
        stageOut[i] = flush(y[i]);
        v = y[i];
    }

    switch (mode) {
        case kLadderLowPass2:
            return y[1];
        case kLadderBandPass:
            return 4.0f * (y[3] + y[1]) - 8.0f * y[2];
        case kLadderHighPass4:
            return ((y[3] + s) - 4.0f * (y[2] + y[0])) + 6.0f * y[1];
        case kLadderLowPass4Comp:
            return (0.35f * k + 1.0f) * y[3];
        default:
            return y[3];
    }
}

float Ladder::stepDiode4x(float in, float k) {
    const float g = diodeCoef;
    const float d1 = diodeState[0], d2 = diodeState[1], d3 = diodeState[2], d4 = diodeState[3];
    const float kd = 3.6363635f * k;  // 16 at full resonance

    // Biased saturation in the feedback path, offset so that d4 = 0 feeds back
    // 0 (sat(0.18) is 0.17829049 exactly); the saturated ends are the same
    // formula with sat at +-1.
    const float arg = kd * d4 + 0.18f;
    float fb;
    if (arg > 3.0f) {
        fb = 0.9449659f;
    } else if (arg < -3.0f) {
        fb = -1.355034f;
    } else {
        fb = 1.15f * (sat(arg) - 0.17829049f);
    }
    const float s = sat((kd * 0.045f + 1.0f) * in - fb);

    // Coupled stages, each from the raw new value of the one before.
    const float n1 = ((0.5f * d2 + s) - 1.5f * d1) * g + d1;
    const float n2 = ((0.5f * n1 + 0.5f * d3) - d2) * g + d2;
    const float n3 = ((0.5f * n2 + 0.5f * d4) - d3) * g + d3;
    const float n4 = (0.5f * n3 - 0.5f * d4) * g + d4;
    diodeState[0] = flush(clampDiode(n1));
    diodeState[1] = flush(clampDiode(n2));
    diodeState[2] = flush(clampDiode(n3));
    diodeState[3] = flush(clampDiode(n4));

    if (n4 < -8.0f) return -12.8f;
    if (n4 > 8.0f) return 12.8f;
    if (flush(n4) == 0.0f) return 0.0f;
    return 1.6f * n4;
}

}  // namespace qvn
