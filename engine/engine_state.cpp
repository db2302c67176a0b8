#include "engine/engine_state.h"

#include <algorithm>
#include <cmath>

#include "engine/param_mapping.h"
#include "engine/params.h"
#include "engine/voice_rng.h"

namespace qvn_engine {

namespace {

// Glide-velocity threshold as a fraction 0..1; unusable and negative stored
// values switch it off.
float glideVelocityThreshold(const float* params) {
    if (params == nullptr) return 0.0f;
    const float g = params[pid::glide_vel];
    if (!isUsable(g) || g < 0.0f) return 0.0f;
    if (g > 1.0f) return 1.0f;
    return paramToReal(pid::glide_vel, g) * 0.01f;
}

// The sounding voice among the first `count` that took the latest note; -1
// when none sounds.
int youngestVoice(const Voice* voices, int count) {
    int youngest = -1;
    for (int i = 0; i < count; ++i) {
        if (voices[i].active &&
            (youngest < 0 || voices[i].noteStamp >= voices[youngest].noteStamp)) {
            youngest = i;
        }
    }
    return youngest;
}

// A legato note goes to the youngest voice `y`: it takes the note's values
// (the job's, or the locked ones over them) and its pitch target.
void continueLegato(Voice& y, int note, int velocity, uint32_t stamp, const float* params,
                    const ParamMask& mask, const float* overrides) {
    const bool useOverrides = overrides != nullptr;
    if (params != nullptr) {
        for (int i = 0; i < kParamCount; ++i) {
            const float v = useOverrides && mask.has(i) ? overrides[i] : params[i];
            y.params[i] = finiteOrDefault(i, v);
        }
    } else if (useOverrides) {
        for (int i = 0; i < kParamCount; ++i) {
            if (mask.has(i)) y.params[i] = finiteOrDefault(i, overrides[i]);
        }
    }
    y.note = (int16_t)note;
    y.fullNote = note;
    y.noteStamp = stamp;
    y.velocity = velocityLevel(velocity);
    y.gate = true;
    y.targetPitch = (double)note + tuneOffset(y.params[pid::tune]);
    // A released key pressed again legato holds the amplitude at the
    // sustain level; nothing else restarts, the pitch glides or jumps.
    y.ampEnv.legatoNoteOn();
}

// The voice a new note starts on: the first free one among the first
// `count`; in mono mode voice 0; otherwise the one to steal, a releasing
// voice before a held one, then the oldest note, then the lowest index.
int voiceForNewNote(const Voice* voices, int count, bool mono) {
    for (int i = 0; i < count; ++i) {
        if (!voices[i].active) return i;
    }
    if (mono) return 0;
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        if (chosen < 0) {
            chosen = i;
            continue;
        }
        const bool rel = voices[i].ampEnv.releasing();
        const bool chosenRel = voices[chosen].ampEnv.releasing();
        if (rel != chosenRel) {
            if (rel) chosen = i;
        } else if (voices[i].noteStamp < voices[chosen].noteStamp) {
            chosen = i;
        }
    }
    return chosen;
}

}  // namespace

double effectiveRate(double requested) {
    return (requested > 1000.0 && requested < 384000.0) ? requested : 44100.0;
}

void EngineState::ensureInit(double requested) {
    const double rate = effectiveRate(requested);
    if (magic == kEngineMagic && sampleRate == rate) return;

    magic = kEngineMagic;
    noteCounter = 0;
    sampleRate = rate;
    blep.prepare(rate);
    masterDriveL.prepare(rate);
    masterDriveR.prepare(rate);
    for (int k = 0; k < kVoiceCount; ++k) voices[k].prepare(rate, k);
}

void EngineState::releaseNote(int note) {
    for (Voice& v : voices) {
        if (!v.active || !v.gate || v.fullNote != note) continue;
        const float mode = paramToReal(pid::mode, v.params[pid::mode]);
        v.gate = false;
        if (mode != 1.0f) {
            v.ampEnv.noteOff();
            v.filterEnv.noteOff();
        }
    }
}

void EngineState::noteOn(double requestedRate, int note, int velocity, int slide,
                         const float* params, const ParamMask& mask, const float* overrides) {
    ensureInit(requestedRate);
    if (velocity <= 0) {
        releaseNote(note);
        return;
    }

    int count = kVoiceCount;
    if (params != nullptr) {
        count = (int)paramToReal(pid::poly, finiteOrDefault(pid::poly, params[pid::poly]));
    }
    const bool mono = count == 1;

    const float threshold = glideVelocityThreshold(params);
    float level = (float)velocity / 127.0f;
    if (level < 0.0f) level = 0.0f;
    if (level > 1.0f) level = 1.0f;
    const bool passes = threshold <= 0.0f || level >= threshold;

    noteCounter += 1;
    const uint32_t stamp = noteCounter;

    const int youngest = youngestVoice(voices, count);
    bool legato = false;
    if (youngest >= 0) {
        legato = mono ? (voices[youngest].gate && passes) || slide != 0 : slide != 0;
    }
    if (legato) {
        continueLegato(voices[youngest], note, velocity, stamp, params, mask, overrides);
        return;
    }

    const int chosen = voiceForNewNote(voices, count, mono);
    Voice& v = voices[chosen];
    bool glideFrom = false;
    if (params != nullptr && youngest >= 0 && params[pid::glide] > kStoredOff && passes) {
        v.currentPitch = voices[youngest].currentPitch;
        glideFrom = true;
    }

    const uint32_t seed =
        (stamp * 0x85ebca77u) ^ ((uint32_t)(chosen + 1) * 0x9e3779b1u) ^ 0x9e3779b9u;
    v.startNote(sampleRate, note, velocity, stamp, seed, params, mask, overrides, glideFrom);
}

int EngineState::renderVoices(float* outL, float* outR, int n, ControlCache* caches) {
    // A chunk longer than a voice block goes voice by voice.
    if (n > kVoiceBlock) {
        int sounding = 0;
        for (Voice& voice : voices) {
            if (voice.active && voice.renderChunk(blep, sampleRate, outL, outR, n)) ++sounding;
        }
        return sounding;
    }
    // The voices are independent of one another until they add into the
    // buffers, which they still do in voice order.
    VoiceChunk chunks[kVoiceCount];
    bool begun[kVoiceCount];
    qvn_dsp::LadderBlock blocks[2 * kVoiceCount];
    int ladders = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        begun[v] = voices[v].beginChunk(blep, sampleRate, n, chunks[v],
                                        caches != nullptr ? &caches[v] : nullptr);
        if (begun[v]) ladders += voices[v].ladderBlocks(chunks[v], blocks + ladders);
    }
    qvn_dsp::processLadders(blocks, ladders);
    int sounding = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (begun[v] && voices[v].endChunk(chunks[v], outL, outR)) ++sounding;
    }
    return sounding;
}

void EngineState::renderChunk(const MasterSettings& master, float* outL, float* outR, int n,
                              ControlCache* caches) {
    float chunkL[kMaxChunkFrames];
    float chunkR[kMaxChunkFrames];
    std::fill_n(chunkL, n, 0.0f);
    std::fill_n(chunkR, n, 0.0f);
    const int sounding = renderVoices(chunkL, chunkR, n, caches);

    if (sounding == 0 && !master.driveOn) {
        std::fill_n(outL, n, 0.0f);
        std::fill_n(outR, n, 0.0f);
        return;
    }
    if (master.driveOn) {
        const float drive = 1.0f + master.driveAmount;
        qvn_dsp::DriveOS::processPair(masterDriveL, masterDriveR, chunkL, chunkR, n, drive,
                                      master.driveMode, master.driveMix);
    }
    guardedGain(chunkL, master.gainL, n, outL);
    guardedGain(chunkR, master.gainR, n, outR);
}

void EngineState::applyLock(const ParamMask& mask, const float* values) {
    if (magic != kEngineMagic) return;
    for (Voice& voice : voices) {
        if (!voice.active) continue;
        for (int id = 0; id < kParamCount; ++id) {
            if (mask.has(id)) voice.params[id] = finiteOrDefault(id, values[id]);
        }
    }
}

}  // namespace qvn_engine
