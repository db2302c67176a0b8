/*
 * Tests how a voice starts a note and is prepared, on voice 2 of an EngineState initialised at 48
 * kHz: velocity and tune mapping, glide, note fields, parameter copies with masked overrides, the
 * full reset left by a previous note, oscillator phases seeded from the note seed, the LFO hold
 * draw and the drum start phase. Expected values come from the qvn_test generator model (xorshift,
 * unitOf, bipolarOfDraw). The start helper passes the fixture's params array, an empty mask and no
 * override values, so tests change params before calling it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "common/dsp_test_util.h"
#include "common/voice_rng_model.h"
#include "engine/engine_state.h"
#include "engine/params.h"

namespace qvn_engine {
namespace {

constexpr double kRate = 48000.0;
using qvn_test::kNaN;

using qvn_test::bipolarOfDraw;
using qvn_test::unitOf;
using qvn_test::xorshift;

class VoiceStart : public ::testing::Test {
  protected:
    // Each test initialises the engine state before touching the voice.
    void SetUp() override { s->ensureInit(kRate); }
    std::unique_ptr<EngineState> s = std::make_unique<EngineState>();
    ParamArray params = defaultParams();
    // Declared after s, so it binds to voices[2] of the already built state.
    Voice& v = s->voices[2];

    void start(int note, int velocity, uint32_t seed = 1234, bool glideFrom = false) {
        // The fourth argument is stored as noteStamp and the fifth is the oscillator seed.
        v.startNote(kRate, note, velocity, 7, seed, params.data(), {}, nullptr, glideFrom);
    }
};

TEST_F(VoiceStart, VelocityScaling) {
    struct Case {
        int velocity;
        float level;
    };
    // Level is velocity/127 clamped to 127 with a floor of 0.01: 1/127 (about 0.0079) and 0 rise
    // to 0.01, 500 gives 1, and 2/127 (about 0.0157) is kept.
    const Case cases[] = {{1, 0.01f},         {127, 1.0f}, {64, 64.0f / 127.0f},
                          {2, 2.0f / 127.0f}, {0, 0.01f},  {500, 1.0f}};
    for (const Case& c : cases) {
        start(60, c.velocity);
        EXPECT_EQ(v.velocity, c.level) << c.velocity;
    }
    // 64/127 is about 0.503937.
    EXPECT_NEAR(velocityLevel(64), 0.50394, 1e-5);
}

TEST_F(VoiceStart, TuneOffsetsThePitch) {
    struct Case {
        float tune;
        double pitch;
    };
    // Pitch is note + 96*tune - 48 with tune clamped to 0..1, so 0.75 gives 60+24 = 84 and -0.2
    // gives 12; NaN and 1e30 add no offset. The 0.3 case is computed in float to match rounding,
    // about 40.8.
    const Case cases[] = {
        {0.5f, 60.0},  {0.75f, 84.0}, {1.0f, 108.0},
        {1.5f, 108.0}, {0.0f, 12.0},  {-0.2f, 12.0},
        {kNaN, 60.0},  {1e30f, 60.0}, {0.3f, 60.0 + (double)(96.0f * 0.3f - 48.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tune);
        params[pid::tune] = c.tune;
        start(60, 100);
        EXPECT_EQ(v.targetPitch, c.pitch);
        EXPECT_EQ(v.currentPitch, c.pitch);
    }
    EXPECT_EQ(tuneOffset(kNaN), 0.0);
}

TEST_F(VoiceStart, GlideFromKeepsTheCurrentPitch) {
    v.currentPitch = 55.25;
    start(67, 100, 1234, true);
    // With glideFrom set only the target moves; the current pitch keeps its old value.
    EXPECT_EQ(v.currentPitch, 55.25);
    EXPECT_EQ(v.targetPitch, 67.0);
}

TEST_F(VoiceStart, NoteFields) {
    // Null params here; this test checks only note and gate fields.
    v.startNote(kRate, 70000, 100, 0xdeadbeefu, 99, nullptr, {}, nullptr, false);
    EXPECT_TRUE(v.active);
    EXPECT_TRUE(v.gate);
    // 70000 truncated to int16 is 70000 - 65536 = 4464, while fullNote keeps the full value.
    EXPECT_EQ(v.note, (int16_t)4464);
    EXPECT_EQ(v.fullNote, 70000);
    EXPECT_EQ(v.noteStamp, 0xdeadbeefu);
    EXPECT_EQ(v.targetPitch, 70000.0);
}

TEST_F(VoiceStart, ParameterCopyWithOverrides) {
    ParamArray over{};
    over[pid::flt_cutoff] = 0.3f;
    over[pid::body_dec] = 0.7f;
    over[pid::flt_res] = 0.9f;  // not in the mask: ignored
    // Four 32-bit words with bit id%32 in word id/32; body_dec lies in the second word.
    ParamMask mask{{1u << pid::flt_cutoff, 1u << (pid::body_dec - 32), 0u, 0u}};

    // With no base params the copy starts from defaultParams.
    v.startNote(kRate, 60, 100, 1, 1, nullptr, mask, over.data(), false);
    ParamArray expected = defaultParams();
    expected[pid::flt_cutoff] = 0.3f;
    expected[pid::body_dec] = 0.7f;
    EXPECT_EQ(v.params, expected);

    // Overrides need both the mask and the values.
    v.startNote(kRate, 60, 100, 1, 1, nullptr, mask, nullptr, false);
    EXPECT_EQ(v.params, defaultParams());
    v.startNote(kRate, 60, 100, 1, 1, nullptr, {}, over.data(), false);
    EXPECT_EQ(v.params, defaultParams());

    // Unusable values take the row default, never the base value they replace.
    params[pid::flt_cutoff] = 0.2f;
    params[pid::amp_atk] = kNaN;
    params[pid::amp_dec] = -1e20f;
    params[pid::flt_env] = 5.0f;  // usable: kept unclamped
    for (float bad : {kNaN, 1e30f, 1e20f}) {
        over[pid::flt_cutoff] = bad;
        v.startNote(kRate, 60, 100, 1, 1, params.data(), mask, over.data(), false);
        EXPECT_EQ(v.params[pid::flt_cutoff], 0.85f) << bad;
        EXPECT_EQ(v.params[pid::amp_atk], kValues[pid::amp_atk].def);
        EXPECT_EQ(v.params[pid::amp_dec], kValues[pid::amp_dec].def);
        EXPECT_EQ(v.params[pid::flt_env], 5.0f);
    }
}

// Dirtied filter, ladder, LFO and generator state are all overwritten by prepare: the whole Voice
// must match, byte for byte, a fresh one prepared with the same params.
TEST_F(VoiceStart, PreparedAgainEqualsAFreshVoice) {
    start(64, 100);
    v.filterL.svf.ic1 = 0.6;
    v.ladderL.stageOut[3] = 0.4f;
    v.lfoPhase = 0.9;
    v.rngState = 77;
    v.prepare(kRate, 2);
    auto fresh = std::make_unique<Voice>();
    fresh->params = v.params;
    fresh->prepare(kRate, 2);
    EXPECT_EQ(std::memcmp(static_cast<const void*>(fresh.get()), &v, sizeof(Voice)), 0);
}

// Everything the previous note left is overwritten, except the generator
// state and the filters' prepared rate-dependent values.
TEST_F(VoiceStart, ResetsTheVoice) {
    start(60, 100);
    v.ampEnv = {Adsr::kRelease, 0.5};
    v.filterEnv = {Adsr::kSustain, 0.25};
    v.pitchEnv = v.pitchMidEnv = v.bodyEnv = v.noiseEnv = v.clickEnv = 0.125;
    v.noteTime = 3.0;
    v.lfoPhase = 0.9;
    v.subPhase = 0.3;
    v.subResidual.state[4] = {0.5, -0.5};
    v.hpfStateL = v.hpfStateR = v.noiseLowL = v.noiseLowR = v.noiseHighL = v.noiseHighR = 0.7;
    v.filterL.svf.ic1 = v.filterR.ms20.s2 = v.clickFilter.ic2 = 0.6;
    v.filterL.svf.cachedCutoff = 1000.0;
    v.ladderL.stageOut[3] = 0.4f;
    v.ladderR.cachedCutoff = 500.0f;
    v.osc.residual.re[0][0] = v.osc.residual.im[0][0] = 1.0;
    v.superSaw.residual.re[7][1] = v.superSaw.residual.im[7][1] = 1.0;
    v.osc.cachedUnison = 3;
    v.active = v.gate = false;
    // Saved to show the prepared rate-dependent coefficient survives the next start.
    const double dc = v.filterL.ms20.dcCoef;

    start(64, 100);
    // Both envelopes restart at stage 1 with level 0.
    EXPECT_EQ(v.ampEnv.stage, 1);
    EXPECT_EQ(v.ampEnv.level, 0.0);
    EXPECT_EQ(v.filterEnv.stage, 1);
    EXPECT_EQ(v.filterEnv.level, 0.0);
    for (double e : {v.pitchEnv, v.pitchMidEnv, v.bodyEnv, v.noiseEnv, v.clickEnv})
        EXPECT_EQ(e, 1.0);
    EXPECT_EQ(v.noteTime, 0.0);
    EXPECT_EQ(v.lfoPhase, 0.0);
    EXPECT_EQ(v.subPhase, 0.0);
    EXPECT_EQ(v.subResidual.read(), 0.0);
    EXPECT_EQ(v.subResidual.state[4].im, 0.0);
    for (double x :
         {v.hpfStateL, v.hpfStateR, v.noiseLowL, v.noiseLowR, v.noiseHighL, v.noiseHighR})
        EXPECT_EQ(x, 0.0);
    EXPECT_EQ(v.filterL.svf.ic1, 0.0);
    EXPECT_EQ(v.filterR.ms20.s2, 0.0);
    EXPECT_EQ(v.clickFilter.ic2, 0.0);
    // Cached cutoffs go back to -1 while the prepared sample rates stay.
    EXPECT_EQ(v.filterL.svf.cachedCutoff, -1.0);
    EXPECT_EQ(v.filterL.svf.sampleRate, kRate);
    EXPECT_EQ(v.filterL.ms20.dcCoef, dc);
    EXPECT_EQ(v.ladderL.stageOut[3], 0.0f);
    EXPECT_EQ(v.ladderR.cachedCutoff, -1.0f);
    EXPECT_EQ(v.ladderR.sampleRate, kRate);
    EXPECT_EQ(v.osc.residual.re[0][0], 0.0);
    EXPECT_EQ(v.superSaw.residual.im[7][1], 0.0);
    EXPECT_EQ(v.osc.cachedUnison, 0);
    EXPECT_TRUE(v.active);
    EXPECT_TRUE(v.gate);
}

TEST_F(VoiceStart, OscillatorPhasesFromTheNoteSeed) {
    const uint32_t seed = 0x85ebca7fu;
    start(60, 100, seed);
    uint32_t x = seed;
    // Oscillator phase 0 is fixed at 0; phases 1 to 6 take successive xorshift steps of the seed
    // through unitOf.
    EXPECT_EQ(v.osc.phases[0], 0.0);
    for (int i = 1; i < 7; ++i) {
        x = xorshift(x);
        EXPECT_EQ(v.osc.phases[i], unitOf(x));
    }
    // Supersaw draws from the seed xored with 0x5a5aa5a5, leaving phase 3 at 0 and filling the
    // others in order.
    x = seed ^ 0x5a5aa5a5u;
    EXPECT_EQ(v.superSaw.phases[3], 0.0);
    for (int i : {0, 1, 2, 4, 5, 6}) {
        x = xorshift(x);
        EXPECT_EQ(v.superSaw.phases[i], unitOf(x));
    }
    EXPECT_EQ(v.wave.seed, seed);
    EXPECT_EQ(v.wave.sampleRate, kRate);
    EXPECT_EQ(v.fm.seed, seed);
    EXPECT_EQ(v.fm.sampleRate, kRate);

    // Another voice with another generator history, same seed: identical
    // oscillators; only the sample-and-hold draw differs.
    Voice& w = s->voices[5];
    // Different generator state, same seed: oscillators match bytewise, but lfoHold comes from the
    // voice generator and differs.
    w.rngState = 0x12345678u;
    w.startNote(kRate, 60, 100, 7, seed, params.data(), {}, nullptr, false);
    EXPECT_EQ(std::memcmp(&w.osc, &v.osc, sizeof(qvn_dsp::ClassicOsc)), 0);
    EXPECT_EQ(std::memcmp(&w.superSaw, &v.superSaw, sizeof(qvn_dsp::SuperSaw)), 0);
    EXPECT_EQ(std::memcmp(&w.wave, &v.wave, sizeof(qvn_dsp::Wave)), 0);
    EXPECT_EQ(std::memcmp(&w.fm, &v.fm, sizeof(qvn_dsp::Fm)), 0);
    EXPECT_NE(w.lfoHold, v.lfoHold);
}

TEST_F(VoiceStart, LfoHoldTakesOneStepOfTheVoiceGenerator) {
    for (int note = 0; note < 3; ++note) {
        // Each start takes exactly one generator step, and lfoHold is the bipolar value of the new
        // state.
        const uint32_t next = xorshift(v.rngState);
        start(60, 100);
        EXPECT_EQ(v.rngState, next);
        EXPECT_EQ(v.lfoHold, (double)bipolarOfDraw(next));
    }
    // A zero state is replaced by 0x9e3779b9 before stepping.
    v.rngState = 0;  // the generator's own zero rule applies
    start(60, 100);
    EXPECT_EQ(v.rngState, xorshift(0x9e3779b9u));
}

TEST_F(VoiceStart, SeedZero) {
    start(60, 100, 0);
    Voice ref = v;
    // Seed 0 seeds the classic oscillator and the wave as 0x9e3779b9 and the supersaw as 0 xor
    // 0x5a5aa5a5; FM keeps seed 0 with both phases at 0.
    ref.osc.reseed(0x9e3779b9u);
    EXPECT_EQ(std::memcmp(&ref.osc, &v.osc, sizeof(qvn_dsp::ClassicOsc)), 0);
    ref.superSaw.reseed(0x5a5aa5a5u);
    EXPECT_EQ(std::memcmp(&ref.superSaw, &v.superSaw, sizeof(qvn_dsp::SuperSaw)), 0);
    EXPECT_EQ(v.osc.phases[1], unitOf(xorshift(0x9e3779b9u)));
    EXPECT_EQ(v.superSaw.phases[0], unitOf(xorshift(0x5a5aa5a5u)));
    EXPECT_EQ(v.wave.seed, 0x9e3779b9u);
    EXPECT_EQ(v.fm.seed, 0u);
    EXPECT_EQ(v.fm.carPhase, 0.0);
    EXPECT_EQ(v.fm.modPhase, 0.0);
}

TEST_F(VoiceStart, DrumStartPhase) {
    struct Case {
        float mode, type, shape;
        double phase0;
    };
    // Only DRUM mode with the OSC type and a low enough shape starts oscillator phase 0 at 0.25;
    // mode and type are rounded, and NaN falls back to the defaults.
    const Case cases[] = {
        {1.0f, 0.0f, 0.05f, 0.25},  // DRUM, OSC, shape 0.15: starts at the crest
        {1.0f, 0.0f, 0.1f, 0.0},    // shape 0.3
        {1.0f, 0.0f, -1.0f, 0.25},  // shape 0
        {1.0f, 0.0f, kNaN, 0.0},    // NaN reads as the default shape 2.0001
        {0.0f, 0.0f, 0.05f, 0.0},   // SYNTH
        {1.0f, 1.0f, 0.05f, 0.0},   // SUPERSAW
        {1.0f, 0.4f, 0.05f, 0.25},  // type rounds to OSC
        {2.0f, 0.0f, 0.05f, 0.25},  // mode above 1 is DRUM
        {0.6f, 0.0f, 0.05f, 0.25},  // mode rounds to DRUM
        {kNaN, 0.0f, 0.05f, 0.0},   // NaN mode is the default, SYNTH
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.type << " " << c.shape);
        params[pid::mode] = c.mode;
        params[pid::osc1_type] = c.type;
        params[pid::osc1_shape] = c.shape;
        start(36, 100);
        EXPECT_EQ(v.osc.phases[0], c.phase0);
    }
}

}  // namespace
}  // namespace qvn_engine
