// The sampler's draws are pinned: a change to the generator, the slot of a
// parameter or the way a value is drawn changes every data set made before,
// so it must show here first.
#include "dataset/sampler.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/param_mapping.h"
#include "job/job_file.h"
#include "job/job_schedule.h"

namespace qvn_job {
namespace {

namespace pid = qvn_engine::pid;

// A failed parse is recorded as a non-fatal failure showing the parser's message. EXPECT is used
// because gtest's fatal ASSERT macros cannot be used in a function that returns a value. On
// failure the partly filled Recipe is returned, so the test's own checks fail after it.
Recipe parsed(const char* text) {
    Recipe r;
    std::string message;
    EXPECT_TRUE(parseRecipe(text, r, message)) << message;
    return r;
}

// A shared recipe that uses every rule kind: a real range, a stored range, weighted choices, two
// empty rules and a fixed value, plus a base value. Its splits take 0.1 valid and 0.1 test,
// leaving 0.8 for train. Changing any field here changes the pinned draws below.
const char kRecipe[] = R"({"seed": 7, "size": 1000,
    "note": {"pitch": [36, 48, 60], "velocity": {"range": [1, 127]}, "seconds": 1.0, "tail": 0.5},
    "base": {"osc1_type": 0},
    "sample": {"flt_cutoff": {"real": [200, 8000]}, "flt_res": {"stored": [0, 0.8]},
               "osc1_shape": {"choices": [0, 1, 2, 3], "weights": [1, 1, 2, 1]},
               "osc1_unison": {}, "amp_rel": {}, "mode": {"fixed": 0}},
    "split": {"valid": 0.1, "test": 0.1}})";

// g is const yet at() is called with three different positions, so at() looks values up by
// position rather than advancing a state. Changing the second or third constructor argument must
// give a different output at position 0.
TEST(Sampler, GeneratorOutputsArePinned) {
    const SplitMix64 g(7, 0, 0);
    EXPECT_EQ(g.at(0), 0x2bf6f81349ecc50eull);
    EXPECT_EQ(g.at(1), 0x34dc3a7304e2dac1ull);
    EXPECT_EQ(g.at(2), 0xf44d8d83324935e5ull);
    EXPECT_EQ(SplitMix64(7, 5, 2).at(0), 0xe39db787b3154080ull);
}

TEST(Sampler, FirstDrawsArePinned) {
    const Recipe r = parsed(kRecipe);
    const struct {
        int index, attempt, pitch, velocity;
        float cutoff, res, shape, unison, release;
        const char* split;
    } cases[] = {
        {0, 0, 36, 27, 0.43967444f, 0.21873389f, 0.6666667f, 6, 0.5032204f, "test"},
        {0, 1, 48, 64, 0.77452993f, 0.42738095f, 1, 4, 0.48861223f, "test"},
        {1, 0, 48, 105, 0.81570387f, 0.346898f, 0.33333334f, 7, 0.31127447f, "test"},
        {1, 1, 60, 33, 0.7386255f, 0.09532704f, 0, 3, 0.06717569f, "test"},
        {2, 0, 36, 31, 0.3943306f, 0.620562f, 0, 4, 0.8578178f, "train"},
        {2, 1, 60, 12, 0.8338922f, 0.41574416f, 0.33333334f, 4, 0.2390461f, "train"},
    };
    for (const auto& c : cases) {
        const ItemDraw d = drawItem(r, c.index, c.attempt);
        SCOPED_TRACE(testing::Message() << "item " << c.index << " attempt " << c.attempt);
        EXPECT_EQ(d.pitch, c.pitch);
        EXPECT_EQ(d.velocity, c.velocity);
        EXPECT_EQ(d.stored[pid::flt_cutoff], c.cutoff);
        EXPECT_EQ(d.stored[pid::flt_res], c.res);
        EXPECT_EQ(d.stored[pid::osc1_shape], c.shape);
        EXPECT_EQ(d.stored[pid::osc1_unison], c.unison);
        EXPECT_EQ(d.stored[pid::amp_rel], c.release);
        // itemSplit takes no attempt, so both attempts of an index must share a split. That keeps
        // an item in the same split however many times it is redrawn.
        EXPECT_STREQ(itemSplit(r, c.index), c.split);
        EXPECT_EQ(d.stored[pid::mode], 0.0f);
        EXPECT_FALSE(d.sampled.has(pid::mode));  // fixed, not sampled
        EXPECT_TRUE(d.sampled.has(pid::amp_rel));
    }
}

// Weights, ranges and splits in the proportions asked for, over many items.
TEST(Sampler, ProportionsFollowTheRecipe) {
    // Over 20000 items, counts must match the recipe within two percentage points. Choice 0 has
    // weight 1 of 5, so it should come up about 0.2 of the time.
    const Recipe r = parsed(kRecipe);
    std::map<float, int> shapes, unisons;
    std::map<std::string, int> splits;
    // lo starts at 1 and hi at 0, so the first draw replaces both.
    float lo = 1, hi = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const ItemDraw d = drawItem(r, i, 0);
        ++shapes[d.stored[pid::osc1_shape]];
        ++unisons[d.stored[pid::osc1_unison]];
        ++splits[itemSplit(r, i)];
        lo = std::min(lo, d.stored[pid::flt_res]);
        hi = std::max(hi, d.stored[pid::flt_res]);
    }
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_NEAR(shapes[2.0f / 3.0f] / double(n), 0.4, 0.02);  // weight 2 of 5
    EXPECT_NEAR(shapes[0.0f] / double(n), 0.2, 0.02);
    ASSERT_EQ(unisons.size(), 7u);  // 1..7, each about a seventh
    for (const auto& [value, count] : unisons)
        EXPECT_NEAR(count / double(n), 1.0 / 7, 0.02) << value;
    EXPECT_GE(lo, 0.0f);
    // hi stays below 0.8 but passes 0.79. This shows the stored range [0, 0.8] is reached at its
    // top without exceeding it.
    EXPECT_LT(hi, 0.8f);
    EXPECT_GT(hi, 0.79f);
    // The splits need the tighter 0.01 tolerance, and each should be near its 0.1 share.
    EXPECT_NEAR(splits["test"] / double(n), 0.1, 0.01);
    EXPECT_NEAR(splits["valid"] / double(n), 0.1, 0.01);
}

// A grid plays every pitch at every velocity with one patch per round.
TEST(Sampler, GridCrossesPitchesAndVelocitiesPerPatch) {
    // Two pitches times three velocities give 6 items per group, pitch outer and velocity inner.
    // For example, i = 8 falls in group 1 at position 2, so it plays pitch 40 at velocity 90 with
    // the patch of item 6.
    const Recipe r =
        parsed(R"({"seed": 1, "size": 12, "note": {"pitch": [40, 50], "velocity": [30, 60, 90],
        "grid": true}, "sample": {"flt_cutoff": {}}, "split": {"test": 0.5}})");
    const int pitches[] = {40, 40, 40, 50, 50, 50};
    const int velocities[] = {30, 60, 90, 30, 60, 90};
    for (int i = 0; i < 12; ++i) {
        const ItemDraw d = drawItem(r, i, 0);
        EXPECT_EQ(d.pitch, pitches[i % 6]) << i;
        EXPECT_EQ(d.velocity, velocities[i % 6]) << i;
        EXPECT_EQ(d.group, i / 6);
        // Every item in a group shares the stored values and the split of the group's first item.
        // One patch therefore never spans two splits.
        EXPECT_EQ(d.stored, drawItem(r, (i / 6) * 6, 0).stored) << i;
        EXPECT_STREQ(itemSplit(r, i), itemSplit(r, (i / 6) * 6)) << i;
    }
    // Consecutive groups must draw different patches.
    EXPECT_NE(drawItem(r, 0, 0).stored, drawItem(r, 6, 0).stored);
}

// The item's job, read as qvn-render reads it, plays the drawn note with the
// drawn stored values exactly (velocity 1 included, which "vel": 1 would not
// give).
TEST(Sampler, JobTextReadsBackExactly) {
    // No rate is given, so 0.3 s of note plus 0.2 s of tail coming to 24000 frames implies 48000
    // frames per second. The note-off then falls at 0.3 times 48000, which is frame 14400.
    const Recipe r = parsed(R"({"seed": 9, "size": 50, "note": {"pitch": {"range": [0, 127]},
        "velocity": [1, 127], "seconds": 0.3, "tail": 0.2},
        "sample": {"flt_cutoff": {}, "amp_rel": {}, "osc1_fm_ratio": {}, "tune": {}}})");
    for (int i = 0; i < 50; ++i) {
        const ItemDraw d = drawItem(r, i, 0);
        JobFile file;
        // The job text from itemJobJson is read back by the same parser and schedule builder the
        // renderer uses. Its base parameters must equal the drawn stored values exactly, not
        // merely closely.
        ASSERT_EQ(parseJobFile(itemJobJson(r, d, "x.wav"), file), Status::Ok);
        JobSettings settings;
        ASSERT_TRUE(readJobSettings(*file.jobs[0], file.inherited.rate, file.inherited.bpm,
                                    file.inherited.rawValues, settings));
        EXPECT_EQ(settings.totalFrames, 24000);
        JobSchedule schedule;
        buildSchedule(*file.jobs[0], settings, schedule);
        EXPECT_EQ(schedule.baseParams, d.stored) << i;
        // There are exactly two events, the note-on carrying the drawn pitch and velocity, and the
        // note-off.
        ASSERT_EQ(schedule.events.size(), 2u);
        EXPECT_EQ(schedule.events[0].pitch, d.pitch);
        EXPECT_EQ(schedule.events[0].velocity, d.velocity);
        EXPECT_EQ(schedule.events[1].frame, 14400);
    }
}

// A rule with "when" draws only where its tests hold (names or numbers,
// several keys all required, a list for any of), keeps the base value
// elsewhere, and leaves every other parameter's draws where they were.
TEST(Sampler, ConditionalRulesDrawOnlyWhereTheyHold) {
    // The plain and conditional recipes share a seed and the four unconditional rules. The
    // conditional one adds three "when" rules: a named choice, a list of choices across two keys,
    // and an "above" test on a real value.
    const char* plain = R"({"seed": 3, "size": 400, "base": {"osc1_fm_index": 2},
        "sample": {"osc1_type": {"choices": [0, 2, 3]}, "flt_type": {}, "flt_cutoff": {},
                   "amp_rel": {}}})";
    const char* conditional = R"({"seed": 3, "size": 400, "base": {"osc1_fm_index": 2},
        "sample": {"osc1_type": {"choices": [0, 2, 3]}, "flt_type": {}, "flt_cutoff": {},
                   "amp_rel": {},
                   "osc1_fm_index": {"real": [0, 12], "when": {"osc1_type": "FM"}},
                   "flt_res": {"when": {"flt_type": [0, 6], "osc1_type": [2, "FM"]}},
                   "osc1_bank": {"when": {"flt_cutoff": {"above": 1000}}}}})";
    const Recipe a = parsed(plain), b = parsed(conditional);
    int drawn = 0;
    for (int64_t i = 0; i < 400; ++i) {
        const ItemDraw x = drawItem(a, i, 0), y = drawItem(b, i, 0);
        // Adding conditional rules must not move any other parameter's draw. Each shared parameter
        // must match between the two recipes item by item.
        for (int id : {pid::osc1_type, pid::flt_type, pid::flt_cutoff, pid::amp_rel})
            EXPECT_EQ(x.stored[id], y.stored[id]) << i;
        // The choice list in the parser's messages is OSC, SUPERSAW, WAVE, FM, NOISE, which puts
        // "FM" at choice 3. With choices 0, 2 and 3 available, ">= 2" is the same as "2 or FM".
        const bool fm = y.stored[pid::osc1_type] == 3.0f;
        const bool res = (y.stored[pid::flt_type] == 0.0f || y.stored[pid::flt_type] == 6.0f) &&
                         y.stored[pid::osc1_type] >= 2.0f;
        // "above" compares the real value, so the stored cutoff is mapped back through paramToReal
        // before testing it against 1000.
        const bool bank =
            qvn_engine::paramToReal(pid::flt_cutoff, y.stored[pid::flt_cutoff]) > 1000;
        EXPECT_EQ(y.sampled.has(pid::osc1_fm_index), fm) << i;
        EXPECT_EQ(y.sampled.has(pid::flt_res), res) << i;
        EXPECT_EQ(y.sampled.has(pid::osc1_bank), bank) << i;
        // Where a rule's tests fail, the parameter is not marked sampled and keeps its base value.
        // For osc1_fm_index that base value is the 2 set in "base".
        if (!fm) {
            EXPECT_EQ(y.stored[pid::osc1_fm_index], b.base[pid::osc1_fm_index]) << i;
        }
        if (!res) {
            EXPECT_EQ(y.stored[pid::flt_res], b.base[pid::flt_res]) << i;
        }
        if (!bank) {
            EXPECT_EQ(y.stored[pid::osc1_bank], b.base[pid::osc1_bank]) << i;
        }
        drawn += fm + res + bank;
    }
    EXPECT_GT(drawn, 300);  // the conditions hold often enough to mean something
}

}  // namespace
}  // namespace qvn_job
