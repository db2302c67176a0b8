#pragma once
// The sound sources of a voice besides its main oscillator: the stereo noise
// pair (the NOISE oscillator type), the filtered noise layer, the click and the
// sub-oscillator. They work on the voice's own fields; the render chunk decides
// when each runs. Within a sample they are called in the order noisePair,
// subSample, noiseLayer, clickSample, and their random draws follow that order.

#include "dsp/blep_table.h"
#include "dsp/note_frequency.h"
#include "dsp/numeric.h"
#include "dsp/one_pole.h"
#include "engine/voice.h"
#include "engine/voice_rng.h"

namespace qvn_engine {

// Two noise samples spread across the stereo field. One noise sample (three
// draws) when `stereo` is clear, in which case both outputs are equal; two
// (six draws) when it is set. Spread 1 gives each channel its own noise,
// spread 0 both the average. Inline, as is noiseLayer: a voice runs them on
// every sample.
inline void noisePair(Voice& voice, bool stereo, double spread, float& left, float& right) {
    uint32_t state = liveState(voice.rngState);
    const float a = liveNoiseSample(state);
    const float b = stereo ? liveNoiseSample(state) : a;
    voice.rngState = state;
    const float mid = (a + b) * 0.5f;
    const float side = ((a - b) * 0.5f) * float(spread);
    left = mid + side;
    right = mid - side;
}

enum NoiseMode { kNoiseLowPass = 0, kNoiseBandPass = 1, kNoiseHighPass = 2 };

// One sample of the noise layer's one-pole stages (see noiseLayer).
inline double shapeNoise(double x, double& low, double& high, double a, int mode) {
    if (mode == kNoiseBandPass) {
        const double y1 = qvn_dsp::onePoleLowPass(low, x, a);
        const double y2 = qvn_dsp::onePoleLowPass(high, y1, 0.5 * a);
        return y1 - y2;
    }
    if (mode == kNoiseHighPass) return x - qvn_dsp::onePoleLowPass(high, x, a);
    return qvn_dsp::onePoleLowPass(low, x, a);
}

// The noise layer: noise shaped by one-pole stages (`mode` 0 low-pass, 1
// band-pass, 2 high-pass, each with tone coefficient `toneCoef` = g / (1 + g))
// and scaled by flamGain x level, and by the noise envelope when `decayOn`,
// which then decays by `decayFactor`. Adds into `left` and `right`. With
// `stereo` clear only the left filter runs and the right states hold.
inline void noiseLayer(Voice& voice, bool stereo, double spread, double flamGain, double level,
                       double toneCoef, int mode, bool decayOn, double decayFactor, float& left,
                       float& right) {
    uint32_t state = liveState(voice.rngState);
    const double a = double(liveNoiseSample(state));
    const double b = stereo ? double(liveNoiseSample(state)) : a;
    voice.rngState = state;
    const double mid = (a + b) * 0.5;
    const double side = ((a - b) * 0.5) * spread;
    const double outL = shapeNoise(mid + side, voice.noiseLowL, voice.noiseHighL, toneCoef, mode);
    const double outR =
        stereo ? shapeNoise(mid - side, voice.noiseLowR, voice.noiseHighR, toneCoef, mode) : outL;
    double g = flamGain * level;
    if (decayOn) {
        g = g * voice.noiseEnv;
        voice.noiseEnv = qvn_dsp::flush(voice.noiseEnv * decayFactor);
    }
    left += float(outL) * float(g);
    right += float(outR) * float(g);
}

// One sample of the click: a noise burst under the click envelope through a
// band-pass at clickHz, times `level`; the envelope then decays by
// `decayFactor`. Three draws.
float clickSample(Voice& voice, float clickHz, double level, double decayFactor);

// One sample of the sub-oscillator at `note` + `offset` semitones (clamped to
// [8 Hz, 0.48 x rate]), shape 0 SINE, 1 TRI, 2 SAW, 3 PULSE, times `level`.
// The saw and pulse steps are band-limited; the residual bank decays every
// sample whatever the shape.
float subSample(Voice& voice, const qvn_dsp::BlepTable& table, double sampleRate, double note,
                double offset, int shape, double level);

}  // namespace qvn_engine
