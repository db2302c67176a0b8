// The per-voice signal chain. Once per chunk the voice's stored parameters
// become real quantities and the control-rate modulation advances (glide,
// LFO, filter envelope, cutoff, coefficients); per sample the amplitude
// envelope, pitch, sources, filter, high-pass and amplitude stage run in a
// fixed order. Control values are double; audio between stages is float.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/lanes.h"
#include "dsp/math.h"
#include "dsp/multimode_filter.h"
#include "dsp/note_frequency.h"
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
            return qvn_dsp::math::sin(kTwoPi * phase);
    }
}

// Gain of the noise sources at t seconds into the note: two strikes F apart,
// each falling towards 0.12, then the full level from 2F on.
double flamGain(double t, double flamSec) {
    if (!(flamSec > 0.001)) return 1.0;
    if (t < flamSec) return 0.12 + 0.88 * qvn_dsp::math::exp((-4.0 * t) / flamSec);
    if (t < 2.0 * flamSec)
        return 0.12 + 0.88 * qvn_dsp::math::exp((-4.0 * (t - flamSec)) / flamSec);
    return 1.0;
}

// The main oscillator over a block, before its level, for every type but
// the noise oscillator (see renderBlock); notes[i] is frame i's note.
void oscillatorBlock(Voice& v, const VoiceControls& c, const qvn_dsp::BlepTable& table,
                     double sampleRate, const double* notes, int n, float* left, float* right,
                     qvn_dsp::FilterStage* stage) {
    double freq[kVoiceBlock];
    qvn_dsp::noteFrequencies(notes, n, sampleRate, freq);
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

inline float highPass(double& state, double coef, float sample) {
    const double x = double(sample);
    return float(x - qvn_dsp::onePoleLowPass(state, x, coef));
}

// The high-pass on each of n frames, its states in locals; without the
// stereo flag the right channel takes the high-passed left.
void highPassBlock(Voice& v, bool stereo, double coef, float* left, float* right, int n) {
    double stateL = v.hpfStateL;
    if (!stereo) {
        for (int i = 0; i < n; ++i) right[i] = left[i] = highPass(stateL, coef, left[i]);
        v.hpfStateL = stateL;
        return;
    }
    double stateR = v.hpfStateR;
    for (int i = 0; i < n; ++i) {
        left[i] = highPass(stateL, coef, left[i]);
        right[i] = highPass(stateR, coef, right[i]);
    }
    v.hpfStateL = stateL;
    v.hpfStateR = stateR;
}

// Control-rate steps that move the voice's own state: glide, LFO (with its
// sample-and-hold draw), filter envelope; then the cutoff and amplitude scale
// that depend on them.
void advanceModulation(Voice& v, VoiceControls& c, double sampleRate, int n) {
    // Glide moves in whole chunks.
    if (c.glideOn) {
        v.currentPitch =
            v.targetPitch + (v.currentPitch - v.targetPitch) *
                                qvn_dsp::math::exp(-double(n) / ((c.glideMs * sampleRate) * 0.001));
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
        c.baseCutoff *
        qvn_dsp::math::exp2(
            ((((v.currentPitch - 60.0) * c.keyTrack + fenv * c.fenvDepth) + c.lfoCutoff * c.lfo) +
             c.velCutoff * double(v.velocity)) /
            12.0);
    c.cutoffHz = float(std::clamp(cutoff, 15.0, 0.48 * sampleRate));

    // Full LFO depth swings the gain between 0 and 1; full velocity depth
    // makes the gain equal the velocity.
    c.ampScale = (1.0 - (c.lfoAmp * 0.5) * (1.0 - c.lfo)) *
                 ((double(v.velocity) * c.velAmt + 1.0) - c.velAmt);
}

// Which sources a block runs, from the chunk's controls and the voice's
// state at the block's start. The noise layer's and the click's envelopes
// change only when their source runs, so one that is silent at the start
// stays silent through the block.
struct SourcePlan {
    bool osc;       // the oscillator level is heard
    bool noiseOsc;  // the oscillator is the noise pair
    bool sub;       // the sub-oscillator level is heard
    bool noise;     // the noise layer may sound (its envelope is tested per frame)
    bool click;     // the click may sound (its envelope is tested per frame)
    // The noise pair's draws interleave with the noise layer's or the
    // click's, so the pair is drawn frame by frame with them.
    bool drawsMixed;
    bool perFrame;  // addSources has work in this block
};

SourcePlan sourcePlan(const Voice& v, const VoiceControls& c) {
    SourcePlan p;
    p.osc = c.oscLevel > kSilentLevel;
    p.noiseOsc = p.osc && c.oscType == kOscNoise;
    p.sub = c.subLevel > kSilentLevel;
    p.noise = c.noiseLevel > kSilentLevel && v.noiseEnv > kSilentLevel;
    p.click = c.clickLevel > kSilentLevel && v.clickEnv > kSilentLevel;
    p.drawsMixed = p.noiseOsc && (p.noise || p.click);
    p.perFrame = p.drawsMixed || p.sub || p.noise || p.click;
    return p;
}

// The oscillator level of one frame: under the body envelope, which then
// decays, when that is on.
inline float oscGain(Voice& v, const VoiceControls& c) {
    if (!c.bodyOn) return float(c.oscLevel);
    const float g = float(c.oscLevel * v.bodyEnv);
    v.bodyEnv = flush(v.bodyEnv * c.bodyFactor);
    return g;
}

// The oscillator level over n frames, after the main oscillator's block:
// silence below the level threshold; with the noise pair, the pairs first
// when their draws are the block's only ones (else addSources takes pair
// and level frame by frame, see SourcePlan).
void oscillatorLevel(Voice& v, const VoiceControls& c, const SourcePlan& plan, const double* flam,
                     int n, float* left, float* right) {
    if (!plan.osc) {
        std::fill_n(left, n, 0.0f);
        std::fill_n(right, n, 0.0f);
        return;
    }
    if (plan.drawsMixed) return;
    if (plan.noiseOsc) {
        for (int i = 0; i < n; ++i) {
            float a, b;
            noisePair(v, c.stereo, c.spread, a, b);
            left[i] = a * float(flam[i]);
            right[i] = b * float(flam[i]);
        }
    }
    if (c.bodyOn) {
        for (int i = 0; i < n; ++i) {
            const float g = oscGain(v, c);
            left[i] *= g;
            right[i] *= g;
        }
    } else {
        const float g = float(c.oscLevel);
        for (int i = 0; i < n; ++i) {
            left[i] *= g;
            right[i] *= g;
        }
    }
}

// The rest of one frame's sources onto the oscillator's output, in their
// order: the noise pair with the oscillator level when its draws come
// before the noise layer's and the click's, then sub-oscillator, noise
// layer and click.
inline void addSources(Voice& v, const VoiceControls& c, const SourcePlan& plan,
                       const qvn_dsp::BlepTable& table, double sampleRate, double flam, double note,
                       float& left, float& right) {
    if (plan.drawsMixed) {
        float a, b;
        noisePair(v, c.stereo, c.spread, a, b);
        left = a * float(flam);
        right = b * float(flam);
        const float g = oscGain(v, c);
        left *= g;
        right *= g;
    }
    if (plan.sub) {
        const float s = subSample(v, table, sampleRate, note, c.subOffset, c.subShape, c.subLevel);
        left += s;
        right += s;
    }
    if (plan.noise && v.noiseEnv > kSilentLevel) {
        noiseLayer(v, c.stereo, c.spread, flam, c.noiseLevel, c.noiseCoef, c.noiseMode,
                   c.noiseDecayOn, c.noiseFactor, left, right);
    }
    if (plan.click && v.clickEnv > kSilentLevel) {
        const float k = clickSample(v, c.clickHz, c.clickLevel, c.clickFactor);
        left += k;
        right += k;
    }
}

// The note of each of n frames: the pitch plus the pitch envelopes' offset
// (the two-stage form falls fast from the full depth to the mid level, then
// slowly from there to 0) plus the LFO's; both envelopes decay every frame.
template <bool TwoStage>
void pitchFrames(Voice& v, const VoiceControls& c, int n, double* notes) {
    double pitchEnv = v.pitchEnv;
    double pitchMidEnv = v.pitchMidEnv;
    const double fastDepth = TwoStage ? double(c.penvAmt) - double(c.penvMid) : double(c.penvAmt);
    const double midDepth = double(c.penvMid);
    const double pitch = v.currentPitch;
    const double lfoOffset = c.lfo * c.lfoPitch;
    const double penvFactor = c.penvFactor;
    const double midFactor = c.midFactor;
    for (int i = 0; i < n; ++i) {
        const double offset =
            TwoStage ? fastDepth * pitchEnv + midDepth * pitchMidEnv : fastDepth * pitchEnv;
        pitchEnv = flush(pitchEnv * penvFactor);
        pitchMidEnv = flush(pitchMidEnv * midFactor);
        notes[i] = (pitch + offset) + lfoOffset;
    }
    v.pitchEnv = pitchEnv;
    v.pitchMidEnv = pitchMidEnv;
}

// The flam gain of each of n frames; the note time advances by dt a frame.
void flamFrames(Voice& v, double flamSec, double dt, int n, double* flam) {
    double noteTime = v.noteTime;
    if (flamSec > 0.001) {
        for (int i = 0; i < n; ++i) {
            flam[i] = flamGain(noteTime, flamSec);
            noteTime += dt;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            flam[i] = 1.0;
            noteTime += dt;
        }
    }
    v.noteTime = noteTime;
}

// What depends on time alone, for up to `count` frames: the amplitude
// envelope into the chunk (which ends the voice early when it goes idle),
// the flam gain and the note of every frame, each in a pass of its own
// (note time and pitch envelopes advance). Returns the frames the voice
// sounds.
int timeFrames(Voice& v, const VoiceControls& c, double sampleRate, int count, VoiceChunk& chunk,
               double* flam, double* notes) {
    const int frames = v.ampEnv.run(c.ampRates, count, chunk.env);
    flamFrames(v, c.flamSec, 1.0 / sampleRate, frames, flam);
    if (c.penvMid > 0.1f && c.penvAmt > c.penvMid) {
        pitchFrames<true>(v, c, frames, notes);
    } else {
        pitchFrames<false>(v, c, frames, notes);
    }
    chunk.frames = frames;
    chunk.ended = frames < count;
    return frames;
}

// The chunk's arguments for the stages after the block: the ladder, the
// high-pass when it did not run already, and the amplitude scale.
void setLaterStages(const VoiceControls& c, bool highPassDone, VoiceChunk& chunk) {
    chunk.ladder = c.filter.kind == kFilterLadder;
    chunk.stereo = c.stereo;
    chunk.cutoffHz = c.cutoffHz;
    chunk.resonance = c.resonance;
    chunk.ladderDrive = c.ladderDrive;
    chunk.ladderMode = c.filter.mode;
    chunk.hpfOn = c.hpfOn && !highPassDone;
    chunk.hpfCoef = c.hpfCoef;
    chunk.ampScale = c.ampScale;
}

// Envelope and sources of `frames` frames (at most kVoiceBlock) into
// `chunk`, with the state-variable filter run where its latency overlaps
// other work (see below); the chunk's ladder arguments.
void renderBlock(Voice& v, const VoiceControls& c, const qvn_dsp::BlepTable& table,
                 double sampleRate, int count, VoiceChunk& chunk) {
    // The amplitude envelope, flam gain and note of every frame first, each
    // in a pass of its own (note time and pitch envelopes advance), then the
    // main oscillator over the block and its level, then the other sources
    // frame by frame; no source's state depends on another's, and the random
    // draws keep their order within each frame. The voice ends at the first
    // tick that leaves the envelope idle: that frame and the rest of the
    // chunk receive nothing from it.
    double flam[kVoiceBlock];
    double notes[kVoiceBlock];
    const int frames = timeFrames(v, c, sampleRate, count, chunk, flam, notes);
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
    // The oscillator is the only sound when no other source runs per frame
    // and its level is fixed (no body envelope).
    const SourcePlan plan = sourcePlan(v, c);
    const bool staged = svf && c.oscType == kOscClassic && plan.osc && !c.bodyOn && !plan.perFrame;
    // Below the level threshold the oscillator is not advanced at all.
    if (c.oscLevel > kSilentLevel && c.oscType != kOscNoise) {
        oscillatorBlock(v, c, table, sampleRate, notes, frames, chunk.left, chunk.right,
                        staged ? &stage : nullptr);
    }
    // Without a ladder the high-pass follows here too, over the block after
    // the frame loop; after a ladder it waits for the ladder's block
    // (endChunk).
    const bool highPassHere = c.hpfOn && c.filter.kind != kFilterLadder;
    // A staged oscillator applied its level itself.
    if (!staged) oscillatorLevel(v, c, plan, flam, frames, chunk.left, chunk.right);
    // A staged block has no per-frame work left.
    const bool frameLoop = plan.perFrame || (svf && !staged);
    for (int i = 0; frameLoop && i < frames; ++i) {
        float& left = chunk.left[i];
        float& right = chunk.right[i];
        if (plan.perFrame)
            addSources(v, c, plan, table, sampleRate, flam[i], notes[i], left, right);
        if (svf) stage.filter(left, right);
    }
    if (highPassHere) highPassBlock(v, c.stereo, c.hpfCoef, chunk.left, chunk.right, frames);
    setLaterStages(c, highPassHere, chunk);
}

// The amplitude stage of n frames added into the outputs: each sample times
// float(env x scale), an unusable product replaced by 0 (a faulty stage
// must not poison the mix). Four frames at a time in lanes, each lane the
// scalar operations of one frame.
void addAmplified(const double* env, double scale, const float* left, const float* right, int n,
                  float* outL, float* outR) {
    using qvn_dsp::Double2;
    using qvn_dsp::Float4;
    typedef float Float2 __attribute__((vector_size(8)));
    const Double2 scales = {scale, scale};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float2 lo =
            __builtin_convertvector(qvn_dsp::loadLanes<Double2>(env + i) * scales, Float2);
        const Float2 hi =
            __builtin_convertvector(qvn_dsp::loadLanes<Double2>(env + i + 2) * scales, Float2);
        const Float4 g = __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
        Float4 l, r, oL, oR;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        std::memcpy(&oL, outL + i, sizeof oL);
        std::memcpy(&oR, outR + i, sizeof oR);
        l *= g;
        r *= g;
        oL += outputGuard(l);
        oR += outputGuard(r);
        std::memcpy(outL + i, &oL, sizeof oL);
        std::memcpy(outR + i, &oR, sizeof oR);
    }
    for (; i < n; ++i) {
        const float g = float(env[i] * scale);
        outL[i] += outputGuard(left[i] * g);
        outR[i] += outputGuard(right[i] * g);
    }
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
    const int frames = chunk.frames;
    if (chunk.hpfOn) {
        highPassBlock(*this, chunk.stereo, chunk.hpfCoef, chunk.left, chunk.right, frames);
    }
    addAmplified(chunk.env, chunk.ampScale, chunk.left, chunk.right, frames, outL, outR);
    if (chunk.ended) active = false;
    return active;
}

}  // namespace qvn_engine
