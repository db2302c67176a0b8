#pragma once
// The whole engine for one job: a header, the band-limited step table shared
// by the voices, the master drive units and eight voices. Plain data without
// pointers: the all-zero record is the uninitialised state, and ensureInit
// makes it usable for a sample rate.
#include <cstdint>
#include <type_traits>

#include "dsp/blep_table.h"
#include "dsp/drive_os.h"
#include "engine/master.h"
#include "engine/params.h"
#include "engine/voice.h"

namespace qvn_engine {

inline constexpr uint32_t kEngineMagic = 0x51564e31u;  // 'QVN1'
inline constexpr int kVoiceCount = 8;
// The longest chunk renderChunk takes.
inline constexpr int kMaxChunkFrames = 32;

// The rate the engine runs at for a requested one: rates outside
// (1000, 384000), and NaN, run at 44100.
double effectiveRate(double requested);

struct EngineState {
    uint32_t magic;                 // kEngineMagic once initialised, 0 when zero-filled
    double sampleRate;              // rate the state is initialised for
    uint32_t noteCounter;           // note-ons since initialisation; stamps the voices
    qvn_dsp::BlepTable blep;        // band-limited step table for sampleRate
    qvn_dsp::DriveOS masterDriveL;  // master bus drive, left
    qvn_dsp::DriveOS masterDriveR;  // master bus drive, right
    Voice voices[kVoiceCount];      // the eight voices

    // Makes the state usable for the rate: rates outside (1000, 384000), and
    // NaN, run at 44100. Returns at once when already initialised for that
    // effective rate; otherwise initialises everything but the voices'
    // params, silencing every voice.
    void ensureInit(double sampleRate);

    // A note-on (velocity 1..127) picks or steals a voice and starts the note,
    // or re-targets a sounding voice for a legato note. Velocity 0 or less is
    // a note-off for `note`. `params` is the job's parameter set (or null for
    // the defaults); the ids in `mask` take their values from `overrides`
    // when that is not null (an empty mask sets none).
    void noteOn(double sampleRate, int note, int velocity, int slide, const float* params,
                const ParamMask& mask, const float* overrides);

    // Every active voice adds its next n frames into outL and outR, in voice
    // order, as Voice::renderChunk would one voice after another; for n up to
    // kVoiceBlock the ladders of all voices run side by side. `caches`,
    // one per voice or null, keep resolved controls from call to call.
    // Returns how many voices still sound afterwards.
    int renderVoices(float* outL, float* outR, int n, ControlCache* caches);

    // The next n (1..kMaxChunkFrames) frames of the whole engine into outL and
    // outR, which it overwrites: the voices, then the master section. `master`
    // holds for the whole job. Each output starts at 0 and each sample is added
    // once, so a -0 from the master section comes out as +0. A chunk in which
    // no voice still sounds and the drive is off stays silent, dropping
    // whatever a voice that ended in it added.
    void renderChunk(const MasterSettings& master, float* outL, float* outR, int n,
                     ControlCache* caches);

    // A parameter lock: every sounding voice takes the ids in `mask` from
    // `values` (unusable values become defaults). Before the first
    // initialisation no voice sounds; a lock is not remembered for later notes.
    void applyLock(const ParamMask& mask, const float* values);

    // Note-off: every active voice whose key is held on `note` lets go of it.
    // A SYNTH voice moves its running envelopes into release; a DRUM voice
    // keeps them and ends by its own decay.
    void releaseNote(int note);
};

static_assert(std::is_trivially_copyable_v<EngineState> && std::is_standard_layout_v<EngineState>);

}  // namespace qvn_engine
