#include "dsp/ladder.h"

#include <cmath>

#include "dsp/ladder_core.h"
#include "dsp/math.h"
#include "dsp/numeric.h"

namespace qvn_dsp {

namespace {

using namespace ladder_core;

// Polynomial fits in the four-times-rate angular frequency wc (see ladder.h).
constexpr float kStageFit[4] = {0.9892f, 0.4324f, 0.1381f, 0.0202f};
constexpr float kCompFit[4] = {1.006f, 0.0536f, 0.095f, 0.05f};

// Runs one core over the four-times-rate samples of n engine-rate samples.
// Returns how many engine-rate samples ended with finite fourth stages (the
// transistor and the diode ladder's) before the first that did not (n when
// all did); the core stops after that sample.
template <int Mode>
int runCore(Core<float>& c, const float* in, float* out, int n) {
    for (int t = 0; t < n; ++t) {
        for (int j = 4 * t; j < 4 * t + 4; ++j) out[j] = step<Mode>(c, in[j]);
        if (!(finite(c.stageOut[3]) && finite(c.diode[3]))) return t;
    }
    return n;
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
    for (int start = 0; start < n; start += kLadderPass) {
        const int len = n - start < kLadderPass ? n - start : kLadderPass;
        runPass(samples + start, len, setUp(cutoffHz, resonance, drive, mode));
    }
}

void Ladder::runPass(float* samples, int n, const LadderSetup& s) {
    float x1[kLadderPass];
    float x2[2 * kLadderPass];
    float up[4 * kLadderPass];
    for (int t = 0; t < n; ++t) x1[t] = s.scaledInput(samples[t]);
    upSteep.process(x1, n, x2);
    upWide.process(x2, 2 * n, up);
    finishPass(up, samples, n, s);
}

LadderSetup Ladder::setUp(float cutoffHz, float resonance, float drive, float mode) {
    // Coefficients follow the cutoff only when it changes (a NaN never
    // matches). A cached -1 means "none" even when -1 is the argument, so a
    // caller passing -1 right after prepare still gets coefficients.
    if (!(cutoffHz == cachedCutoff) || cachedCutoff == -1.0f) {
        cachedCutoff = cutoffHz;
        double fc = std::isnan(cutoffHz) ? 1000.0 : cutoffHz < 5.0f ? 5.0 : (double)cutoffHz;
        if (fc > 0.425 * sampleRate) fc = 0.425 * sampleRate;
        const float wc = (float)((kTwoPi * fc) / (4.0 * sampleRate));
        const float r = wc * wc;
        stageCoef = ((kStageFit[0] * wc - kStageFit[1] * r) + (kStageFit[2] * wc) * r) -
                    (kStageFit[3] * r) * r;
        resComp = ((kCompFit[1] * wc + kCompFit[0]) - kCompFit[2] * r) - (kCompFit[3] * r) * r;
        const float t = (float)math::tan((kPi * fc) / (4.0 * sampleRate));
        float g = t / (1.0f + t);
        if (g < 0.0001f) g = 0.0001f;
        if (g > 0.72f) g = 0.72f;
        diodeCoef = g;
    }
    LadderSetup s{};
    s.cutoffHz = cutoffHz;
    s.resonance = resonance;
    s.drive = drive;
    s.mode = mode;
    s.scaled = driveGain(drive, s.gain);
    s.k = feedback(resonance);
    s.coreMode = modeIndex(mode, kLadderModeCount);
    return s;
}

void Ladder::finishPass(const float* up, float* samples, int n, const LadderSetup& s) {
    float down[4 * kLadderPass];
    Core<float> c = loadCore(*this, s.k);
    const int good =
        byMode(s.coreMode, [&](auto m) { return runCore<decltype(m)::value>(c, up, down, n); });
    storeCore(*this, c);
    if (good > 0) {
        float x2[2 * kLadderPass];
        downWide.process(down, 2 * good, x2);
        downSteep.process(x2, good, samples);
    }
    if (good < n) {
        clear();
        samples[good] = 0.0f;
        process(samples + good + 1, n - good - 1, s.cutoffHz, s.resonance, s.drive, s.mode);
    }
}

}  // namespace qvn_dsp
