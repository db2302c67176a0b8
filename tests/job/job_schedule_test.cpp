/*
 * Tests how a job's JSON object becomes settings and a schedule. readJobSettings resolves rate,
 * tempo, length, the raw-value flag and the output path against inherited values.
 * fillParamsFromJson maps a values object onto a parameter array and a mask. buildSchedule turns
 * notes and locks into a frame-sorted event list with per-event value sets. The helpers parse
 * first and read settings before building, since every event frame comes from the settings'
 * seconds per beat and rate. Expectations are exact frames and stored values, so each case pins
 * down one rounding or fallback rule.
 */
#include "job/job_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/param_mapping.h"
#include "engine/params.h"

namespace qvn_job {
namespace {

using qvn_engine::ParamArray;
using qvn_engine::ParamMask;
namespace pid = qvn_engine::pid;

// A failed parse is reported as a test failure, but the value is still returned so the case's own
// expectations also run and report.
qvn_json::Json parse(const std::string& text) {
    qvn_json::Json json;
    qvn_json::Parser parser(text);
    EXPECT_TRUE(parser.parse(json)) << text;
    return json;
}

// The defaults stand for the inherited settings a job falls back to: 48000 Hz, 120 bpm, real
// rather than raw values.
JobSettings settingsOf(const std::string& text, double rate = 48000.0, double bpm = 120.0,
                       bool raw = false) {
    JobSettings settings;
    EXPECT_TRUE(readJobSettings(parse(text), rate, bpm, raw, settings)) << text;
    return settings;
}

// Builds the schedule of a job given as JSON text, with the usual inherited
// settings (48000 Hz, 120 bpm, real values).
JobSchedule scheduleOf(const std::string& text) {
    const qvn_json::Json job = parse(text);
    JobSettings settings;
    EXPECT_TRUE(readJobSettings(job, 48000.0, 120.0, false, settings)) << text;
    JobSchedule schedule;
    buildSchedule(job, settings, schedule);
    return schedule;
}

TEST(JobSettings, DefaultsGiveEightBeatsAt120BpmAnd48000Hz) {
    const JobSettings s = settingsOf(R"({"out": "a.wav"})");
    EXPECT_EQ(s.rate, 48000.0);
    EXPECT_EQ(s.bpm, 120.0);
    EXPECT_EQ(s.beats, 8.0);
    EXPECT_FALSE(s.rawValues);
    EXPECT_EQ(s.outPath, "a.wav");
    EXPECT_EQ(s.secondsPerBeat, 0.5);
    EXPECT_EQ(s.totalFrames, 192000);
}

TEST(JobSettings, FractionalRateRoundsTheFrameCountUp) {
    // 8 x 0.5 x 44100.6 = 176402.4 frames, so 176403 are rendered.
    EXPECT_EQ(settingsOf(R"({"out": "a.wav", "rate": 44100.6})").totalFrames, 176403);
}

// The job's own keys win: 2 beats at 60 bpm is 2 s, which at 44100 Hz is 88200 frames. A key of
// the wrong JSON kind (string, null, boolean) is ignored, so the inherited rate and bpm and the
// default eight beats apply.
TEST(JobSettings, JobKeysOverrideInheritedOnesAndWrongKindsFallBack) {
    const JobSettings own =
        settingsOf(R"({"out": "a", "rate": 44100, "bpm": 60, "beats": 2})", 96000.0, 90.0);
    EXPECT_EQ(own.rate, 44100.0);
    EXPECT_EQ(own.totalFrames, 88200);

    const JobSettings wrong =
        settingsOf(R"({"out": "a", "rate": "44100", "bpm": null, "beats": true})", 96000.0, 90.0);
    EXPECT_EQ(wrong.rate, 96000.0);
    EXPECT_EQ(wrong.bpm, 90.0);
    EXPECT_EQ(wrong.beats, 8.0);
}

// Seconds per beat is 60 / bpm only above 1 bpm; one, zero, negatives and NaN give 60. In the last
// case bpm 0 gives 60 s per beat, and one beat at 100 Hz is 6000 frames.
TEST(JobSettings, TempoOfOneOrLessMeansSixtySecondsPerBeat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(secondsPerBeat(1.0), 60.0);
    EXPECT_EQ(secondsPerBeat(0.0), 60.0);
    EXPECT_EQ(secondsPerBeat(-120.0), 60.0);
    EXPECT_EQ(secondsPerBeat(nan), 60.0);
    EXPECT_EQ(secondsPerBeat(1.5), 40.0);
    EXPECT_EQ(settingsOf(R"({"out": "a", "bpm": 0, "beats": 1, "rate": 100})").totalFrames, 6000);
}

// Zero, negative and out-of-range beats, and a negative rate, all fall back to a single frame
// rather than an empty or negative length. 1e9 beats x 0.5 s x 48000 Hz is 2.4e13 frames.
TEST(JobSettings, UnusableLengthsRenderOneFrame) {
    EXPECT_EQ(settingsOf(R"({"out": "a", "beats": 0})").totalFrames, 1);
    EXPECT_EQ(settingsOf(R"({"out": "a", "beats": -4})").totalFrames, 1);
    EXPECT_EQ(settingsOf(R"({"out": "a", "beats": 1e999})").totalFrames, 1);
    EXPECT_EQ(settingsOf(R"({"out": "a", "rate": -48000})").totalFrames, 1);
    // Beyond the 32-bit range the count is unusable, not saturated.
    EXPECT_EQ(settingsOf(R"({"out": "a", "beats": 1e9})").totalFrames, 1);
}

// A boolean sets the flag and a number sets it when non-zero (0.0 false, 2 true). Any other kind,
// such as a string, keeps the inherited flag, as the two "yes" rows show with opposite inherited
// values.
TEST(JobSettings, RawValuesFlagFromBooleanOrNumber) {
    const struct {
        const char* job;
        bool inherited;
        bool expected;
    } cases[] = {
        {R"({"out": "a"})", true, true},
        {R"({"out": "a", "raw_values": true})", false, true},
        {R"({"out": "a", "raw_values": false})", true, false},
        {R"({"out": "a", "raw_values": 0.0})", true, false},
        {R"({"out": "a", "raw_values": 2})", false, true},
        {R"({"out": "a", "raw_values": "yes"})", false, false},
        {R"({"out": "a", "raw_values": "yes"})", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settingsOf(c.job, 48000.0, 120.0, c.inherited).rawValues, c.expected) << c.job;
    }
}

// None of these has a usable out path: it is missing, empty, a number or null, or the job is an
// array or a string instead of an object. Rejection must leave outPath empty.
TEST(JobSettings, MissingEmptyOrNonStringOutIsRejected) {
    for (const char* text : {R"({})", R"({"out": ""})", R"({"out": 5})", R"({"out": null})",
                             R"([{"out": "a"}])", R"("a.wav")"}) {
        JobSettings s;
        EXPECT_FALSE(readJobSettings(parse(text), 48000.0, 120.0, false, s)) << text;
        EXPECT_TRUE(s.outPath.empty()) << text;
    }
}

// A key names a parameter by its exact name or by its leading decimal digits, so "26" and "26abc"
// both reach flt_cutoff, taken here as id 26. Keys are applied in sorted order and the later one
// wins: "flt_cutoff" sorts after "26", and "026" before "26", so 500 stays. Wrong case, trailing
// spaces, ids out of range, empty keys and non-number values are all ignored.
TEST(FillParams, KeysByNameOrLeadingDigitsInKeyOrder) {
    // The stored value a real cutoff of 1000 must give, through the same mapping the non-raw path
    // uses.
    const float cutoff1000 = qvn_engine::realToParam(pid::flt_cutoff, 1000.0f);
    const struct {
        const char* values;
        float expected;  // stored flt_cutoff afterwards; NaN for "untouched"
    } cases[] = {
        {R"({"flt_cutoff": 1000})", cutoff1000},
        {R"({"26": 1000})", cutoff1000},
        {R"({"26abc": 1000})", cutoff1000},
        {R"({"4294967322": 1000})", cutoff1000},  // narrowed modulo 2^32 to 26
        {R"({"26": 500, "flt_cutoff": 1000})", cutoff1000},
        {R"({"flt_cutoff": 1000, "26": 500})", cutoff1000},  // the name sorts last
        {R"({"26": 500, "026": 1000})", qvn_engine::realToParam(pid::flt_cutoff, 500.0f)},
        {R"({"FLT_CUTOFF": 1000})", NAN},
        {R"({"flt_cutoff ": 1000})", NAN},
        {R"({"59": 1000, "-1": 1000, "": 1000})", NAN},
        {R"({"99999999999999999999999": 1000})", NAN},  // strtol saturates to -1
        {R"({"flt_cutoff": true})", NAN},
        {R"({"flt_cutoff": "1000"})", NAN},
        {R"({"flt_cutoff": null})", NAN},
        {R"({"flt_cutoff": [1000]})", NAN},
    };
    for (const auto& c : cases) {
        ParamArray params = qvn_engine::defaultParams();
        ParamMask mask{};
        const qvn_json::Json values = parse(c.values);
        fillParamsFromJson(&values, false, params.data(), &mask);
        // NaN marks a row that must be ignored entirely: the whole array still equals the defaults
        // and no mask bit is set.
        if (std::isnan(c.expected)) {
            EXPECT_EQ(params, qvn_engine::defaultParams()) << c.values;
            EXPECT_TRUE(mask.empty()) << c.values;
        } else {
            EXPECT_EQ(params[pid::flt_cutoff], c.expected) << c.values;
            // The first mask word holds flt_cutoff's bit and nothing else, so no other id was
            // marked as set.
            EXPECT_EQ(mask.words[0], 1u << pid::flt_cutoff) << c.values;
        }
    }
}

// With raw on, numbers are stored as given: 3 is not treated as a real cutoff, 2.5 is not rounded
// and -7 is not clamped. A null mask pointer is accepted.
TEST(FillParams, RawValuesAreStoredUnconvertedAndUnclamped) {
    ParamArray params = qvn_engine::defaultParams();
    const qvn_json::Json values = parse(R"({"flt_cutoff": 3, "poly": 2.5, "body_dec": -7})");
    fillParamsFromJson(&values, true, params.data(), nullptr);
    EXPECT_EQ(params[pid::flt_cutoff], 3.0f);
    EXPECT_EQ(params[pid::poly], 2.5f);
    EXPECT_EQ(params[pid::body_dec], -7.0f);
}

// Real values are mapped per parameter: poly 2.5 is stored as 3, body_dec goes through
// realToParam, and mode 1 stays 1. Ids below 32 set bits in words[0]; body_dec lies above, so its
// bit is body_dec - 32 in words[1].
TEST(FillParams, RealValuesGoThroughTheMappingAndMarkTheMask) {
    ParamArray params = qvn_engine::defaultParams();
    ParamMask mask{};
    const qvn_json::Json values = parse(R"({"poly": 2.5, "body_dec": 100, "mode": 1})");
    fillParamsFromJson(&values, false, params.data(), &mask);
    EXPECT_EQ(params[pid::poly], 3.0f);
    EXPECT_EQ(params[pid::body_dec], qvn_engine::realToParam(pid::body_dec, 100.0f));
    EXPECT_EQ(params[pid::mode], 1.0f);
    EXPECT_EQ(mask.words[0], (1u << pid::mode) | (1u << pid::poly));
    EXPECT_EQ(mask.words[1], 1u << (pid::body_dec - 32));
    EXPECT_EQ(mask.words[2], 0u);
    EXPECT_EQ(mask.words[3], 0u);
}

// A null pointer and a value that is not an object (here an array holding one) both leave the
// array unchanged.
TEST(FillParams, NullOrNonObjectValuesDoNothing) {
    ParamArray params = qvn_engine::defaultParams();
    fillParamsFromJson(nullptr, false, params.data(), nullptr);
    const qvn_json::Json notObject = parse(R"([{"flt_cutoff": 1000}])");
    fillParamsFromJson(&notObject, false, params.data(), nullptr);
    EXPECT_EQ(params, qvn_engine::defaultParams());
}

// An array under "values" is not an object, so the base set stays at the defaults. An object maps
// tune 12 through realToParam.
TEST(Schedule, JobValuesFormTheBaseParameterSet) {
    EXPECT_EQ(scheduleOf(R"({"out": "a", "values": [1, 2]})").baseParams,
              qvn_engine::defaultParams());
    const JobSchedule s = scheduleOf(R"({"out": "a", "values": {"tune": 12}})");
    ParamArray expected = qvn_engine::defaultParams();
    expected[pid::tune] = qvn_engine::realToParam(pid::tune, 12.0f);
    EXPECT_EQ(s.baseParams, expected);
}

// One beat is 24000 frames here, so start 1 puts the note-on at 24000, and duration 0.25 adds 6000
// for the note-off at 30000. Only the note-on carries velocity and slide. valuesIndex -1 means
// neither event has values of its own.
TEST(Schedule, NoteBecomesNoteOnAndNoteOffAtTheirFrames) {
    const JobSchedule s =
        scheduleOf(R"({"out": "a", "notes": [{"start": 1, "duration": 0.25, "pitch": 64,
                     "vel": 90, "slide": 1}]})");
    ASSERT_EQ(s.events.size(), 2u);
    const Event& on = s.events[0];
    EXPECT_EQ(on.frame, 24000);
    EXPECT_EQ(on.type, EventType::NoteOn);
    EXPECT_EQ(on.pitch, 64);
    EXPECT_EQ(on.velocity, 90);
    EXPECT_EQ(on.slide, 1);
    EXPECT_EQ(on.valuesIndex, -1);
    const Event& off = s.events[1];
    EXPECT_EQ(off.frame, 30000);
    EXPECT_EQ(off.type, EventType::NoteOff);
    EXPECT_EQ(off.pitch, 64);
    EXPECT_EQ(off.velocity, 0);
    EXPECT_EQ(off.slide, 0);
    EXPECT_EQ(off.valuesIndex, -1);
}

// Non-object entries (5 and []) are skipped, and a locks member that is not an array adds nothing,
// so one note gives the only two events. Its wrong-kind fields take defaults: pitch 60, velocity
// 100, start 0. The default length is half a beat.
TEST(Schedule, NoteDefaultsAndSkippedEntries) {
    const JobSchedule s = scheduleOf(
        R"({"out": "a", "notes": [5, {"pitch": "x", "vel": null, "start": "1"}, []],
            "locks": {"beat": 1}})");
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[0].frame, 0);
    EXPECT_EQ(s.events[0].pitch, 60);
    EXPECT_EQ(s.events[0].velocity, 100);
    EXPECT_EQ(s.events[0].slide, 0);
    EXPECT_EQ(s.events[1].frame, 12000);  // half a beat
}

// Values up to 1 are fractions of 127: 0.5 x 127 = 63.5 rounds to 64, and 0.001 rounds to 0 and is
// raised to 1. Above 1 the value is used as is: 1.0001 rounds to 1, 64.5 to 65, and 300 clamps to
// 127. Infinity gives 1, and a string gives the default 100.
TEST(Schedule, VelocityFractionOrScaleClampedToOneTo127) {
    const struct {
        const char* vel;
        int32_t expected;
    } cases[] = {
        {"0", 1},  {"0.5", 64},  {"1", 127},   {"1.0001", 1}, {"300", 127},
        {"-5", 1}, {"64.5", 65}, {"0.001", 1}, {"1e999", 1},  {"\"90\"", 100},
    };
    for (const auto& c : cases) {
        const JobSchedule s =
            scheduleOf(std::string(R"({"out": "a", "notes": [{"vel": )") + c.vel + "}]}");
        ASSERT_EQ(s.events.size(), 2u);
        EXPECT_EQ(s.events[0].velocity, c.expected) << "vel " << c.vel;
    }
}

// 60.5 becomes 61, 0.5 becomes 1, -0.5 becomes -1, and -2.4 becomes -2. A pitch of 1e12 lies
// beyond int32 and comes out as INT32_MIN.
TEST(Schedule, PitchAndSlideRoundHalvesAwayFromZero) {
    const JobSchedule s = scheduleOf(
        R"({"out": "a", "notes": [{"pitch": 60.5, "slide": 0.5}, {"pitch": -0.5, "slide": -2.4},
            {"pitch": 1e12}]})");
    ASSERT_EQ(s.events.size(), 6u);
    // All three notes start at frame 0; the note-ons keep file order there.
    EXPECT_EQ(s.events[0].pitch, 61);
    EXPECT_EQ(s.events[0].slide, 1);
    EXPECT_EQ(s.events[1].pitch, -1);
    EXPECT_EQ(s.events[1].slide, -2);
    EXPECT_EQ(s.events[2].pitch, INT32_MIN);
}

// A duration of zero or less would put the note-off at or before its note-on, so it is moved to
// one frame after. Start -1 with 1.5 beats ends at beat 0.5: the note-on is clamped to frame 0
// while the note-off stays at 12000.
TEST(Schedule, NoteOffIsAtLeastOneFrameAfterNoteOn) {
    const JobSchedule s = scheduleOf(
        R"({"out": "a", "notes": [{"start": 1, "duration": 0}, {"start": 2, "duration": -3},
            {"start": -1, "duration": 1.5}]})");
    ASSERT_EQ(s.events.size(), 6u);
    const std::vector<std::pair<int32_t, EventType>> expected = {
        {0, EventType::NoteOn},      {12000, EventType::NoteOff}, {24000, EventType::NoteOn},
        {24001, EventType::NoteOff}, {48000, EventType::NoteOn},  {48001, EventType::NoteOff},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(s.events[i].frame, expected[i].first) << i;
        EXPECT_EQ(s.events[i].type, expected[i].second) << i;
    }
}

// At 1 Hz and 60 bpm one beat is one frame. The one-frame minimum length would then push the
// note-off past INT32_MAX.
TEST(Schedule, NoteOffAtTheLastFrameSaturates) {
    // One frame per beat and per second: the note starts at frame 2^31 - 1.
    const qvn_json::Json job =
        parse(R"({"out": "a", "notes": [{"start": 2147483647, "duration": 0}]})");
    JobSettings settings;
    ASSERT_TRUE(readJobSettings(job, 1.0, 60.0, false, settings));
    JobSchedule s;
    buildSchedule(job, settings, s);
    // Both land on the last frame (the sort then puts the note-off first);
    // the note-off frame does not wrap to a negative value.
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[0].frame, INT32_MAX);
    EXPECT_EQ(s.events[0].type, EventType::NoteOff);
    EXPECT_EQ(s.events[1].frame, INT32_MAX);
    EXPECT_EQ(s.events[1].type, EventType::NoteOn);
}

TEST(Schedule, AtOneFrameNoteOffsComeBeforeNoteOnsBeforeLocks) {
    // Listed against the order they must run in: the lock and the second
    // note first, the note that ends at beat 1 last.
    const JobSchedule s = scheduleOf(
        R"({"out": "a", "locks": [{"beat": 1, "values": {"tune": 3}}, {"beat": 0}],
            "notes": [{"start": 1, "pitch": 60, "vel": 11}, {"start": 0, "duration": 1,
            "pitch": 60, "vel": 22}, {"start": 1, "pitch": 62, "vel": 33}]})");
    // The order is by frame, then note-offs, note-ons and locks within a frame. Note-ons at 24000
    // keep file order (velocity 11, then 33). Notes without a duration last half a beat, so both
    // notes started at beat 1 end at 36000.
    const struct {
        int32_t frame;
        EventType type;
        int32_t velocity;
    } expected[] = {
        {0, EventType::NoteOn, 22},     {0, EventType::Lock, 0},
        {24000, EventType::NoteOff, 0}, {24000, EventType::NoteOn, 11},
        {24000, EventType::NoteOn, 33}, {24000, EventType::Lock, 0},
        {36000, EventType::NoteOff, 0}, {36000, EventType::NoteOff, 0},
    };
    ASSERT_EQ(s.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(s.events[i].frame, expected[i].frame) << i;
        EXPECT_EQ(s.events[i].type, expected[i].type) << i;
        EXPECT_EQ(s.events[i].velocity, expected[i].velocity) << i;
    }
    // The two note-offs at beat 1.5 keep file order: pitch 60, then 62.
    EXPECT_EQ(s.events[6].pitch, 60);
    EXPECT_EQ(s.events[7].pitch, 62);
}

// Only a note or lock whose values set at least one known id gets an eventValues entry: the
// unknown key "nope" and the empty object both give -1. Start 2 is frame 48000, and lock beat 5 is
// frame 120000. Each entry starts from the job's base set (raw flt_res 0.25), and its mask holds
// only the ids the event set itself; key "57" reaches penv_mid.
TEST(Schedule, OnlyEventsThatSetIdsCarryValues) {
    const JobSchedule s = scheduleOf(
        R"({"out": "a", "raw_values": true, "values": {"flt_res": 0.25},
            "notes": [{"start": 0}, {"start": 1, "values": {"nope": 1}},
                      {"start": 2, "values": {"flt_cutoff": 0.5, "57": 0.75}}],
            "locks": [{"beat": 3}, {"beat": 4, "values": {}}, {"beat": 5, "values": {"pan": 0}}]})");
    ASSERT_EQ(s.events.size(), 9u);
    ASSERT_EQ(s.eventValues.size(), 2u);
    for (const Event& e : s.events) {
        if (e.frame == 48000 && e.type == EventType::NoteOn) {
            ASSERT_EQ(e.valuesIndex, 0);
        } else if (e.type == EventType::Lock && e.frame == 120000) {
            ASSERT_EQ(e.valuesIndex, 1);
        } else {
            EXPECT_EQ(e.valuesIndex, -1) << e.frame << " type " << static_cast<int>(e.type);
        }
    }

    ParamArray note = qvn_engine::defaultParams();
    note[pid::flt_res] = 0.25f;
    const ParamArray lock = note;
    note[pid::flt_cutoff] = 0.5f;
    note[pid::penv_mid] = 0.75f;
    EXPECT_EQ(s.eventValues[0].values, note);
    EXPECT_EQ(s.eventValues[0].mask.words[0], 1u << pid::flt_cutoff);
    EXPECT_EQ(s.eventValues[0].mask.words[1], 1u << (pid::penv_mid - 32));

    ParamArray panned = lock;
    panned[pid::pan] = 0.0f;
    EXPECT_EQ(s.eventValues[1].values, panned);
    EXPECT_EQ(s.eventValues[1].mask.words[0], 1u << pid::pan);
    // The job's own set is never written by notes or locks.
    EXPECT_EQ(s.baseParams, lock);
}

// Start 4 is frame 96000, past the 24000-frame job length. The schedule does not trim it.
TEST(Schedule, EventsPastTheEndStayListed) {
    const JobSchedule s = scheduleOf(R"({"out": "a", "beats": 1, "notes": [{"start": 4}]})");
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[0].frame, 96000);
}

}  // namespace
}  // namespace qvn_job
