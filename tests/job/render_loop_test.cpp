/*
 * Tests renderSchedule, which runs an engine over a built schedule in chunks and hands each chunk
 * to a FrameSink. RecordingSink keeps each chunk's length and samples and can fail a chosen write.
 * zeroEngine starts every render from an all-zero state, so tests can see what renderSchedule
 * itself sets and which voices it never touches. renderJob chains parsing, readJobSettings,
 * buildSchedule and renderSchedule at 48000 Hz and 60 bpm with raw values, and beatOf turns a
 * frame into the beat that lands on it.
 */
#include "job/render_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/params.h"
#include "job/job_schedule.h"

namespace qvn_job {
namespace {

using qvn_engine::EngineState;
using qvn_engine::ParamArray;
namespace pid = qvn_engine::pid;

// Keeps every chunk it is handed: its length and its frames.
class RecordingSink final : public FrameSink {
  public:
    bool write(const float* left, const float* right, int32_t frames) override {
        chunks.push_back(frames);
        left_.insert(left_.end(), left, left + frames);
        right_.insert(right_.end(), right, right + frames);
        // A false return is how a sink reports failure. With failAfter 2, the first write sees one
        // chunk and succeeds, and the second sees two and fails.
        return failAfter < 0 || static_cast<int>(chunks.size()) < failAfter;
    }

    std::vector<int32_t> chunks;
    int failAfter = -1;  // the write of this number fails; -1 never
    std::vector<float> left_;
    std::vector<float> right_;
};

std::unique_ptr<EngineState> zeroEngine() {
    auto engine = std::make_unique<EngineState>();
    // Zeroing the whole state leaves fields such as magic and sampleRate at 0, so any value found
    // there after a render was set by renderSchedule.
    std::memset(static_cast<void*>(engine.get()), 0, sizeof(EngineState));
    return engine;
}

Event lockAt(int32_t frame) {
    Event e{};
    e.frame = frame;
    e.type = EventType::Lock;
    e.valuesIndex = -1;
    return e;
}

struct Rendered {
    std::unique_ptr<EngineState> engine;
    RecordingSink sink;
    bool ok;
};

// Renders a job given as JSON text (48000 Hz, 60 bpm, raw values inherited,
// so one beat is one second) and keeps the engine for inspection.
std::unique_ptr<Rendered> renderJob(const std::string& text) {
    qvn_json::Json job;
    qvn_json::Parser parser(text);
    EXPECT_TRUE(parser.parse(job)) << text;
    JobSettings settings;
    EXPECT_TRUE(readJobSettings(job, 48000.0, 60.0, true, settings));
    JobSchedule schedule;
    buildSchedule(job, settings, schedule);
    auto r = std::make_unique<Rendered>();
    r->engine = zeroEngine();
    r->ok = renderSchedule(schedule, settings.totalFrames, settings.rate, *r->engine, r->sink);
    return r;
}

// Frame f at 48000 Hz and 60 bpm, as a beat position in JSON.
std::string beatOf(int frame) {
    char text[40];
    // %.17g prints enough digits for the text to parse back to the same double.
    std::snprintf(text, sizeof text, "%.17g", frame / 48000.0);
    return text;
}

// Chunks end at each event frame and hold at most 32 frames: 0 to 10 gives 10; 10 to 100 gives 32,
// 32 and 26; 100 to 200 gives three chunks of 32 and then 4. The two events at frame 10 add no
// empty chunk, and the event past the end adds none.
TEST(RenderLoop, ChunksEndAtEventsAndHoldAtMost32Frames) {
    JobSchedule schedule{};
    schedule.baseParams = qvn_engine::defaultParams();
    // Two events share frame 10; the one at 250 lies past the end.
    schedule.events = {lockAt(0), lockAt(10), lockAt(10), lockAt(100), lockAt(250)};
    auto engine = zeroEngine();
    RecordingSink sink;
    ASSERT_TRUE(renderSchedule(schedule, 200, 48000.0, *engine, sink));
    EXPECT_EQ(sink.chunks, (std::vector<int32_t>{10, 32, 32, 26, 32, 32, 32, 4}));
}

// The 70 frames split as 32, 32 and 6.
TEST(RenderLoop, JobWithoutNotesIsSilentAndInitialisesTheEngine) {
    JobSchedule schedule{};
    schedule.baseParams = qvn_engine::defaultParams();
    auto engine = zeroEngine();
    RecordingSink sink;
    ASSERT_TRUE(renderSchedule(schedule, 70, 48000.0, *engine, sink));
    EXPECT_EQ(sink.chunks, (std::vector<int32_t>{32, 32, 6}));
    EXPECT_EQ(sink.left_, std::vector<float>(70, 0.0f));
    EXPECT_EQ(sink.right_, std::vector<float>(70, 0.0f));
    EXPECT_EQ(engine->magic, qvn_engine::kEngineMagic);
    EXPECT_EQ(engine->sampleRate, 48000.0);
}

// The engine runs at 44100 instead of 500, while chunk boundaries still follow the schedule's
// frames: the lock at 40 splits 32 + 8, and all 2000 frames come out.
TEST(RenderLoop, UnusableRateRunsTheEngineAtItsFallbackButKeepsTheJobTiming) {
    JobSchedule schedule{};
    schedule.baseParams = qvn_engine::defaultParams();
    schedule.events = {lockAt(40)};
    auto engine = zeroEngine();
    RecordingSink sink;
    ASSERT_TRUE(renderSchedule(schedule, 2000, 500.0, *engine, sink));
    EXPECT_EQ(engine->sampleRate, 44100.0);
    EXPECT_EQ(sink.chunks.front(), 32);
    EXPECT_EQ(sink.chunks[1], 8);  // ends at the event at frame 40
    EXPECT_EQ(sink.left_.size(), 2000u);
}

// The failed second write ends the render: no third chunk is requested, and false is returned.
TEST(RenderLoop, SinkFailureStopsTheRender) {
    JobSchedule schedule{};
    schedule.baseParams = qvn_engine::defaultParams();
    auto engine = zeroEngine();
    RecordingSink sink;
    sink.failAfter = 2;
    EXPECT_FALSE(renderSchedule(schedule, 1000, 48000.0, *engine, sink));
    EXPECT_EQ(sink.chunks.size(), 2u);
}

// Note-ons run before locks in a frame, so the lock at frame 10 reaches the voice started there.
// The voice started at frame 11 keeps flt_res's default.
TEST(RenderLoop, LockReachesANoteStartedInItsFrameButNotOneStartedLater) {
    const auto r = renderJob(R"({"out": "x", "beats": )" + beatOf(100) +
                             R"(, "notes": [{"start": )" + beatOf(10) + R"(, "pitch": 60},
                                  {"start": )" +
                             beatOf(11) + R"(, "pitch": 64}],
                             "locks": [{"beat": )" +
                             beatOf(10) + R"(, "values": {"flt_res": 0.9}}]})");
    ASSERT_TRUE(r->ok);
    const EngineState& e = *r->engine;
    ASSERT_EQ(e.voices[0].note, 60);
    ASSERT_EQ(e.voices[1].note, 64);
    EXPECT_EQ(e.voices[0].params[pid::flt_res], 0.9f);
    EXPECT_EQ(e.voices[1].params[pid::flt_res], qvn_engine::kValues[pid::flt_res].def);
    // Voices that never sounded are not touched.
    EXPECT_EQ(e.voices[2].params[pid::flt_res], 0.0f);
}

// The voice receives cutoff 1e20 as 0.85, and the infinite resonance falls back to its default,
// while -3 for tune is kept.
TEST(RenderLoop, LockValuesAreMadeUsableBeforeTheyReachAVoice) {
    const auto r = renderJob(
        R"({"out": "x", "beats": )" + beatOf(64) +
        R"(, "notes": [{"start": 0}],
                             "locks": [{"beat": )" +
        beatOf(5) + R"(, "values": {"flt_cutoff": 1e20, "flt_res": 1e999, "tune": -3}}]})");
    ASSERT_TRUE(r->ok);
    const ParamArray& p = r->engine->voices[0].params;
    EXPECT_EQ(p[pid::flt_cutoff], 0.85f);
    EXPECT_EQ(p[pid::flt_res], qvn_engine::kValues[pid::flt_res].def);
    EXPECT_EQ(p[pid::tune], -3.0f);  // usable values pass unclamped
}

TEST(RenderLoop, ReleaseComesBeforeANewNoteInTheSameFrame) {
    // The first note ends where the second, of the same pitch, starts. Were
    // the note-on first, the note-off would release the new note too.
    const auto r = renderJob(R"({"out": "x", "beats": )" + beatOf(40) +
                             R"(, "notes": [{"start": 0, "duration": )" + beatOf(20) +
                             R"(}, {"start": )" + beatOf(20) + R"(}]})");
    ASSERT_TRUE(r->ok);
    const EngineState& e = *r->engine;
    EXPECT_FALSE(e.voices[0].gate);
    ASSERT_TRUE(e.voices[1].active);
    EXPECT_TRUE(e.voices[1].gate);
    EXPECT_EQ(e.voices[1].note, 60);
}

// In mode 0 a note-off moves both amp and filter envelopes to stage 4. In mode 1 the gate still
// closes, but the amp envelope is not at stage 4.
TEST(RenderLoop, NoteOffReleasesSynthEnvelopesButLeavesDrumEnvelopesRunning) {
    for (const int mode : {0, 1}) {
        const auto r = renderJob(R"({"out": "x", "beats": )" + beatOf(40) +
                                 R"(, "values": {"mode": )" + std::to_string(mode) +
                                 R"(}, "notes": [{"start": 0, "duration": )" + beatOf(20) + "}]}");
        ASSERT_TRUE(r->ok);
        const qvn_engine::Voice& v = r->engine->voices[0];
        EXPECT_FALSE(v.gate) << "mode " << mode;
        if (mode == 0) {
            EXPECT_EQ(v.ampEnv.stage, 4);
            EXPECT_EQ(v.filterEnv.stage, 4);
        } else {
            EXPECT_NE(v.ampEnv.stage, 4);
        }
    }
}

}  // namespace
}  // namespace qvn_job
