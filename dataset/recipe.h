#pragma once
// A data-set recipe: the JSON file that defines a data set of sampled sounds
// together with a seed, so that anyone can make the same set again. Read
// strictly: a data set is expensive to make and a typing mistake must not
// pass silently, so unknown keys and values out of range are refused with a
// one-line message naming the JSON path ("sample.flt_cutoff.real: ...").
//
// Keys (real units wherever a parameter value is given, as in job files):
//   seed, size            whole numbers; item i of a set is the same whatever
//                         its size, so a set can be extended
//   rate                  frames per second, 48000 when absent
//   note                  {pitch, velocity, seconds, tail, grid}: one note per
//                         item; pitch and velocity are a number, a list, or
//                         {"range": [lo, hi]} (whole numbers, both ends in);
//                         with "grid": true every pitch x velocity pair is
//                         played in turn (pitch-major) and the sampled patch
//                         changes once per round ("group"), otherwise one
//                         pitch and one velocity are drawn per item
//   pattern               {bpm, beats, notes}: a fixed note pattern instead of
//                         "note", its notes as in a job file
//   presets               a list of preset library names, globs of them, job
//                         file paths or inline job objects
//                         (dataset/recipe_presets.h): each item starts from
//                         one of their patches instead of the defaults
//   spread                0..1 (0 when absent): how far the parameters move
//                         around the item's preset, in normalised units
//   weights               with "presets": one positive weight per entry, a
//                         glob's shared evenly among its matches; equal
//                         weights when absent
//   base                  {key: value}: fixed values for every item (over
//                         the preset's)
//   sample                {key: rule}: {} uniform over the stored range,
//                         {"stored": [lo, hi]}, {"real": [lo, hi]} (converted
//                         to stored, so hertz stay log-uniform),
//                         {"choices": [...], "weights": [...]} or {"fixed": x};
//                         any of them may add "when": {key: test, ...}, all
//                         tests required, a test being a value (a number in
//                         real units, or a choice by name), a list of values
//                         (any of them) or {"above": x} / {"below": x}; when
//                         a test fails the parameter keeps its base value
//                         and is not drawn. With "presets", {} on a
//                         continuous parameter moves it around the preset
//                         (uniform offset of at most "spread", clipped to
//                         0..1), {"spread": s} likewise with its own s; with
//                         "presets" and no "sample", every continuous
//                         parameter not in "base" moves so
//   accept                {min_rms_dbfs, min_peak, max_peak, max_attempts}
//   split                 {"valid": f, "test": f}: fractions of the items
//   output                {format, channels, normalize_peak_dbfs}: how the
//                         items are stored (output/audio_format.h); wav-float
//                         stereo untouched when absent
//   format                the same as output.format, at the top level
#include <cstdint>
#include <string>
#include <vector>

#include "dataset/recipe_presets.h"
#include "engine/params.h"
#include "json/json.h"
#include "output/audio_format.h"

namespace qvn_job {

// A test on one parameter's real value, part of a rule's "when".
struct ValueCondition {
    enum class Kind { AnyOf, Above, Below };
    int id = 0;
    Kind kind = Kind::AnyOf;
    std::vector<float> values;  // AnyOf: real values
    float limit = 0.0f;         // Above, Below: real bound
};

// How one parameter gets its value in each item.
struct ParamRule {
    enum class Kind { Keep, Uniform, Choices, Fixed, Around };
    Kind kind = Kind::Keep;
    float lo = 0.0f, hi = 0.0f;        // Uniform: stored bounds, lo <= hi
    float spread = 0.0f;               // Around: largest offset, normalised
    std::vector<float> choices;        // Choices: stored values
    std::vector<double> weights;       // Choices: positive, one per choice
    float fixed = 0.0f;                // Fixed: the stored value
    std::vector<ValueCondition> when;  // all must hold, else the base value stays
};

// One note of a fixed pattern, its values already stored values.
struct PatternNote {
    double start, duration;
    int32_t pitch, velocity, slide;
    qvn_engine::ParamMask mask;  // ids the note sets
    qvn_engine::ParamArray values;
};

struct Recipe {
    uint64_t seed = 0;
    int64_t size = 0;
    double rate = 48000.0;

    bool pattern = false;          // a fixed pattern instead of one note
    std::vector<int32_t> pitches;  // note: candidates, in the recipe's order
    std::vector<int32_t> velocities;
    double seconds = 1.0, tail = 0.0;
    bool grid = false;
    double bpm = 120.0, beats = 8.0;  // pattern
    std::vector<PatternNote> notes;   // pattern

    qvn_engine::ParamArray base;       // defaults with the recipe's "base" over them
    qvn_engine::ParamMask baseMask{};  // the ids "base" sets
    ParamRule rules[qvn_engine::kParamCount];
    std::vector<RecipePreset> presets;  // resolved; none: items start from `base`
    double spread = 0.0;

    bool hasMinRms = false, hasMinPeak = false, hasMaxPeak = false;
    double minRmsDbfs = 0.0, minPeak = 0.0, maxPeak = 0.0;
    int32_t maxAttempts = 20;

    double validFraction = 0.0, testFraction = 0.0;

    OutputSettings output;

    // Items per grid round (pitches x velocities); 1 when not a grid.
    int64_t groupSize() const;
    // Digits of the item ids: those of size - 1, at least 1.
    int idWidth() const;
};

// Parses recipe text, looking its presets up in `places`. False with a
// one-line message ("PATH: what is wrong", or "invalid JSON") otherwise.
bool parseRecipe(const std::string& text, const PresetPlaces& places, Recipe& recipe,
                 std::string& message);
// The same with no preset library: for a recipe whose presets are inline,
// as in a data-set folder's copy.
bool parseRecipe(const std::string& text, Recipe& recipe, std::string& message);

// The text a data-set folder keeps of a parsed recipe: `text` itself when
// it has no "presets", else the recipe with its presets resolved (their
// patches inline, named and hashed, weights one per patch), which makes the
// same items without the preset library.
std::string folderRecipeText(const std::string& text, const Recipe& recipe);

// The recipe's tree without "size": two recipes that differ only in size
// make the same items, so a set can be extended in place.
bool sameItems(const std::string& textA, const std::string& textB);

}  // namespace qvn_job
