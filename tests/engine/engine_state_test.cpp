/*
 * Checks how EngineState::ensureInit turns a zero-filled state into a known starting point, and
 * how it reacts when called again with the same rate or a new one. Each test allocates a fresh
 * zero state and calls ensureInit, sometimes after noteOn. It then checks single fields or
 * compares the whole object byte for byte, so any byte that init leaves unset or unpredictable
 * makes the test fail. The expected voice seeds and oscillator phases are recomputed here from the
 * per-voice seed formula and the shared xorshift and unitOf model, which pins the exact random
 * sequence that initialisation uses.
 */
#include "engine/engine_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "common/voice_rng_model.h"
#include "engine/params.h"

namespace qvn_engine {
namespace {

// make_unique value-initialises the object, and the first test confirms that magic reads 0
// afterwards, which is the condition ensureInit starts from.
std::unique_ptr<EngineState> zeroState() { return std::make_unique<EngineState>(); }

// Compares whole objects, padding included, so it only means something for states built by the
// same steps; the tests use it to show that a call changed nothing, or that two inits agree.
bool sameBytes(const EngineState& a, const EngineState& b) {
    return std::memcmp(&a, &b, sizeof(EngineState)) == 0;
}

using qvn_test::unitOf;
using qvn_test::xorshift;

// The seed each voice is expected to hold: for k = 0 it is (1 × 0x9e3779b1) ^ 0x9e3779b9 = 8, the
// value pinned in the next test.
uint32_t voiceSeed(int k) { return ((uint32_t)(k + 1) * 0x9e3779b1u) ^ 0x9e3779b9u; }

TEST(EngineState, ZeroFilledStateInitialisesEveryVoice) {
    auto s = zeroState();
    EXPECT_EQ(s->magic, 0u);
    // One call sets the magic, the rate, the shared BLEP and drive stages, and every voice; the
    // loop below checks that all voices get the same defaults except for their own seed.
    s->ensureInit(48000.0);
    EXPECT_EQ(s->magic, 0x51564e31u);
    EXPECT_EQ(s->sampleRate, 48000.0);
    EXPECT_EQ(s->noteCounter, 0u);
    EXPECT_EQ(s->blep.sampleRate, 48000.0);
    EXPECT_EQ(s->masterDriveL.sampleRate, 48000.0);
    EXPECT_EQ(s->masterDriveR.lastDrive, 1.0);
    for (int k = 0; k < kVoiceCount; ++k) {
        const Voice& v = s->voices[k];
        SCOPED_TRACE(k);
        EXPECT_FALSE(v.active);
        EXPECT_FALSE(v.gate);
        EXPECT_EQ(v.note, 60);
        EXPECT_EQ(v.fullNote, 60);
        EXPECT_EQ(v.noteStamp, 0u);
        EXPECT_EQ(v.velocity, 1.0f);
        EXPECT_EQ(v.currentPitch, 60.0);
        EXPECT_EQ(v.targetPitch, 60.0);
        EXPECT_EQ(v.ampEnv.stage, 0);
        EXPECT_EQ(v.filterEnv.stage, 0);
        EXPECT_EQ(v.rngState, voiceSeed(k));
        EXPECT_EQ(v.wave.seed, voiceSeed(k));
        EXPECT_EQ(v.wave.sampleRate, 48000.0);
        EXPECT_EQ(v.fm.seed, voiceSeed(k));
        EXPECT_EQ(v.fm.sampleRate, 48000.0);
        EXPECT_EQ(v.fm.lastFreq, 440.0);
        for (const qvn_dsp::Svf* f : {&v.clickFilter, &v.filterL.svf, &v.filterR.svf}) {
            EXPECT_EQ(f->sampleRate, 48000.0);
            EXPECT_EQ(f->cachedCutoff, -1.0);
        }
        EXPECT_EQ(v.ladderL.sampleRate, 48000.0);
        EXPECT_EQ(v.ladderR.cachedCutoff, -1.0f);
        // Initialisation leaves each voice's param copy at the zero fill; noteOn is what writes
        // params into a voice.
        for (float p : v.params) EXPECT_EQ(p, 0.0f);
    }
}

TEST(EngineState, VoiceSeedsAreFixedNonzeroAndDistinct) {
    // Pins the seed formula itself, so a change to it fails here before the per-voice comparisons
    // do.
    EXPECT_EQ(voiceSeed(0), 8u);
    EXPECT_EQ(voiceSeed(1), 0xa2598adbu);
    auto s = zeroState();
    s->ensureInit(44100.0);
    for (int a = 0; a < kVoiceCount; ++a) {
        EXPECT_NE(s->voices[a].rngState, 0u);
        for (int b = a + 1; b < kVoiceCount; ++b) {
            EXPECT_NE(s->voices[a].rngState, s->voices[b].rngState);
            // Distinct seeds must also give each voice its own starting phases in both the
            // oscillator and the super-saw.
            EXPECT_NE(s->voices[a].superSaw.phases[0], s->voices[b].superSaw.phases[0]);
            EXPECT_NE(s->voices[a].osc.phases[1], s->voices[b].osc.phases[1]);
        }
    }
}

TEST(EngineState, OscillatorPhasesComeFromTheVoiceSeeds) {
    auto s = zeroState();
    s->ensureInit(48000.0);
    // Voice 0, seed 8: the first step gives 0x210108, so the first side phase
    // is 0.5 + 0x210108 / 2^32.
    EXPECT_EQ(s->voices[0].osc.phases[1], 0.5 + 2162952.0 / 4294967296.0);
    // Phase 0 is fixed at 0; each side phase i = 1..6 comes from stepping xorshift once more from
    // the voice seed and mapping the result with unitOf.
    for (int k = 0; k < kVoiceCount; ++k) {
        SCOPED_TRACE(k);
        const Voice& v = s->voices[k];
        uint32_t x = voiceSeed(k);
        EXPECT_EQ(v.osc.phases[0], 0.0);
        for (int i = 1; i < 7; ++i) {
            x = xorshift(x);
            EXPECT_EQ(v.osc.phases[i], unitOf(x));
        }
        // The super-saw draws from the same base XORed with a different constant, fills phases 0,
        // 1, 2, 4, 5 and 6 in that order, and leaves the centre phase 3 at 0.
        const uint32_t base = (uint32_t)(k + 1) * 0x9e3779b1u;
        x = base ^ 0x3b9223e3u;
        EXPECT_EQ(v.superSaw.phases[3], 0.0);
        for (int i : {0, 1, 2, 4, 5, 6}) {
            x = xorshift(x);
            EXPECT_EQ(v.superSaw.phases[i], unitOf(x));
        }
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(v.osc.residual.re[i][0], 0.0);
            EXPECT_EQ(v.superSaw.residual.im[i][1], 0.0);
        }
    }
}

// From the cases: a requested rate is kept only when it is strictly between 1000 and 384000
// (1000.5 and 383999 pass, 1000 and 384000 do not); anything else, including 0, negatives, NaN and
// infinities, becomes 44100.
TEST(EngineState, EffectiveRate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double requested, effective;
    };
    const Case cases[] = {{48000.0, 48000.0}, {1000.5, 1000.5},    {383999.0, 383999.0},
                          {1000.0, 44100.0},  {384000.0, 44100.0}, {500.0, 44100.0},
                          {0.0, 44100.0},     {-48000.0, 44100.0}, {nan, 44100.0},
                          {inf, 44100.0},     {-inf, 44100.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        auto s = zeroState();
        s->ensureInit(c.requested);
        EXPECT_EQ(s->sampleRate, c.effective);
        EXPECT_EQ(s->blep.sampleRate, c.effective);
        EXPECT_EQ(s->voices[7].filterR.svf.sampleRate, c.effective);
        // The effective rate itself, or any request mapping to it, changes nothing.
        EngineState before = *s;
        // Calling again with the effective rate and then with the original request must both be
        // no-ops, so a request such as 0 that falls back to 44100 does not reset the state on
        // every call.
        s->ensureInit(c.effective);
        s->ensureInit(c.requested);
        EXPECT_TRUE(sameBytes(before, *s));
    }
}

// A repeated rate must not reset anything: two started notes, a changed envelope level and a moved
// pitch all survive byte for byte.
TEST(EngineState, SameRateAgainLeavesSoundingVoicesAlone) {
    auto s = zeroState();
    ParamArray params = defaultParams();
    s->ensureInit(48000.0);
    s->noteOn(48000.0, 60, 100, 0, params.data(), {}, nullptr);
    s->noteOn(48000.0, 64, 100, 0, params.data(), {}, nullptr);
    s->voices[0].ampEnv.level = 0.4;
    s->voices[0].currentPitch = 61.25;
    EngineState before = *s;
    s->ensureInit(48000.0);
    EXPECT_TRUE(sameBytes(before, *s));
}

// A different rate resets voices, the note counter and the seeds, but keeps each voice's params,
// here the cutoff that noteOn copied in.
TEST(EngineState, NewRateSilencesVoicesAndKeepsTheirParams) {
    auto s = zeroState();
    ParamArray params = defaultParams();
    params[pid::flt_cutoff] = 0.25f;
    s->ensureInit(48000.0);
    s->noteOn(48000.0, 72, 100, 0, params.data(), {}, nullptr);
    ASSERT_TRUE(s->voices[0].active);
    s->ensureInit(96000.0);
    EXPECT_EQ(s->sampleRate, 96000.0);
    EXPECT_EQ(s->noteCounter, 0u);
    EXPECT_EQ(s->blep.sampleRate, 96000.0);
    const Voice& v = s->voices[0];
    EXPECT_FALSE(v.active);
    EXPECT_FALSE(v.gate);
    EXPECT_EQ(v.note, 60);
    EXPECT_EQ(v.currentPitch, 60.0);
    EXPECT_EQ(v.ampEnv.stage, 0);
    EXPECT_EQ(v.pitchEnv, 0.0);
    // 8 is voiceSeed(0), so the voice's generator is back at its initial seed.
    EXPECT_EQ(v.rngState, 8u);
    EXPECT_EQ(v.filterL.svf.sampleRate, 96000.0);
    EXPECT_EQ(v.params[pid::flt_cutoff], 0.25f);

    // Re-initialising reproduces a fresh state exactly, params aside.
    auto fresh = zeroState();
    fresh->ensureInit(96000.0);
    fresh->voices[0].params = v.params;
    EXPECT_TRUE(sameBytes(*fresh, *s));
}

// Two separate zero states initialised at the same rate must match byte for byte, so init depends
// on nothing but the rate.
TEST(EngineState, InitialisationIsDeterministic) {
    auto a = zeroState();
    auto b = zeroState();
    a->ensureInit(44100.0);
    b->ensureInit(44100.0);
    EXPECT_TRUE(sameBytes(*a, *b));
}

}  // namespace
}  // namespace qvn_engine
