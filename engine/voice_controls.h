#pragma once
// What a voice's chain needs for one chunk: the real quantities of its
// parameter values, the coefficients that follow from them and the rate, and
// the few values the control-rate modulation sets each chunk. All but the
// last depend on the parameter values and the rate alone, so a ControlCache
// keeps them from chunk to chunk while neither changes.
#include <type_traits>

#include "engine/adsr.h"
#include "engine/params.h"

namespace qvn_engine {

enum Mode { kSynth = 0, kDrum = 1 };
enum OscType { kOscClassic = 0, kOscSuperSaw = 1, kOscWave = 2, kOscFm = 3, kOscNoise = 4 };
enum LfoShape { kLfoSine = 0, kLfoTri = 1, kLfoSaw = 2, kLfoSquare = 3, kLfoSampleHold = 4 };
enum FilterKind { kFilterNone, kFilterSvf, kFilterLadder };

// Filter unit and its mode (as the unit's tick takes it) of a `flt_type`.
struct FilterRoute {
    FilterKind kind;  // which unit filters
    float mode;       // its mode argument
};

struct VoiceControls {
    int mode;                 // 0 SYNTH, 1 DRUM
    int oscType;              // 0 OSC, 1 SUPERSAW, 2 WAVE, 3 FM, 4 NOISE
    int unison;               // classic oscillator unison count
    int subShape;             // 0 SINE, 1 TRI, 2 SAW, 3 PULSE
    int noiseMode;            // 0 LP, 1 BP, 2 HP
    double shape;             // oscillator shape 0..3
    double width;             // pulse width / triangle skew 0.05..0.95
    double detune;            // unison detune 0..1
    double spread;            // stereo spread 0..1
    double superSawMix;       // shape / 3 within [0, 1]
    float waveBank;           // wavetable bank index
    float waveShape;          // wavetable frame position 0..1
    float waveWarp;           // wavetable phase warp -0.9..0.9
    float fmRatio;            // FM ratio
    float fmIndex;            // FM index
    double oscLevel;          // main oscillator level 0..1
    double subLevel;          // sub-oscillator level 0..1
    double subOffset;         // sub-oscillator offset, semitones
    double noiseLevel;        // noise layer level 0..1
    double noiseCoef;         // noise tone one-pole coefficient
    bool noiseDecayOn;        // the noise envelope decays
    double noiseFactor;       // per-sample noise envelope factor
    double clickLevel;        // click level 0..1
    float clickHz;            // click band-pass centre
    double clickFactor;       // per-sample click envelope factor
    FilterRoute filter;       // main filter unit and mode
    float resonance;          // main filter resonance 0..1
    float svfDrive;           // state-variable filter drive 0..8
    float ladderDrive;        // ladder input gain 1..4
    bool hpfOn;               // the high-pass runs
    double hpfCoef;           // high-pass one-pole coefficient
    double ampAttackMs;       // amplitude envelope attack, ms
    double ampDecayMs;        // amplitude envelope decay, ms
    double ampSustain;        // amplitude envelope sustain 0..1 (0 in DRUM mode)
    double ampReleaseMs;      // amplitude envelope release, ms
    double ampCurve;          // amplitude envelope curve -8..8
    Adsr::Rates ampRates;     // the amplitude envelope's per-sample rates
    float penvAmt;            // pitch envelope depth, semitones
    float penvMid;            // second pitch stage level, semitones
    double penvFactor;        // per-sample pitch envelope factor
    double midFactor;         // per-sample second pitch stage factor
    bool bodyOn;              // DRUM body envelope shapes the oscillator
    double bodyFactor;        // per-sample body envelope factor
    double lfoPitch;          // LFO to pitch, semitones
    bool stereo;              // the right channel is processed on its own
    double flamSec;           // flam time, seconds
    bool glideOn;             // the pitch glides
    double glideMs;           // glide time, ms
    double lfoRate;           // LFO rate, Hz
    int lfoShape;             // 0 SINE, 1 TRI, 2 SAW, 3 SQUARE, 4 S&H
    double fenvAttackMs;      // filter envelope attack, ms
    double fenvDecayMs;       // filter envelope decay, ms
    double fenvSustain;       // filter envelope sustain 0..1
    double fenvReleaseMs;     // filter envelope release, ms
    Adsr::Rates fenvRates32;  // the filter envelope's rates for a chunk of 32 frames
    double baseCutoff;        // filter cutoff before modulation, Hz
    double keyTrack;          // key tracking 0..1
    double fenvDepth;         // filter envelope depth, semitones
    double lfoCutoff;         // LFO to cutoff, semitones
    double velCutoff;         // velocity to cutoff, semitones
    double lfoAmp;            // LFO to amplitude 0..1
    double velAmt;            // velocity depth 0..1
    // Set by the modulation each chunk:
    double lfo;       // LFO value held for the chunk
    float cutoffHz;   // main filter cutoff for the chunk
    double ampScale;  // LFO and velocity gain
};
static_assert(std::is_trivially_copyable_v<VoiceControls> &&
              std::is_standard_layout_v<VoiceControls>);

// A voice's controls with the parameter values and rate they were resolved
// from. It lives beside the engine (the render loop keeps one per voice for a
// job), not in it; all zero means empty.
struct ControlCache {
    bool valid;              // the fields below belong together
    double sampleRate;       // rate the controls were resolved for
    ParamArray params;       // the values, compared bit for bit
    VoiceControls controls;  // what they resolved to
};
static_assert(std::is_trivially_copyable_v<ControlCache> &&
              std::is_standard_layout_v<ControlCache>);

// Parameter resolution and the stateless per-chunk values of `p` at this
// rate. Control-rate state (glide, LFO, filter envelope) is advanced by the
// caller.
VoiceControls resolveControls(const ParamArray& p, double sampleRate);

// The controls of `p` at this rate: from the cache when it holds exactly
// these values and rate (resolving is a function of nothing else), else
// resolved and kept there; resolved afresh when `cache` is null.
VoiceControls cachedControls(const ParamArray& p, double sampleRate, ControlCache* cache);

}  // namespace qvn_engine
