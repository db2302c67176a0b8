/*
 * Drives EngineState::noteOn through a fixture that owns a zero-filled state and a default
 * parameter array, then inspects the voices to pin down the allocator. Free voices are used in
 * index order, releasing voices are stolen before held ones, oldest first, and the poly value
 * limits how many voices are used. Further tests cover mono and slide legato, where a glide
 * starts, and the glide-velocity threshold. A velocity of 0 or below is a note-off through the
 * same call and matches voices on the full note number. Other tests cover how a voice's params are
 * built from the shared array, an override mask and the defaults, and how note stamps and seeds
 * come from the state counter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/dsp_test_util.h"
#include "engine/engine_state.h"
#include "engine/params.h"

namespace qvn_engine {
namespace {

constexpr double kRate = 48000.0;
using qvn_test::kNaN;

// Each test starts from a zero-filled state that noteOn initialises at kRate; case loops replace s
// to start from zero again, while params carries over between cases unless a case resets it.
class NoteOn : public ::testing::Test {
  protected:
    std::unique_ptr<EngineState> s = std::make_unique<EngineState>();
    ParamArray params = defaultParams();

    // Both helpers call noteOn: on passes the given velocity and slide, off passes velocity 0.
    // Neither passes an override mask or values.
    void on(int note, int velocity = 100, int slide = 0) {
        s->noteOn(kRate, note, velocity, slide, params.data(), {}, nullptr);
    }
    void off(int note) { s->noteOn(kRate, note, 0, 0, params.data(), {}, nullptr); }
    Voice& voice(int i) { return s->voices[i]; }
    // Index of the voice whose latest note-on carried `stamp`, or -1.
    int voiceWithStamp(uint32_t stamp) {
        for (int i = 0; i < kVoiceCount; ++i)
            if (voice(i).active && voice(i).noteStamp == stamp) return i;
        return -1;
    }
    // Indices of active voices in ascending order, so results compare directly with expected
    // vectors.
    std::vector<int> activeVoices() {
        std::vector<int> r;
        for (int i = 0; i < kVoiceCount; ++i)
            if (voice(i).active) r.push_back(i);
        return r;
    }
};

// Stamps count note-ons from 1; the ninth note steals voice 0, which has the lowest stamp, and
// restarts its amp envelope in attack (stage 1).
TEST_F(NoteOn, FreeVoicesInOrderThenStealTheOldest) {
    for (int i = 0; i < 8; ++i) on(60 + i);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(voice(i).note, 60 + i);
        EXPECT_EQ(voice(i).noteStamp, (uint32_t)i + 1);
    }
    on(80);
    EXPECT_EQ(voice(0).note, 80);
    EXPECT_EQ(voice(0).noteStamp, 9u);
    EXPECT_EQ(voice(0).ampEnv.stage, 1);
    on(81);
    EXPECT_EQ(voice(1).note, 81);
}

// Voices whose amp envelope is in release (stage 4) are taken first, lowest stamp first; only when
// none is releasing is the oldest held voice stolen.
TEST_F(NoteOn, ReleasingVoicesAreStolenFirstOldestAmongThem) {
    for (int i = 0; i < 8; ++i) on(60 + i);
    off(65);
    off(63);
    EXPECT_EQ(voice(5).ampEnv.stage, 4);
    EXPECT_EQ(voice(3).ampEnv.stage, 4);
    on(90);  // voice 3 holds the older of the two releasing notes
    EXPECT_EQ(voice(3).note, 90);
    on(91);
    EXPECT_EQ(voice(5).note, 91);
    on(92);  // nothing releasing any more: the oldest held note, voice 0
    EXPECT_EQ(voice(0).note, 92);
}

// With poly 3, notes 63 and 64 steal voices 0 and 1 (stamps 1 and 2), which leaves voice 2 holding
// 62.
TEST_F(NoteOn, PolyThreeUsesOnlyTheFirstThreeVoices) {
    params[pid::poly] = 3.0f;
    for (int i = 0; i < 5; ++i) on(60 + i);
    EXPECT_EQ(activeVoices(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(voice(0).note, 63);
    EXPECT_EQ(voice(1).note, 64);
    EXPECT_EQ(voice(2).note, 62);
}

// The poly value is rounded to nearest (2.4 → 2, 2.5 → 3) and limited to 1..8. NaN and magnitudes
// like 1e20 or -1e21 fall back to all eight voices, while ordinary negatives and 0 give one.
TEST_F(NoteOn, PolyValueRules) {
    struct Case {
        float poly;
        int voicesUsed;  // distinct voices after eight held notes
    };
    const Case cases[] = {{-1e21f, 8}, {1e20f, 8}, {kNaN, 8}, {-5.0f, 1}, {0.0f, 1},
                          {2.4f, 2},   {2.5f, 3},  {9.7f, 8}, {4.0f, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poly);
        s = std::make_unique<EngineState>();
        params[pid::poly] = c.poly;
        for (int i = 0; i < 8; ++i) on(60 + i);
        EXPECT_EQ((int)activeVoices().size(), c.voicesUsed);
    }
}

// Mono legato while the first note is held: envelopes, LFO phase and hold, pitch envelope and
// random state are kept, and only pitch target, stamp, velocity and params change.
TEST_F(NoteOn, MonoLegatoRetargetsWithoutRestarting) {
    params[pid::poly] = 1.0f;
    on(60, 100);
    Voice& v = voice(0);
    v.ampEnv.stage = Adsr::kSustain;
    v.ampEnv.level = 0.7;
    v.filterEnv.stage = Adsr::kDecay;
    v.filterEnv.level = 0.9;
    v.currentPitch = 60.0;
    v.pitchEnv = 0.3;
    v.lfoPhase = 0.6;
    const uint32_t rng = v.rngState;
    const double hold = v.lfoHold;
    params[pid::tune] = 0.75f;  // +24 semitones for the new note
    on(64, 127);
    EXPECT_EQ(activeVoices(), std::vector<int>{0});
    EXPECT_EQ(v.note, 64);
    EXPECT_EQ(v.noteStamp, 2u);
    // Velocity 127 maps to 127/127 = 1.
    EXPECT_EQ(v.velocity, 1.0f);
    EXPECT_TRUE(v.gate);
    // 88 is note 64 plus the +24 from tune; currentPitch stays at 60, so the glide runs from the
    // pitch that is sounding.
    EXPECT_EQ(v.targetPitch, 88.0);
    EXPECT_EQ(v.currentPitch, 60.0);
    EXPECT_EQ(v.params[pid::tune], 0.75f);
    EXPECT_EQ(v.ampEnv.stage, 3);
    EXPECT_EQ(v.ampEnv.level, 0.7);
    EXPECT_EQ(v.filterEnv.stage, 2);
    EXPECT_EQ(v.filterEnv.level, 0.9);
    EXPECT_EQ(v.pitchEnv, 0.3);
    EXPECT_EQ(v.lfoPhase, 0.6);
    EXPECT_EQ(v.rngState, rng);
    EXPECT_EQ(v.lfoHold, hold);
}

// Legato moves a releasing amp envelope back to sustain (3) with its level kept, but the filter
// envelope stays in release.
TEST_F(NoteOn, LegatoBringsAReleasingAmpEnvelopeBackToSustain) {
    params[pid::poly] = 1.0f;
    on(60);
    voice(0).ampEnv.stage = Adsr::kRelease;
    voice(0).ampEnv.level = 0.2;
    voice(0).filterEnv.stage = Adsr::kRelease;
    on(62, 100, 1);  // gate is clear: only the slide makes it legato
    EXPECT_EQ(voice(0).ampEnv.stage, 3);
    EXPECT_EQ(voice(0).ampEnv.level, 0.2);
    EXPECT_EQ(voice(0).filterEnv.stage, 4);
    EXPECT_EQ(voice(0).targetPitch, 62.0);
}

// Once the note is released, mono no longer goes legato: the next note starts attack from level 0
// and gets a new stamp.
TEST_F(NoteOn, MonoAfterReleaseRestartsTheVoice) {
    params[pid::poly] = 1.0f;
    params[pid::glide] = 0.5f;
    on(60);
    voice(0).ampEnv.stage = Adsr::kSustain;
    voice(0).ampEnv.level = 0.8;
    voice(0).currentPitch = 59.5;
    off(60);
    on(67);
    EXPECT_EQ(voice(0).noteStamp, 2u);
    EXPECT_EQ(voice(0).ampEnv.stage, 1);
    EXPECT_EQ(voice(0).ampEnv.level, 0.0);
    EXPECT_TRUE(voice(0).gate);
    // A fresh note with glide on still glides from the sounding pitch.
    EXPECT_EQ(voice(0).currentPitch, 59.5);
    EXPECT_EQ(voice(0).targetPitch, 67.0);
}

// Mono with glide on and a held note: the second note's velocity against
// glide_vel decides between legato and a restart without glide.
TEST_F(NoteOn, GlideVelocityThreshold) {
    struct Case {
        float glideVel;
        int velocity;
        bool legato;
    };
    // Worked from the cases: the threshold is glide_vel × 127, needed at or above. 0.5 gives 63.5,
    // so 63 restarts and 64 goes legato. 0.01 gives 1.27, so 1 restarts and 2 does not. Values
    // above 1 act like 1, so only 127 passes. 0, negatives, NaN and ±1e20 let every velocity
    // through.
    const Case cases[] = {
        {0.5f, 60, false}, {0.5f, 63, false},  {0.5f, 64, true},  {0.5f, 127, true},
        {0.0f, 1, true},   {-0.3f, 1, true},   {kNaN, 1, true},   {1e20f, 1, true},
        {-1e20f, 1, true}, {2.0f, 126, false}, {2.0f, 127, true}, {1.0f, 126, false},
        {0.01f, 1, false}, {0.01f, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.glideVel << " vel " << c.velocity);
        s = std::make_unique<EngineState>();
        params[pid::poly] = 1.0f;
        params[pid::glide] = 0.5f;
        params[pid::glide_vel] = c.glideVel;
        on(60, 127);
        voice(0).ampEnv.stage = Adsr::kSustain;
        voice(0).currentPitch = 60.5;
        on(72, c.velocity);
        const Voice& v = voice(0);
        EXPECT_EQ(v.targetPitch, 72.0);
        EXPECT_EQ(v.noteStamp, 2u);
        if (c.legato) {
            EXPECT_EQ(v.ampEnv.stage, 3);
            EXPECT_EQ(v.currentPitch, 60.5);
        } else {
            EXPECT_EQ(v.ampEnv.stage, 1);
            EXPECT_EQ(v.currentPitch, 72.0);  // the threshold also stops the glide
        }
    }
}

// In poly, slide takes over the youngest voice (highest stamp) instead of a free one; its envelope
// stays in attack, since nothing has ticked it.
TEST_F(NoteOn, SlideInPolyGoesLegatoOntoTheYoungestVoice) {
    on(60);
    on(64);
    on(67, 90, 1);
    EXPECT_EQ(activeVoices(), (std::vector<int>{0, 1}));
    EXPECT_EQ(voice(1).note, 67);
    EXPECT_EQ(voice(1).noteStamp, 3u);
    EXPECT_EQ(voice(1).ampEnv.stage, 1);
    EXPECT_EQ(voice(0).note, 60);
    on(69, 90, 1);  // voice 1 is still the youngest
    EXPECT_EQ(voice(1).note, 69);
    on(70);  // without slide, poly takes a free voice
    EXPECT_EQ(voice(2).note, 70);
}

// With no active voice a slide has nothing to join, so a normal note with an attack starts.
TEST_F(NoteOn, SlideWithNothingSoundingStartsAFreshNote) {
    on(60, 100, 1);
    EXPECT_EQ(activeVoices(), std::vector<int>{0});
    EXPECT_EQ(voice(0).ampEnv.stage, 1);
}

// A new poly note starts from the youngest active voice's current pitch when glide is above a
// small cutoff (0.00002 glides, 0.00001 does not) and the velocity passes glide_vel (63.5 here for
// 0.5); otherwise currentPitch jumps straight to the target.
TEST_F(NoteOn, PolyphonicGlideStartsFromTheYoungestVoice) {
    struct Case {
        float glide;
        int velocity;
        float glideVel;
        bool glides;
    };
    const Case cases[] = {{0.5f, 100, 0.0f, true},      {0.00002f, 100, 0.0f, true},
                          {0.00001f, 100, 0.0f, false}, {0.0f, 100, 0.0f, false},
                          {kNaN, 100, 0.0f, false},     {0.5f, 50, 0.5f, false},
                          {0.5f, 70, 0.5f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.glide << " vel " << c.velocity);
        s = std::make_unique<EngineState>();
        params[pid::glide] = c.glide;
        params[pid::glide_vel] = c.glideVel;
        on(60);
        EXPECT_EQ(voice(0).currentPitch, 60.0);  // nothing sounding: own pitch
        on(64);
        voice(0).currentPitch = 61.0;
        voice(1).currentPitch = 63.5;  // voice 1 is the youngest
        on(72, c.velocity);
        EXPECT_EQ(voice(2).targetPitch, 72.0);
        EXPECT_EQ(voice(2).currentPitch, c.glides ? 63.5 : 72.0);
    }
}

// Every active, gated voice holding the note is released, duplicates included, and a note-off does
// not advance the note counter.
TEST_F(NoteOn, NoteOffReleasesEveryVoiceHoldingTheNote) {
    on(60);
    on(60);
    on(62);
    voice(1).filterEnv.stage = Adsr::kIdle;  // an idle envelope stays idle
    const uint32_t counter = s->noteCounter;
    off(60);
    EXPECT_EQ(s->noteCounter, counter);
    for (int i : {0, 1}) {
        EXPECT_FALSE(voice(i).gate);
        EXPECT_TRUE(voice(i).active);
        EXPECT_EQ(voice(i).ampEnv.stage, 4);
    }
    EXPECT_EQ(voice(0).filterEnv.stage, 4);
    EXPECT_EQ(voice(1).filterEnv.stage, 0);
    EXPECT_TRUE(voice(2).gate);
    EXPECT_EQ(voice(2).ampEnv.stage, 1);
    // Negative velocity is a note-off too, and inactive voices are not touched.
    voice(2).active = false;
    s->noteOn(kRate, 62, -5, 0, params.data(), {}, nullptr);
    EXPECT_TRUE(voice(2).gate);
}

TEST_F(NoteOn, DrumNoteOffKeepsTheEnvelopesRunning) {
    params[pid::mode] = 1.0f;
    on(36);
    voice(0).ampEnv.stage = Adsr::kDecay;
    off(36);
    EXPECT_FALSE(voice(0).gate);
    EXPECT_TRUE(voice(0).active);
    EXPECT_EQ(voice(0).ampEnv.stage, 2);
    EXPECT_EQ(voice(0).filterEnv.stage, 1);
    // With the gate clear a later note-off finds nothing, even in SYNTH mode.
    voice(0).params[pid::mode] = 0.0f;
    // The whole-state byte comparison proves that no field moved, not just the gate and envelopes.
    EngineState before = *s;
    off(36);
    EXPECT_EQ(std::memcmp(&before, s.get(), sizeof(EngineState)), 0);
}

// The stored note is int16 and wraps (70000 is stored as 4464), but pitch and note-off matching
// use the full int, so a note-off for 4464 does not release it.
TEST_F(NoteOn, NoteOffMatchesTheWholeNoteNumber) {
    on(70000);
    EXPECT_EQ(voice(0).note, (int16_t)(70000 - 65536));
    EXPECT_EQ(voice(0).targetPitch, 70000.0);
    off(70000 - 65536);  // same low 16 bits, a different note
    EXPECT_TRUE(voice(0).gate);
    off(70000);
    EXPECT_FALSE(voice(0).gate);
    on(-40000);
    EXPECT_EQ(voice(1).targetPitch, -40000.0);
    off(-40000);
    EXPECT_FALSE(voice(1).gate);
}

// A note-off on a zero state still runs initialisation at the given rate but starts no voice.
TEST_F(NoteOn, NoteOffInitialisesAZeroFilledState) {
    off(60);
    EXPECT_EQ(s->magic, kEngineMagic);
    EXPECT_EQ(s->sampleRate, kRate);
    EXPECT_TRUE(activeVoices().empty());
}

// With a null param array, each voice starts from defaultParams plus the masked overrides; poly in
// the overrides lands in the voice copy, but allocation still uses all eight voices.
TEST_F(NoteOn, WithoutParamsDefaultsNoGlideAndLegatoOnlyBySlide) {
    ParamArray over{};
    ParamMask mask{};
    over[pid::flt_cutoff] = 0.3f;
    mask.add(pid::flt_cutoff);
    over[pid::poly] = 1.0f;  // overrides never change the allocation
    mask.add(pid::poly);
    for (int i = 0; i < 8; ++i) s->noteOn(kRate, 60 + i, 100, 0, nullptr, mask, over.data());
    EXPECT_EQ(activeVoices().size(), 8u);
    ParamArray expected = defaultParams();
    expected[pid::flt_cutoff] = 0.3f;
    expected[pid::poly] = 1.0f;
    EXPECT_EQ(voice(7).params, expected);

    voice(7).currentPitch = 50.0;
    s->noteOn(kRate, 80, 100, 0, nullptr, {}, nullptr);  // steals voice 0, no glide
    EXPECT_EQ(voice(0).currentPitch, 80.0);
    EXPECT_EQ(voice(0).params, defaultParams());

    // Legato by slide onto voice 0 (the youngest): only the masked ids change.
    voice(0).params[pid::flt_res] = 0.4f;
    // A NaN override does not reach the voice: cutoff becomes 0.85 instead, while the unmasked
    // flt_res keeps the voice's 0.4.
    over[pid::flt_cutoff] = kNaN;
    s->noteOn(kRate, 81, 100, 1, nullptr, mask, over.data());
    EXPECT_EQ(voice(0).note, 81);
    EXPECT_EQ(voice(0).params[pid::flt_res], 0.4f);
    EXPECT_EQ(voice(0).params[pid::flt_cutoff], 0.85f);
    EXPECT_EQ(voice(0).params[pid::poly], 1.0f);
    // Without params or overrides the legato voice keeps its params.
    s->noteOn(kRate, 82, 100, 1, nullptr, {}, nullptr);
    EXPECT_EQ(voice(0).params[pid::flt_res], 0.4f);
}

TEST_F(NoteOn, LegatoCopiesParamsWithOverridesAndDefaults) {
    params[pid::poly] = 1.0f;
    on(60);
    voice(0).ampEnv.stage = Adsr::kSustain;
    ParamArray over{};
    // Each mask word holds 32 ids, and glide_vel sits in the second word, hence the shift by its
    // id minus 32.
    ParamMask mask{{0u, 1u << (pid::glide_vel - 32), 0u, 0u}};
    over[pid::glide_vel] = 0.9f;  // the voice's copy, not the threshold
    params[pid::flt_res] = kNaN;
    params[pid::flt_key] = 0.6f;
    // Velocity 10 still goes legato, because the threshold is read from the shared params and the
    // 0.9 override only changes the voice's copy.
    s->noteOn(kRate, 62, 10, 0, params.data(), mask, over.data());
    EXPECT_EQ(voice(0).ampEnv.stage, 3);  // legato: the envelope was not restarted
    EXPECT_EQ(voice(0).noteStamp, 2u);
    EXPECT_EQ(voice(0).params[pid::glide_vel], 0.9f);
    // A NaN entry in the shared params becomes that id's default from kValues.
    EXPECT_EQ(voice(0).params[pid::flt_res], kValues[pid::flt_res].def);
    EXPECT_EQ(voice(0).params[pid::flt_key], 0.6f);
    EXPECT_EQ(voice(0).velocity, 10.0f / 127.0f);
}

// Note seeds are stamp × 0x85ebca77 ^ (voice + 1) × 0x9e3779b1 ^ 0x9e3779b9, as spelled out for
// the third note; stamp 1 on voice 0 gives 0x85ebca77 ^ 8 = 0x85ebca7f.
TEST_F(NoteOn, NoteSeedsFollowStampAndVoice) {
    on(60);
    on(62);
    // The FM oscillator keeps the raw note seed.
    EXPECT_EQ(voice(0).fm.seed, 0x85ebca7fu);
    EXPECT_EQ(voice(1).fm.seed, 0xa98e1e35u);
    on(64);
    EXPECT_EQ(voice(2).fm.seed, (3u * 0x85ebca77u) ^ (3u * 0x9e3779b1u) ^ 0x9e3779b9u);
}

// With the counter at its maximum the next stamp wraps to 0, which leaves only the voice term: 8,
// the same as voiceSeed(0).
TEST_F(NoteOn, StampsWrapAsUnsigned) {
    s->ensureInit(kRate);
    s->noteCounter = 0xffffffffu;
    on(60);
    EXPECT_EQ(voice(0).noteStamp, 0u);
    EXPECT_EQ(voice(0).fm.seed, 8u);
    on(62);
    EXPECT_EQ(voice(1).noteStamp, 1u);
}

// 500 Hz is outside the accepted range, so init falls back to 44100 and each voice takes the
// state's rate, not the requested one.
TEST_F(NoteOn, VoiceStartsWithTheStateRateNotTheRequest) {
    s->noteOn(500.0, 60, 100, 0, params.data(), {}, nullptr);
    EXPECT_EQ(s->sampleRate, 44100.0);
    EXPECT_EQ(voice(0).wave.sampleRate, 44100.0);
    EXPECT_EQ(voice(0).fm.sampleRate, 44100.0);
}

}  // namespace
}  // namespace qvn_engine
