/*
 * One sample of the click and of the sub-oscillator, each advancing the voice's own state: the
 * click draws noise from the voice generator and decays its envelope, the sub-oscillator moves its
 * phase and band-limited step residuals.
 */
#include "engine/voice_sources.h"

#include <cmath>

#include "dsp/math.h"
#include "dsp/numeric.h"
#include "dsp/phase_step.h"
#include "engine/voice_rng.h"

namespace qvn_engine {

using qvn_dsp::crossedUp;
using qvn_dsp::crossingAge;
using qvn_dsp::flush;
using qvn_dsp::kTwoPi;
using qvn_dsp::noteFrequency;
using qvn_dsp::wrapPhase;

namespace {

// Values of subSample's `shape`; any other value renders the sine.
enum SubShape { kSubSine = 0, kSubTri = 1, kSubSaw = 2, kSubPulse = 3 };

}  // namespace

float clickSample(Voice& voice, float clickHz, double level, double decayFactor) {
    const float x = noiseSample(voice.rngState) * float(voice.clickEnv);
    const float y = voice.clickFilter.tick(x, clickHz, 0.35f, 1.0f, 0.0f);
    const float out = y * float(level);
    // The envelope decays after use, so a note's first click sample is at full envelope.
    voice.clickEnv = flush(voice.clickEnv * decayFactor);
    return out;
}

float subSample(Voice& voice, const qvn_dsp::BlepTable& table, double sampleRate, double note,
                double offset, int shape, double level) {
    // Old residuals decay before this sample's steps are added.
    voice.subResidual.decay(table);
    const double d = noteFrequency(note + offset, sampleRate) / sampleRate;
    const double p = voice.subPhase;
    double q = p + d;
    // d is at least 8 Hz / rate, never 0.
    if (shape == kSubPulse && crossedUp(p, q, 0.5)) {
        voice.subResidual.addStep(table, -2.0, crossingAge(q - 0.5, d));
    }
    if (wrapPhase(q)) {
        // On a wrap the saw falls from +1 to -1 and the pulse rises from -1 to +1.
        if (shape == kSubSaw) voice.subResidual.addStep(table, -2.0, crossingAge(q, d));
        if (shape == kSubPulse) voice.subResidual.addStep(table, 2.0, crossingAge(q, d));
    }
    voice.subPhase = q;
    double w;
    switch (shape) {
        case kSubTri:
            // Runs -1 at q 0, 0 at q 0.25, and +1 at q 0.5.
            w = 1.0 - 4.0 * std::fabs(q - 0.5);
            break;
        case kSubSaw:
            w = (2.0 * q - 1.0) + voice.subResidual.read();
            break;
        case kSubPulse:
            w = (q < 0.5 ? 1.0 : -1.0) + voice.subResidual.read();
            break;
        default:
            w = qvn_dsp::math::sin(kTwoPi * q);
            break;
    }
    return float(w * level);
}

}  // namespace qvn_engine
