#pragma once
// One of the eight voices of the engine: the note it plays, its envelopes and
// modulators, and every oscillator and filter it may use, all held by value.
// Plain data: the all-zero record is valid and a voice is made usable by
// prepare, never by a constructor; startNote starts each note on it.
#include <cstdint>
#include <type_traits>

#include "dsp/blep_table.h"
#include "dsp/classic_osc.h"
#include "dsp/fm.h"
#include "dsp/ladder.h"
#include "dsp/ladder_lanes.h"
#include "dsp/multimode_filter.h"
#include "dsp/residual_bank.h"
#include "dsp/super_saw.h"
#include "dsp/svf.h"
#include "dsp/wave.h"
#include "engine/adsr.h"
#include "engine/params.h"
#include "engine/voice_controls.h"

namespace qvn_engine {

// Frames a voice renders in one pass; render-loop chunks are never longer.
inline constexpr int kVoiceBlock = 32;

// A voice's block between its sources and its ladder filter: scratch space of
// one call, never part of the engine state. The engine renders the sources of
// every voice, runs the ladders of all voices side by side and then lets each
// voice finish, in voice order.
struct VoiceChunk {
    int frames;                // frames the voice renders; fewer than asked when it ends
    bool ended;                // the amplitude envelope ended within the block
    bool ladder;               // the channels go through the ladder before finishing
    bool stereo;               // the right channel is processed on its own
    float cutoffHz;            // ladder arguments for the block
    float resonance;           //
    float ladderDrive;         //
    float ladderMode;          //
    bool hpfOn;                // the high-pass runs when the chunk finishes (after a ladder)
    double hpfCoef;            // high-pass one-pole coefficient
    double ampScale;           // LFO and velocity gain
    double env[kVoiceBlock];   // amplitude envelope per frame
    float left[kVoiceBlock];   // running left sample per frame
    float right[kVoiceBlock];  // running right sample per frame
};
static_assert(std::is_trivially_copyable_v<VoiceChunk> && std::is_standard_layout_v<VoiceChunk>);

struct Voice {
    bool active;          // sounding and rendered
    bool gate;            // the key of the note is held
    int16_t note;         // low 16 bits of the note-on's note number
    int32_t fullNote;     // the whole note number, matched by note-offs (see below)
    uint32_t noteStamp;   // note counter at the latest note-on; larger is younger
    float velocity;       // note velocity scaled to 0.01..1
    double currentPitch;  // sounding pitch in semitones (69 = 440 Hz), moved by the glide
    double targetPitch;   // pitch the glide moves towards: note + tune
    Adsr ampEnv;          // amplitude envelope; its end ends the voice
    Adsr filterEnv;       // filter envelope
    double pitchEnv;      // fast pitch envelope value
    double pitchMidEnv;   // second, slower pitch envelope value
    double bodyEnv;       // DRUM body envelope value
    double noiseEnv;      // noise layer envelope value
    double clickEnv;      // click envelope value
    double noteTime;      // seconds since note start
    double lfoPhase;      // LFO phase in [0, 1)
    double lfoHold;       // sample-and-hold LFO value in [-1, 1)
    double subPhase;      // sub-oscillator phase in [0, 1)
    qvn_dsp::ResidualBank subResidual;  // band-limiting correction of the sub-oscillator
    uint32_t rngState;                  // voice random generator; carries over from note to note
    double noiseLowL;                   // noise filter, first one-pole stage, left
    double noiseLowR;                   // noise filter, first one-pole stage, right
    double noiseHighL;                  // noise filter, second one-pole stage, left
    double noiseHighR;                  // noise filter, second one-pole stage, right
    qvn_dsp::Svf clickFilter;           // band-pass of the click
    qvn_dsp::ClassicOsc osc;            // classic oscillator
    qvn_dsp::SuperSaw superSaw;         // supersaw oscillator
    qvn_dsp::Wave wave;                 // wavetable oscillator
    qvn_dsp::Fm fm;                     // FM oscillator
    qvn_dsp::MultimodeFilter filterL;   // main state-variable or MS20 filter, left
    qvn_dsp::MultimodeFilter filterR;   // main state-variable or MS20 filter, right
    qvn_dsp::Ladder ladderL;            // ladder and diode filter, left
    qvn_dsp::Ladder ladderR;            // ladder and diode filter, right
    double hpfStateL;                   // one-pole high-pass state, left
    double hpfStateR;                   // one-pole high-pass state, right
    ParamArray params;                  // the voice's own stored parameter values

    // `note` keeps only 16 bits, so a note-off that compared against it could
    // never find a note outside -32768..32767 and that note would hang until
    // its envelope ran out by itself (forever with a sustain). `fullNote`
    // keeps the note number as given and is what note-offs compare.

    // Everything but `params` for the rate: voice `index` of the engine
    // (0..7) seeds its generator and oscillators from its index; idle,
    // silent and at note 60.
    void prepare(double sampleRate, int index);
    // The filters', high-pass's, noise shaper's and sub-oscillator's state to
    // silence; keeps what prepare derived from the rate.
    void clear();

    // Starts a fresh note: the note's parameters (defaults when `params` is
    // null; the ids in `mask` from `overrides` when that is not null), pitch, velocity,
    // envelopes from 0 in attack, cleared filters and oscillators re-seeded
    // from `seed`. `rngState` is advanced once, never reset. With `glideFrom`
    // the caller has already set currentPitch to the pitch to glide from.
    void startNote(double sampleRate, int note, int velocity, uint32_t stamp, uint32_t seed,
                   const float* params, const ParamMask& mask, const float* overrides,
                   bool glideFrom);

    // Adds the next n frames of the voice into outL and outR. Returns false
    // when the voice was inactive on entry or ended during the chunk.
    bool renderChunk(const qvn_dsp::BlepTable& table, double sampleRate, float* outL, float* outR,
                     int n);

    // renderChunk in two halves around the ladder, for n up to kVoiceBlock
    // (a longer n renders only kVoiceBlock frames).
    // beginChunk renders the envelope and the sources into `chunk` and is
    // false (doing nothing) when the voice is not active. The caller then
    // runs the ladder blocks of ladderBlocks() and calls endChunk, which
    // finishes into outL and outR and gives renderChunk's result.
    // `cache`, when not null, keeps the voice's resolved controls between
    // chunks (see ControlCache).
    bool beginChunk(const qvn_dsp::BlepTable& table, double sampleRate, int n, VoiceChunk& chunk,
                    ControlCache* cache);
    // The chunk's ladder channels as blocks for qvn_dsp::processLadders, written
    // to `blocks`; returns how many (0 to 2).
    int ladderBlocks(VoiceChunk& chunk, qvn_dsp::LadderBlock* blocks);
    bool endChunk(VoiceChunk& chunk, float* outL, float* outR);

    // Re-seeds every oscillator: the classic one and the wavetable one from
    // `oscSeed`, the supersaw from `superSawSeed`, FM from `fmSeed`.
    void seedSources(double sampleRate, uint32_t oscSeed, uint32_t superSawSeed, uint32_t fmSeed);
};

static_assert(std::is_trivially_copyable_v<Voice> && std::is_standard_layout_v<Voice>);

// Pitch offset in semitones of a stored `tune` value: 96 p - 48 in single
// precision, -48 below 0, +48 above 1, and 0 for NaN (the centre).
double tuneOffset(float p);

// A note-on velocity as a level: velocity / 127, kept within 0.01..1.
float velocityLevel(int velocity);

}  // namespace qvn_engine
