#include <cmath>

#include "engine/param_mapping.h"
#include "engine/params.h"
#include "engine/voice.h"
#include "engine/voice_rng.h"

namespace qvn_engine {

double tuneOffset(float p) {
    if (std::isnan(p)) return 0.0;
    if (p < 0.0f) return -48.0;
    if (p > 1.0f) return 48.0;
    return (double)(96.0f * p - 48.0f);
}

float velocityLevel(int velocity) {
    float v = (float)velocity / 127.0f;
    if (v < 0.01f) v = 0.01f;
    if (v > 1.0f) v = 1.0f;
    return v;
}

void Voice::seedSources(double sampleRate, uint32_t oscSeed, uint32_t superSawSeed,
                        uint32_t fmSeed) {
    osc.prepare(sampleRate);
    osc.reseed(oscSeed);
    superSaw.prepare(sampleRate);
    superSaw.reseed(superSawSeed);
    wave.prepare(sampleRate);
    wave.reseed(oscSeed);
    fm.prepare(sampleRate);
    fm.reseed(fmSeed);
}

void Voice::prepare(double sampleRate, int index) {
    // Each voice gets its own seed from its index, so the eight voices start
    // with distinct oscillator phases.
    const uint32_t base = (uint32_t)(index + 1) * 0x9e3779b1u;
    const uint32_t seed = base ^ 0x9e3779b9u;

    clickFilter.prepare(sampleRate);
    filterL.prepare(sampleRate);
    filterR.prepare(sampleRate);
    ladderL.prepare(sampleRate);
    ladderR.prepare(sampleRate);
    rngState = seed;
    seedSources(sampleRate, seed, base ^ 0x3b9223e3u, seed);
    clear();

    active = false;
    gate = false;
    note = 60;
    fullNote = 60;
    noteStamp = 0;
    velocity = 1.0f;
    currentPitch = 60.0;
    targetPitch = 60.0;
    ampEnv.clear();
    filterEnv.clear();
    pitchEnv = 0.0;
    pitchMidEnv = 0.0;
    bodyEnv = 0.0;
    noiseEnv = 0.0;
    clickEnv = 0.0;
    noteTime = 0.0;
    lfoPhase = 0.0;
    lfoHold = 0.0;
}

void Voice::clear() {
    subPhase = 0.0;
    subResidual.clear();
    filterL.clear();
    filterR.clear();
    clickFilter.clear();
    ladderL.clear();
    ladderR.clear();
    hpfStateL = 0.0;
    hpfStateR = 0.0;
    noiseLowL = 0.0;
    noiseLowR = 0.0;
    noiseHighL = 0.0;
    noiseHighR = 0.0;
}

void Voice::startNote(double sampleRate, int note, int velocity, uint32_t stamp, uint32_t seed,
                      const float* params, const ParamMask& mask, const float* overrides,
                      bool glideFrom) {
    for (int i = 0; i < kParamCount; ++i) {
        float v = params != nullptr ? params[i] : kValues[i].def;
        if (overrides != nullptr && mask.has(i)) v = overrides[i];
        this->params[i] = finiteOrDefault(i, v);
    }
    const float mode = paramToReal(pid::mode, this->params[pid::mode]);
    const double tune = tuneOffset(this->params[pid::tune]);

    this->note = (int16_t)note;
    fullNote = note;
    active = true;
    gate = true;
    noteStamp = stamp;
    this->velocity = velocityLevel(velocity);
    targetPitch = (double)note + tune;
    if (!glideFrom) currentPitch = (double)note + tune;

    // Start phases depend on the note seed alone, so a job renders the same
    // every time; the generators treat a zero seed as kXorshiftZeroSeed.
    seedSources(sampleRate, seed != 0 ? seed : qvn_dsp::kXorshiftZeroSeed, seed ^ 0x5a5aa5a5u,
                seed);
    clear();

    ampEnv.noteOn();
    filterEnv.noteOn();
    pitchEnv = 1.0;
    pitchMidEnv = 1.0;
    bodyEnv = 1.0;
    noiseEnv = 1.0;
    clickEnv = 1.0;
    noteTime = 0.0;
    lfoPhase = 0.0;
    // A fresh sample-and-hold value for every note, from the voice's own
    // generator, which keeps running across notes.
    lfoHold = (double)nextBipolar(rngState);

    // A near-sine classic oscillator on a drum starts at its crest.
    if (mode == 1.0f && paramToReal(pid::osc1_type, this->params[pid::osc1_type]) == 0.0f &&
        paramToReal(pid::osc1_shape, this->params[pid::osc1_shape]) < 0.2f) {
        osc.phases[0] = 0.25;
    }
}

}  // namespace qvn_engine
