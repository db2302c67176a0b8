// Recipes are read strictly: each mistake is refused with the JSON path at
// fault, and values land as stored values.
#include "dataset/recipe.h"

#include <gtest/gtest.h>

#include "engine/param_mapping.h"
#include "engine/params.h"

namespace qvn_job {
namespace {

using qvn_engine::pid::flt_cutoff;

// Each case is a recipe that parseRecipe must refuse, paired with the whole message it must give.
// Because messages are compared in full, any change to wording, to how a path is written (dots for
// keys, brackets for list indices) or to a suggestion such as "did you mean" fails here.
TEST(Recipe, RefusesMistakesNamingThePath) {
    // message holds the complete expected text, path prefix included. For example, "note.pitch[1]"
    // names the second pitch, the 128 that lies outside 0..127.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1]", "invalid JSON (the recipe must be one JSON object)"},
        {R"({"size": 4})", "seed: missing"},
        {R"({"seed": 1.5, "size": 4})", "seed: must be a whole number"},
        // Read as 2^53, which the seed range leaves out so no rounded seed passes.
        {R"({"seed": 9007199254740993, "size": 4})", "seed: must lie in 0..9007199254740991"},
        {R"({"seed": 9007199254740992, "size": 4})", "seed: must lie in 0..9007199254740991"},
        {R"({"seed": 1, "size": 0})", "size: must lie in 1..1000000000000"},
        {R"({"seed": 1, "size": 4, "sede": 2})", "sede: unknown key (did you mean 'seed'?)"},
        {R"({"seed": 1, "size": 4, "rate": 500})", "rate: must lie between 1000 and 384000"},
        {R"({"seed": 1, "size": 4, "note": {"pitch": [60, 128]}})",
         "note.pitch[1]: must lie in 0..127"},
        {R"({"seed": 1, "size": 4, "note": {"velocity": {"range": [90, 80]}}})",
         "note.velocity.range: lo must not exceed hi"},
        {R"({"seed": 1, "size": 4, "note": {"seconds": 0}})", "note.seconds: must be above 0"},
        {R"({"seed": 1, "size": 4, "base": {"flt_cutof": 300}})",
         "base.flt_cutof: no parameter has this key (did you mean 'flt_cutoff'?) (qvn-render "
         "--values-json lists them)"},
        {R"({"seed": 1, "size": 4, "base": {"flt_cutoff": 5}})",
         "base.flt_cutoff: must lie in 20..20000"},
        {R"({"seed": 1, "size": 4, "sample": {"flt_cutoff": {"real": [200]}}})",
         "sample.flt_cutoff.real: must be [lo, hi]"},
        {R"({"seed": 1, "size": 4, "sample": {"osc1_fm_index": {"when": {"osc1_type": "FN"}}}})",
         "sample.osc1_fm_index.when.osc1_type: is no choice of osc1_type (OSC, SUPERSAW, WAVE, "
         "FM, NOISE)"},
        {R"({"seed": 1, "size": 4, "sample": {"flt_res": {"when": {"flt_cutoff": "LP"}}}})",
         "sample.flt_res.when.flt_cutoff: takes numbers: flt_cutoff has no choices"},
        {R"({"seed": 1, "size": 4, "sample": {"flt_res": {"when": {"flt_type": [9]}}}})",
         "sample.flt_res.when.flt_type[0]: must lie in 0..8"},
        {R"({"seed": 1, "size": 4, "sample": {"flt_res": {"when": {"flt_env": {"over": 1}}}}})",
         "sample.flt_res.when.flt_env.over: unknown key"},
        {R"({"seed": 1, "size": 4, "sample": {"flt_res": {"when": {}}}})",
         "sample.flt_res.when: must be an object of tests, {\"osc1_type\": \"FM\"} say"},
        {R"({"seed": 1, "size": 4, "sample": {"flt_res": {"stored": [0.5, 1.5]}}})",
         "sample.flt_res.stored[1]: must lie in 0..1"},
        {R"({"seed": 1, "size": 4, "sample": {"osc1_type": {"choices": [0, 9]}}})",
         "sample.osc1_type.choices[1]: must lie in 0..4"},
        {R"({"seed": 1, "size": 4, "sample": {"osc1_type": {"choices": [0, 1], "weights": [1]}}})",
         "sample.osc1_type.weights: must list one weight per choice"},
        {R"({"seed": 1, "size": 4, "sample": {"osc1_type": {"choices": [0, 1], "weights": [1, 0]}}})",
         "sample.osc1_type.weights[1]: must be above 0"},
        {R"({"seed": 1, "size": 4, "sample": {"osc1_unison": {"stored": [2.2, 2.8]}}})",
         "sample.osc1_unison: holds no whole value"},
        {R"({"seed": 1, "size": 4, "sample": {"flt_res": {"fixed": 1, "real": [0, 1]}}})",
         "sample.flt_res: takes one of \"stored\", \"real\", \"choices\" (with \"weights\"), "
         "\"fixed\""},
        {R"({"seed": 1, "size": 4, "base": {"flt_res": 10}, "sample": {"flt_res": {}}})",
         "sample.flt_res: is also set in \"base\" (only a rule with \"when\" may be)"},
        {R"({"seed": 1, "size": 4, "accept": {"max_attempts": 0}})",
         "accept.max_attempts: must lie in 1..1000000"},
        {R"({"seed": 1, "size": 4, "accept": {"min_peak": 2, "max_peak": 1}})",
         "accept: min_peak must not exceed max_peak"},
        {R"({"seed": 1, "size": 4, "split": {"valid": 0.6, "test": 0.5}})",
         "split: valid + test must not exceed 1"},
        {R"({"seed": 1, "size": 4, "note": {}, "pattern": {"notes": [{}]}})",
         "pattern: cannot be used with \"note\""},
        {R"({"seed": 1, "size": 4, "pattern": {"notes": [{"pitch": 60, "velocity": 3}]}})",
         "pattern.notes[0].velocity: unknown key (did you mean 'vel'?)"},
        {R"({"seed": 1, "size": 4, "rate": 300000, "note": {"seconds": 3600, "tail": 1}})",
         "note: seconds + tail make items longer than a WAV file can describe"},
    };
    // A fresh Recipe and message are built for each case, so nothing left over from an earlier
    // case can make a later one pass. The recipe text is streamed with each failure to show which
    // case broke.
    for (const auto& c : cases) {
        Recipe r;
        std::string message;
        // Both checks run even when the first fails, so a wrongly accepted recipe also shows what
        // message, if any, came back.
        EXPECT_FALSE(parseRecipe(c.text, r, message)) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
    }
}

// A valid recipe must land in stored form: real-unit values go through the parameter mapping,
// ranges are expanded and rule kinds are set. The expectations below trace each of these.
TEST(Recipe, ReadsRulesAsStoredValues) {
    Recipe r;
    std::string message;
    ASSERT_TRUE(parseRecipe(R"({"seed": 7, "size": 1000, "note": {"pitch": {"range": [36, 40]}},
        "base": {"flt_cutoff": 300},
        "sample": {"amp_rel": {}, "flt_res": {"real": [10, 50]}, "osc1_unison": {"fixed": 3}}})",
                            r, message))
        << message;
    // An inclusive pitch range [36, 40] expands to every whole pitch from lo to hi, which is five
    // entries.
    EXPECT_EQ(r.pitches, (std::vector<int32_t>{36, 37, 38, 39, 40}));
    // Base values are given in real units (300 here) and kept as the mapped stored value. The test
    // recomputes that value rather than writing it out.
    EXPECT_EQ(r.base[flt_cutoff], qvn_engine::realToParam(flt_cutoff, 300.0f));
    const ParamRule& res = r.rules[qvn_engine::pid::flt_res];
    EXPECT_EQ(res.kind, ParamRule::Kind::Uniform);
    // The real range [10, 50] for flt_res becomes stored bounds 0.1 and 0.5. FLOAT_EQ allows a few
    // ulps because these bounds come through a conversion rather than being copied.
    EXPECT_FLOAT_EQ(res.lo, 0.1f);
    EXPECT_FLOAT_EQ(res.hi, 0.5f);
    // An empty rule {} still gets bounds, and its upper bound is exactly stored 1.0.
    EXPECT_EQ(r.rules[qvn_engine::pid::amp_rel].hi, 1.0f);
    EXPECT_EQ(r.rules[qvn_engine::pid::osc1_unison].fixed, 3.0f);
    // For a size of 1000 the expected width is 3, one less than the digit count of 1000 itself.
    EXPECT_EQ(r.idWidth(), 3);
}

// sameItems must ignore size and the order of keys (the second text moves seed to the end). A
// different seed must count as a change, and so must replacing an empty flt_res rule with an
// explicit stored range.
TEST(Recipe, SameItemsIgnoresOnlySize) {
    const char* a = R"({"seed": 7, "size": 100, "sample": {"flt_res": {}}})";
    EXPECT_TRUE(sameItems(a, R"({"size": 500, "sample": {"flt_res": {}}, "seed": 7})"));
    EXPECT_FALSE(sameItems(a, R"({"seed": 8, "size": 100, "sample": {"flt_res": {}}})"));
    EXPECT_FALSE(
        sameItems(a, R"({"seed": 7, "size": 100, "sample": {"flt_res": {"stored": [0, 1]}}})"));
}

}  // namespace
}  // namespace qvn_job
