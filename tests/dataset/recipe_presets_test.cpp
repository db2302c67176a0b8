// Sampling around presets: where the presets come from, how far items move
// from them, which preset an item takes, and the folder's resolved copy.
#include "dataset/recipe_presets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dataset/recipe.h"
#include "dataset/sampler.h"
#include "engine/param_mapping.h"
#include "engine/param_norm.h"

namespace qvn_job {
namespace {

namespace fs = std::filesystem;
namespace pid = qvn_engine::pid;
using qvn_engine::kParamCount;
using qvn_engine::kValues;
using qvn_engine::ValueKind;

// A preset library of three presets in two categories, and a job file
// outside it.
class PresetLibrary : public testing::Test {
  protected:
    // Names the folder after the process id so that tests running as parallel processes each get
    // their own library, then lays out two bass presets and one pad preset under lib, with
    // mine.json beside lib rather than in it.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qvn-presets-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "lib" / "bass");
        fs::create_directories(root_ / "lib" / "pad");
        // flt_cutoff 200 is given in real units and is read through realToParam, as the first test
        // checks; osc1_type 3 is a whole value stored as is.
        write("lib/bass/deep.json", R"({"values": {"flt_cutoff": 200, "osc1_type": 3}})");
        write("lib/bass/dirty.json", R"({"values": {"flt_cutoff": 900, "flt_res": 70}})");
        write("lib/pad/soft.json", R"({"values": {"amp_atk": 800}, "notes": [{"pitch": 70}]})");
        // raw_values makes 0.25 the stored value of flt_res itself, so the patch holds exactly
        // 0.25f.
        write("mine.json", R"({"raw_values": true, "values": {"flt_res": 0.25}})");
        // The first place is the library that names and globs are looked up in; the messages in
        // RefusesMistakesNamingThePath show a job file's path being read against the second,
        // root_.
        places_ = {(root_ / "lib").string(), root_.string()};
    }
    void TearDown() override { fs::remove_all(root_); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(root_ / name) << text;
    }
    // EXPECT rather than ASSERT, so a recipe that fails to parse still returns and the test goes
    // on, with the parser's message printed.
    Recipe parsed(const std::string& text) {
        Recipe r;
        std::string message;
        EXPECT_TRUE(parseRecipe(text, places_, r, message)) << message;
        return r;
    }
    fs::path root_;
    PresetPlaces places_;
};

TEST_F(PresetLibrary, ResolvesNamesGlobsPathsAndInlineJobs) {
    const Recipe r = parsed(R"({"seed": 1, "size": 4, "presets": ["bass/*", "pad/soft",
        "mine.json", {"values": {"level": 0.5}}, {"preset": {"name": "studio"}, "values": {}}]})");
    // The unnamed inline job has no fixed name (it is named from its hash, checked below), so its
    // slot is skipped here.
    const char* names[] = {"bass/deep", "bass/dirty", "pad/soft", "mine.json", nullptr, "studio"};
    ASSERT_EQ(r.presets.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        if (names[i] != nullptr) {
            EXPECT_EQ(r.presets[i].name, names[i]);
        }
    // An unnamed inline job is named by its patch.
    EXPECT_EQ(r.presets[4].name, "inline-" + r.presets[4].sha256.substr(0, 12));
    // A patch is the job's values over the defaults, read as qvn-render reads them.
    EXPECT_EQ(r.presets[0].values[pid::flt_cutoff], qvn_engine::realToParam(pid::flt_cutoff, 200));
    EXPECT_EQ(r.presets[0].values[pid::osc1_type], 3.0f);
    EXPECT_EQ(r.presets[3].values[pid::flt_res], 0.25f);
    EXPECT_EQ(r.presets[2].values[pid::flt_res], qvn_engine::defaultParams()[pid::flt_res]);
    // The studio job gives no values, so its patch is the defaults and its hash is the defaults'
    // hash.
    EXPECT_EQ(r.presets[5].sha256, patchSha256(qvn_engine::defaultParams()));
}

TEST_F(PresetLibrary, RefusesMistakesNamingThePath) {
    const struct {
        const char* tail;
        const char* message;
    } cases[] = {
        {R"("presets": ["bass/dep"]})",
         "presets[0]: no preset \"bass/dep\" in LIB (did you mean 'bass/deep'?)"},
        {R"("presets": ["pad/x*"]})", "presets[0]: no preset matches \"pad/x*\" in LIB"},
        {R"("presets": ["bass/deep", "gone.json"]})", "presets[1]: cannot read ROOT/gone.json"},
        {R"("presets": [3]})",
         "presets[0]: must be a preset name or glob, a job file's path or a job object"},
        {R"("presets": []})",
         "presets: must be a non-empty list of preset names, globs, job files or jobs"},
        {R"("presets": ["bass/*"], "weights": [1, 2]})",
         "weights: must list one weight per entry of \"presets\""},
        {R"("presets": ["bass/*"], "weights": [0]})", "weights[0]: must be above 0"},
        {R"("spread": 0.1})", "spread: needs \"presets\""},
        {R"("presets": ["bass/*"], "spread": 1.5})", "spread: must lie in 0..1"},
        {R"("sample": {"flt_res": {"spread": 0.1}}})",
         "sample.flt_res.spread: needs \"presets\" to move around"},
        {R"("presets": ["bass/*"], "sample": {"poly": {"spread": 0.1}}})",
         "sample.poly.spread: moves continuous parameters only; poly takes whole values (give {} "
         "or \"choices\")"},
        {R"("presets": [{"preset": {"name": "p", "sha256": "00"}, "values": {}}]})",
         "presets[0]: preset p: its values do not match its sha256 (edited since it was "
         "resolved?)"},
    };
    // Each tail completes a recipe that starts with seed and size; the expected message is the one
    // the parser must give word for word.
    for (const auto& c : cases) {
        std::string expected = c.message, message;
        // LIB and ROOT stand for this process's folders and are swapped for the real paths; only
        // the first occurrence is replaced, and no message holds a word twice.
        for (const auto& [word, path] :
             {std::pair<std::string, fs::path>{"LIB", root_ / "lib"}, {"ROOT", root_}}) {
            const size_t at = expected.find(word);
            if (at != std::string::npos) expected.replace(at, word.size(), path.string());
        }
        Recipe r;
        EXPECT_FALSE(
            parseRecipe(std::string(R"({"seed": 1, "size": 4, )") + c.tail, places_, r, message))
            << c.tail;
        EXPECT_EQ(message, expected) << c.tail;
    }
    Recipe r;
    std::string message;
    // Without places_, a glob has no library to resolve against, whatever the folder holds.
    EXPECT_FALSE(parseRecipe(R"({"seed": 1, "size": 4, "presets": ["bass/*"]})", r, message));
    EXPECT_EQ(message,
              "presets[0]: no preset library is known to look up \"bass/*\" in (set "
              "QVN_PRESETS_DIR)");
}

// Every continuous parameter the rules move stays within the spread of its
// preset in normalised units (clipped to 0..1); the others keep the
// preset's value, or the base's.
TEST_F(PresetLibrary, ValuesStayWithinTheSpreadOfTheirPreset) {
    // In the third case osc1_type is listed as moved although it is not continuous: it is checked
    // against its choices instead of a spread.
    const struct {
        const char* rules;
        float spread;
        std::vector<int> moved;  // empty: every continuous parameter but the base's
    } cases[] = {
        {R"("spread": 0.05)", 0.05f, {}},
        {R"("spread": 1)", 1.0f, {}},
        {R"("spread": 0.2, "sample": {"flt_cutoff": {}, "osc1_type": {"choices": [0, 4]}})",
         0.2f,
         {pid::flt_cutoff, pid::osc1_type}},
        {R"("spread": 0.5, "sample": {"flt_res": {"spread": 0.01, "when": {"osc1_type": "FM"}}})",
         0.01f,
         {pid::flt_res}},
    };
    // In the last case flt_res's own spread of 0.01 overrides the recipe's 0.5, and its when
    // condition means it moves only on some items.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        const Recipe r = parsed(std::string(R"({"seed": 3, "size": 400, "presets": ["bass/*",
            "pad/soft"], "base": {"level": 0.25}, )") +
                                c.rules + "}");
        for (int64_t i = 0; i < r.size; ++i) {
            const ItemDraw d = drawItem(r, i, 0);
            ASSERT_GE(d.preset, 0);
            const qvn_engine::ParamArray& start = r.presets[size_t(d.preset)].values;
            for (int id = 0; id < kParamCount; ++id) {
                const bool continuous = kValues[id].kind == ValueKind::Continuous;
                const bool moves = c.moved.empty() ? continuous && id != pid::level
                                                   : std::find(c.moved.begin(), c.moved.end(),
                                                               id) != c.moved.end();
                // level is taken from the base, which sets it to 0.25, not from the preset.
                const float from = id == pid::level ? r.base[id] : start[size_t(id)];
                if (id == pid::osc1_type && !c.moved.empty() && moves) {
                    EXPECT_TRUE(d.stored[id] == 0.0f || d.stored[id] == 4.0f);
                } else if (moves && d.sampled.has(id)) {
                    // The distance is measured in normalised units: the preset's stored value is
                    // mapped to 0..1 and compared with the drawn value; the tolerance is widened
                    // by 1e-7 relative for float rounding at the edge of the spread.
                    const float n = qvn_engine::storedToNorm(id, from);
                    EXPECT_LE(std::fabs(d.stored[id] - n), c.spread * 1.0000001f)
                        << kValues[id].key;
                    EXPECT_TRUE(d.stored[id] >= 0.0f && d.stored[id] <= 1.0f);
                } else {
                    EXPECT_EQ(d.stored[id], from) << kValues[id].key << " item " << i;
                }
            }
        }
    }
}

TEST_F(PresetLibrary, PicksPresetsByWeightWithTheirOwnDraw) {
    // A glob's weight is shared among its matches: bass/* 1 (1/2 each), pad 2.
    const Recipe r = parsed(R"({"seed": 9, "size": 4000, "presets": ["bass/*", "pad/soft"],
        "weights": [1, 2], "spread": 0.1, "sample": {"amp_rel": {}}})");
    std::vector<int> counts(3);
    for (int64_t i = 0; i < r.size; ++i) ++counts[size_t(drawItem(r, i, 0).preset)];
    // With 4000 items the spread of a 1/6 share is about 0.006, so 0.03 leaves several standard
    // deviations of room.
    EXPECT_NEAR(counts[0] / 4000.0, 1.0 / 6, 0.03);
    EXPECT_NEAR(counts[1] / 4000.0, 1.0 / 6, 0.03);
    EXPECT_NEAR(counts[2] / 4000.0, 2.0 / 3, 0.03);
    // Without weights every patch is as likely, and the draws repeat.
    const Recipe even = parsed(R"({"seed": 9, "size": 3000, "presets": ["bass/*", "pad/soft"]})");
    std::fill(counts.begin(), counts.end(), 0);
    for (int64_t i = 0; i < even.size; ++i) ++counts[size_t(drawItem(even, i, 0).preset)];
    // 3000 draws split among three presets, each about 1000.
    for (int c : counts) EXPECT_NEAR(c / 3000.0, 1.0 / 3, 0.03);
    // The same item and attempt always give the same preset and values.
    const ItemDraw a = drawItem(r, 17, 2), b = drawItem(r, 17, 2);
    EXPECT_EQ(a.preset, b.preset);
    EXPECT_EQ(a.stored, b.stored);
    // A parameter's offset comes from its own slot: naming another parameter
    // does not move it.
    const Recipe more = parsed(R"({"seed": 9, "size": 4000, "presets": ["bass/*", "pad/soft"],
        "weights": [1, 2], "spread": 0.1, "sample": {"amp_rel": {}, "flt_res": {}}})");
    // Adding flt_res to the rules changes neither the preset picked nor amp_rel's value for the
    // first 50 items.
    for (int64_t i = 0; i < 50; ++i) {
        EXPECT_EQ(drawItem(more, i, 0).preset, drawItem(r, i, 0).preset);
        EXPECT_EQ(drawItem(more, i, 0).stored[pid::amp_rel],
                  drawItem(r, i, 0).stored[pid::amp_rel]);
    }
}

// The folder's copy holds the presets inline: it reads without the library,
// makes the same draws, and is its own copy.
TEST_F(PresetLibrary, FolderCopyMakesTheSameItemsWithoutTheLibrary) {
    const std::string text = R"({"seed": 2, "size": 30, "presets": ["bass/*", "mine.json"],
        "weights": [3, 1], "spread": 0.3, "note": {"pitch": [40, 52]}})";
    const Recipe r = parsed(text);
    // The copy carries the resolved presets inline, so it parses below without places_.
    const std::string copy = folderRecipeText(text, r);
    Recipe again;
    std::string message;
    ASSERT_TRUE(parseRecipe(copy, again, message)) << message;
    // An empty difference means the copy's presets match the library's name for name and hash for
    // hash.
    EXPECT_EQ(presetDifference(r.presets, "a", again.presets, "b"), "");
    for (int64_t i = 0; i < r.size; ++i) {
        const ItemDraw x = drawItem(r, i, 0), y = drawItem(again, i, 0);
        EXPECT_EQ(x.preset, y.preset);
        EXPECT_EQ(x.pitch, y.pitch);
        EXPECT_EQ(x.stored, y.stored);
    }
    // Copying a copy gives it back unchanged.
    EXPECT_EQ(folderRecipeText(copy, again), copy);
    EXPECT_TRUE(sameItems(copy, folderRecipeText(text, parsed(text))));
    // A recipe without presets is kept as written.
    const std::string plain = R"({"seed": 2,  "size": 3})";
    // The doubled space shows the text is kept byte for byte, not rewritten.
    EXPECT_EQ(folderRecipeText(plain, parsed(plain)), plain);

    // A library edit shows up, named.
    write("lib/bass/dirty.json", R"({"values": {"flt_cutoff": 950, "flt_res": 70}})");
    const Recipe edited = parsed(text);
    const std::string differs = presetDifference(edited.presets, "now", again.presets, "then");
    // presets[1] is bass/dirty, the second match of the glob; the report names both hashes by
    // their first 12 characters.
    EXPECT_EQ(differs, "preset bass/dirty has values sha256 " +
                           edited.presets[1].sha256.substr(0, 12) + " now, " +
                           again.presets[1].sha256.substr(0, 12) + " then");
    // A copy made from the edited library no longer yields the same items as the earlier copy.
    EXPECT_FALSE(sameItems(copy, folderRecipeText(text, edited)));
}

}  // namespace
}  // namespace qvn_job
