// The per-voice signal chain. Once per chunk the voice's stored parameters
// become real quantities and the control-rate modulation advances (glide,
// LFO, filter envelope, cutoff, coefficients); per sample the amplitude
// envelope, pitch, sources, filter, high-pass and amplitude stage run in a
// fixed order. Control values are double; audio between stages is float.
#include <algorithm>
#include <cmath>

#include "dsp/multimode_filter.h"
#include "dsp/numeric.h"
#include "dsp/one_pole.h"
#include "engine/master.h"
#include "engine/param_mapping.h"
#include "engine/params.h"
#include "engine/voice.h"
#include "engine/voice_controls.h"
#include "engine/voice_rng.h"
#include "engine/voice_sources.h"

namespace qvn_engine {

using qvn_dsp::flush;
using qvn_dsp::kTwoPi;

namespace {

double lfoValue(int shape, double phase, double hold) {
    switch (shape) {
        case kLfoTri:
            return 1.0 - 4.0 * std::fabs(phase - 0.5);
        case kLfoSaw:
            return 2.0 * phase - 1.0;
        case kLfoSquare:
            return phase < 0.5 ? 1.0 : -1.0;
        case kLfoSampleHold:
            return hold;
        default:
            return std::sin(kTwoPi * phase);
    }
}

// Gain of the noise sources at t seconds into the note: two strikes F apart,
// each falling towards 0.12, then the full level from 2F on.
double flamGain(double t, double flamSec) {
    if (!(flamSec > 0.001)) return 1.0;
    if (t < flamSec) return 0.12 + 0.88 * std::exp((-4.0 * t) / flamSec);
    if (t < 2.0 * flamSec) return 0.12 + 0.88 * std::exp((-4.0 * (t - flamSec)) / flamSec);
    return 1.0;
}

// The main oscillator over a block, before its level, for every type but
// the noise oscillator (see renderBlock); notes[i] is frame i's note.
void oscillatorBlock(Voice& v, const VoiceControls& c, const qvn_dsp::BlepTable& table,
                     double sampleRate, const double* notes, int n, float* left, float* right,
                     qvn_dsp::FilterStage* stage) {
    // Without a pitch envelope or LFO the note holds through a chunk, so the
    // power of 2 is taken again only when the note changes.
    double freq[kVoiceBlock];
    for (int i = 0; i < n; ++i) {
        freq[i] =
            i > 0 && notes[i] == notes[i - 1] ? freq[i - 1] : noteFrequency(notes[i], sampleRate);
    }
    switch (c.oscType) {
        case kOscClassic:
            if (stage != nullptr) {
                v.osc.process(table, freq, n, c.shape, c.width, c.unison, c.detune, c.spread, left,
                              right, *stage);
            } else {
                v.osc.process(table, freq, n, c.shape, c.width, c.unison, c.detune, c.spread, left,
                              right);
            }
            break;
        case kOscSuperSaw:
            v.superSaw.process(table, freq, n, c.detune, c.superSawMix, c.spread, left, right);
            break;
        default: {
            float freqF[kVoiceBlock] = {};
            for (int i = 0; i < n; ++i) freqF[i] = float(freq[i]);
            if (c.oscType == kOscWave) {
                v.wave.process(freqF, n, c.waveBank, c.waveShape, c.waveWarp, float(c.detune),
                               float(c.spread), left, right);
            } else {
                v.fm.process(freqF, n, c.fmRatio, c.fmIndex, float(c.width), left);
                std::copy_n(left, n, right);
            }
            break;
        }
    }
}

float highPass(double& state, double coef, float sample) {
    const double x = double(sample);
    return float(x - qvn_dsp::onePoleLowPass(state, x, coef));
}

// The high-pass on one frame; without the stereo flag the right channel takes
// the high-passed left.
void highPassSample(Voice& v, bool stereo, double coef, float& left, float& right) {
    left = highPass(v.hpfStateL, coef, left);
    right = stereo ? highPass(v.hpfStateR, coef, right) : left;
}

// Control-rate steps that move the voice's own state: glide, LFO (with its
// sample-and-hold draw), filter envelope; then the cutoff and amplitude scale
// that depend on them.
void advanceModulation(Voice& v, VoiceControls& c, double sampleRate, int n) {
    // Glide moves in whole chunks.
    if (c.glideOn) {
        v.currentPitch =
            v.targetPitch + (v.currentPitch - v.targetPitch) *
                                std::exp(-double(n) / ((c.glideMs * sampleRate) * 0.001));
    } else {
        v.currentPitch = v.targetPitch;
    }

    // The hold value is redrawn at every wrap whatever the shape, so the
    // voice's later noise draws depend on the LFO's wraps alone.
    const double oldPhase = v.lfoPhase;
    const double phase = oldPhase + (c.lfoRate * double(n)) / sampleRate;
    v.lfoPhase = phase - std::floor(phase);
    if (v.lfoPhase < oldPhase) v.lfoHold = double(nextBipolar(v.rngState));
    c.lfo = lfoValue(c.lfoShape, v.lfoPhase, v.lfoHold);

    const double fenv = n == kVoiceBlock
                            ? v.filterEnv.tick(c.fenvRates32)
                            : v.filterEnv.tick(sampleRate, c.fenvAttackMs, c.fenvDecayMs,
                                               c.fenvSustain, c.fenvReleaseMs, 0.0, n);

    // Key tracking follows the glided pitch, relative to note 60.
    double cutoff =
        c.baseCutoff * std::pow(2.0, ((((v.currentPitch - 60.0) * c.keyTrack + fenv * c.fenvDepth) +
                                       c.lfoCutoff * c.lfo) +
                                      c.velCutoff * double(v.velocity)) /
                                         12.0);
    c.cutoffHz = float(std::clamp(cutoff, 15.0, 0.48 * sampleRate));

    // Full LFO depth swings the gain between 0 and 1; full velocity depth
    // makes the gain equal the velocity.
    c.ampScale = (1.0 - (c.lfoAmp * 0.5) * (1.0 - c.lfo)) *
                 ((double(v.velocity) * c.velAmt + 1.0) - c.velAmt);
}

// This sample's pitch in semitones; the pitch envelopes then decay. The
// two-stage form falls fast from the full depth to the mid level, then
// slowly from there to 0.
double sampleNote(Voice& v, const VoiceControls& c) {
    double offset;
    if (c.penvMid > 0.1f && c.penvAmt > c.penvMid) {
        offset = (double(c.penvAmt) - double(c.penvMid)) * v.pitchEnv +
                 double(c.penvMid) * v.pitchMidEnv;
    } else {
        offset = double(c.penvAmt) * v.pitchEnv;
    }
    v.pitchEnv = flush(v.pitchEnv * c.penvFactor);
    v.pitchMidEnv = flush(v.pitchMidEnv * c.midFactor);
    return (v.currentPitch + offset) + c.lfo * c.lfoPitch;
}

// The rest of one frame's sources onto the main oscillator's output, in
// their order: the noise oscillator (its draws come before the noise
// layer's and the click's), the oscillator level, sub-oscillator, noise
// layer and click.
void addSources(Voice& v, const VoiceControls& c, const qvn_dsp::BlepTable& table,
                double sampleRate, double flam, double note, float& left, float& right) {
    if (c.oscLevel > kSilentLevel) {
        if (c.oscType == kOscNoise) {
            float a, b;
            noisePair(v, c.stereo, c.spread, a, b);
            left = a * float(flam);
            right = b * float(flam);
        }
        float g = float(c.oscLevel);
        if (c.bodyOn) {
            g = float(c.oscLevel * v.bodyEnv);
            v.bodyEnv = flush(v.bodyEnv * c.bodyFactor);
        }
        left *= g;
        right *= g;
    } else {
        left = 0.0f;
        right = 0.0f;
    }
    if (c.subLevel > kSilentLevel) {
        const float s = subSample(v, table, sampleRate, note, c.subOffset, c.subShape, c.subLevel);
        left += s;
        right += s;
    }
    if (c.noiseLevel > kSilentLevel && v.noiseEnv > kSilentLevel) {
        noiseLayer(v, c.stereo, c.spread, flam, c.noiseLevel, c.noiseCoef, c.noiseMode,
                   c.noiseDecayOn, c.noiseFactor, left, right);
    }
    if (c.clickLevel > kSilentLevel && v.clickEnv > kSilentLevel) {
        const float k = clickSample(v, c.clickHz, c.clickLevel, c.clickFactor);
        left += k;
        right += k;
    }
}

// Whether the main oscillator is the voice's only sound through a block:
// every other source is off or silent, and stays so (a silent noise layer
// or click does not come back within a note), and its level is fixed.
bool oscillatorAlone(const Voice& v, const VoiceControls& c) {
    return c.oscLevel > kSilentLevel && !c.bodyOn && !(c.subLevel > kSilentLevel) &&
           !(c.noiseLevel > kSilentLevel && v.noiseEnv > kSilentLevel) &&
           !(c.clickLevel > kSilentLevel && v.clickEnv > kSilentLevel);
}

// Envelope and sources of `frames` frames (at most kVoiceBlock) into
// `chunk`, with the state-variable filter alongside the sources (its latency
// then overlaps the next sample's sources); the chunk's ladder arguments.
void renderBlock(Voice& v, const VoiceControls& c, const qvn_dsp::BlepTable& table,
                 double sampleRate, int count, VoiceChunk& chunk) {
    // The amplitude envelope, flam gain and note of every frame first (note
    // time and pitch envelopes advance; their short chains overlap), then the
    // main oscillator over the block, then the other sources frame by frame;
    // no source's state depends on another's. The voice ends at the first
    // tick that leaves the envelope idle: that frame and the rest of the
    // chunk receive nothing from it.
    const double dt = 1.0 / sampleRate;
    double flam[kVoiceBlock];
    double notes[kVoiceBlock];
    int frames = 0;
    while (frames < count) {
        const double e = v.ampEnv.tick(c.ampRates);
        if (v.ampEnv.idle()) break;
        chunk.env[frames] = e;
        flam[frames] = flamGain(v.noteTime, c.flamSec);
        v.noteTime += dt;
        notes[frames] = sampleNote(v, c);
        ++frames;
    }
    chunk.frames = frames;
    chunk.ended = frames < count;
    // The state-variable filter runs frame by frame, where its chain of
    // dependent steps overlaps independent work: inside the oscillator's loop
    // when the oscillator is the only source (its level is then the only step
    // before the filter), else alongside the other sources. With its
    // arguments held, a setup made once serves the block.
    const bool svf = c.filter.kind == kFilterSvf && frames > 0;
    qvn_dsp::FilterStage stage;  // set only for a filtered block
    if (svf) {
        stage = {&v.filterL, &v.filterR,        {},      c.cutoffHz, c.filter.mode, c.resonance,
                 c.svfDrive, float(c.oscLevel), c.stereo};
        stage.prepare();
    }
    const bool staged = svf && c.oscType == kOscClassic && oscillatorAlone(v, c);
    // Below the level threshold the oscillator is not advanced at all.
    if (c.oscLevel > kSilentLevel && c.oscType != kOscNoise) {
        oscillatorBlock(v, c, table, sampleRate, notes, frames, chunk.left, chunk.right,
                        staged ? &stage : nullptr);
    }
    // Without a ladder the high-pass follows here too; after a ladder it
    // waits for the ladder's block (endChunk).
    const bool highPassHere = c.hpfOn && c.filter.kind != kFilterLadder;
    for (int i = 0; i < frames; ++i) {
        float& left = chunk.left[i];
        float& right = chunk.right[i];
        if (!staged) {
            addSources(v, c, table, sampleRate, flam[i], notes[i], left, right);
            if (svf) stage.filter(left, right);
        }
        if (highPassHere) highPassSample(v, c.stereo, c.hpfCoef, left, right);
    }
    chunk.ladder = c.filter.kind == kFilterLadder;
    chunk.stereo = c.stereo;
    chunk.cutoffHz = c.cutoffHz;
    chunk.resonance = c.resonance;
    chunk.ladderDrive = c.ladderDrive;
    chunk.ladderMode = c.filter.mode;
    chunk.hpfOn = c.hpfOn && !highPassHere;
    chunk.hpfCoef = c.hpfCoef;
    chunk.ampScale = c.ampScale;
}

}  // namespace

// The chain runs in passes over blocks of samples: envelope and sources;
// ladder; high-pass and amplitude. No stage feeds an earlier one, so every
// sample sees what the per-sample order gives it, while the ladder runs over
// whole blocks (and, through EngineState::renderVoices, beside the other
// voices' ladders).
bool Voice::renderChunk(const qvn_dsp::BlepTable& table, double sampleRate, float* outL,
                        float* outR, int n) {
    if (!active) return false;
    VoiceControls c = resolveControls(params, sampleRate);
    advanceModulation(*this, c, sampleRate, n);
    for (int start = 0; start < n; start += kVoiceBlock) {
        VoiceChunk chunk;
        renderBlock(*this, c, table, sampleRate, std::min(n - start, kVoiceBlock), chunk);
        qvn_dsp::LadderBlock blocks[2];
        qvn_dsp::processLadders(blocks, ladderBlocks(chunk, blocks));
        if (!endChunk(chunk, outL + start, outR + start)) return false;
    }
    return true;
}

bool Voice::beginChunk(const qvn_dsp::BlepTable& table, double sampleRate, int n, VoiceChunk& chunk,
                       ControlCache* cache) {
    if (!active) return false;
    VoiceControls c = cachedControls(params, sampleRate, cache);
    advanceModulation(*this, c, sampleRate, n);
    // The chunk holds one block; a longer n is the caller's error and
    // renders only the block's frames rather than overrun it.
    renderBlock(*this, c, table, sampleRate, std::min(std::max(n, 0), kVoiceBlock), chunk);
    return true;
}

int Voice::ladderBlocks(VoiceChunk& chunk, qvn_dsp::LadderBlock* blocks) {
    if (!chunk.ladder || chunk.frames == 0) return 0;
    blocks[0] = {&ladderL,        chunk.left,        chunk.frames,    chunk.cutoffHz,
                 chunk.resonance, chunk.ladderDrive, chunk.ladderMode};
    if (!chunk.stereo) return 1;
    blocks[1] = blocks[0];
    blocks[1].ladder = &ladderR;
    blocks[1].samples = chunk.right;
    return 2;
}

bool Voice::endChunk(VoiceChunk& chunk, float* outL, float* outR) {
    // Without the stereo flag the right channel takes the processed left.
    if (chunk.ladder && !chunk.stereo) std::copy_n(chunk.left, chunk.frames, chunk.right);
    for (int i = 0; i < chunk.frames; ++i) {
        float l = chunk.left[i];
        float r = chunk.right[i];
        if (chunk.hpfOn) highPassSample(*this, chunk.stereo, chunk.hpfCoef, l, r);
        const float g = float(chunk.env[i] * chunk.ampScale);
        l *= g;
        r *= g;
        // A faulty stage must not poison the mix.
        outL[i] += outputGuard(l);
        outR[i] += outputGuard(r);
    }
    if (chunk.ended) active = false;
    return active;
}

}  // namespace qvn_engine
