#pragma once
// The presets a recipe samples around: its "presets" entries resolved into
// patches. An entry is a preset library name ("pad/warm_strings"), a glob of
// names ("bass/*", matched with fnmatch against CATEGORY/NAME), a path to a
// job file (any string ending in ".json", relative to the recipe's folder),
// or a job object given inline. A patch is what qvn-render plays for the
// job: its "values" (real units unless "raw_values") over the defaults; its
// notes, locks and other settings are not used.
//
// A patch is identified by the SHA-256 of its stored values written as
// {"key": value, ...} in id order, each the shortest text that reads back as
// the same float. A data-set folder keeps its presets resolved (recipe.json
// holds them inline, with their names and hashes), so the set can be made
// again however the library changes, and a run that resolves them anew can
// name the preset that differs.
#include <string>
#include <vector>

#include "engine/params.h"
#include "json/json.h"

namespace qvn_job {

// Where a recipe's entries are looked for.
struct PresetPlaces {
    std::string library;    // the preset library folder; empty when none is known
    std::string recipeDir;  // the folder job-file paths start from; empty: the current one
};

// The library folder to use: QVN_PRESETS_DIR when set, else `installed`
// (qvn_presets_dir's answer, which may be null).
std::string presetLibraryFolder(const char* installed);

struct RecipePreset {
    std::string name;  // the library name, the path as written, or the inline job's name
    qvn_engine::ParamArray values{};  // stored values
    std::string sha256;               // of the values, as above
    double weight = 1.0;
};

// Resolves one entry into `out` (a glob adds each match, in name order, each
// with `weight` / matches). False with the reason, to follow the entry's
// JSON path, otherwise.
bool resolvePresetEntry(const qvn_json::Json& entry, double weight, const PresetPlaces& places,
                        std::vector<RecipePreset>& out, std::string& reason);

std::string patchSha256(const qvn_engine::ParamArray& stored);

// The resolved presets as a recipe's "presets" list: inline job objects
// {"preset": {"name", "sha256"}, "raw_values": true, "values": {...}}, one
// a line, which read back as the same patches.
std::string resolvedPresetsText(const std::vector<RecipePreset>& presets);

// "" when both lists hold the same patches under the same names and
// weights; otherwise what differs first, naming the preset, with `a` and
// `b` saying where each list is from: "preset bass/x has values sha256
// 1a2b3c4d5e6f now, 7a8b9c0d1e2f in OUT".
std::string presetDifference(const std::vector<RecipePreset>& first, const std::string& a,
                             const std::vector<RecipePreset>& second, const std::string& b);

}  // namespace qvn_job
