/*
 * Resolves a recipe's "presets" entries into patches: an inline job object, a path ending in
 * ".json", or a library name or glob, each becoming a RecipePreset with stored values, their
 * SHA-256 and a weight. patchOf reads a job's values over the defaults, and presetOf hashes them
 * once. valuesText gives the single text form, used both for the hash and in resolvedPresetsText.
 * The inline objects that resolvedPresetsText writes carry a name and sha256, which resolveInline
 * checks again when the text is read back. presetDifference compares two resolved lists position
 * by position.
 */
#include "dataset/recipe_presets.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/params.h"
#include "job/job_file.h"
#include "job/job_schedule.h"
#include "json/json_text.h"
#include "json/nearest_key.h"
#include "output/sha256.h"

namespace qvn_job {

using qvn_engine::kParamCount;
using qvn_engine::kValues;
using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

namespace fs = std::filesystem;

// {"key": value, ...} over all parameters in id order, shortest float text.
std::string valuesText(const qvn_engine::ParamArray& stored) {
    // The text depends only on the values in id order, so equal patches always hash alike, and a
    // resolved preset written with it reads back to the same floats.
    std::string s = "{";
    for (int id = 0; id < kParamCount; ++id) {
        if (id > 0) s += ", ";
        s += '"';
        s += kValues[id].key;
        s += "\": ";
        s += qvn_json::floatText(stored[static_cast<size_t>(id)]);
    }
    return s + "}";
}

// The patch qvn-render plays for a job: its "values" over the defaults.
qvn_engine::ParamArray patchOf(const Json& job, bool inheritedRaw) {
    JobSettings settings;
    // Of the settings read here, only rawValues is used below; the rate and tempo given merely let
    // the job be read. inheritedRaw carries a file-level "raw_values" into the job.
    readJobSettings(job, 48000.0, 120.0, inheritedRaw, settings);
    qvn_engine::ParamArray values = qvn_engine::defaultParams();
    fillParamsFromJson(job.get("values"), settings.rawValues, values.data(), nullptr);
    return values;
}

RecipePreset presetOf(std::string name, const qvn_engine::ParamArray& values, double weight) {
    RecipePreset p;
    p.name = std::move(name);
    p.values = values;
    p.sha256 = patchSha256(values);
    p.weight = weight;
    return p;
}

// The library's names, CATEGORY/NAME for each CATEGORY/NAME.json, sorted.
std::vector<std::string> libraryNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads make a missing or unreadable folder yield no names instead of
    // throwing.
    for (const auto& category : fs::directory_iterator(folder, error)) {
        if (!category.is_directory(error)) continue;
        for (const auto& file : fs::directory_iterator(category.path(), error)) {
            // Only regular .json files exactly one folder deep count; files at the top level or
            // deeper are not presets.
            if (file.path().extension() == ".json" && file.is_regular_file(error))
                names.push_back(category.path().filename().string() + "/" +
                                file.path().stem().string());
        }
    }
    // Sorting fixes the order in which a glob's matches are added, and so the order of the
    // resolved list that presetDifference compares.
    std::sort(names.begin(), names.end());
    return names;
}

bool loadPreset(const std::string& path, std::string name, double weight,
                std::vector<RecipePreset>& out, std::string& reason) {
    JobFile file;
    if (loadJobFile(path.c_str(), file, reason) != Status::Ok) return false;
    // A file holding zero or several jobs is refused, since a preset must be a single patch.
    if (file.jobs.size() != 1) {
        reason = path + " holds " + std::to_string(file.jobs.size()) + " jobs; a preset is one";
        return false;
    }
    out.push_back(
        presetOf(std::move(name), patchOf(*file.jobs[0], file.inherited.rawValues), weight));
    return true;
}

bool resolveNames(const std::string& pattern, double weight, const PresetPlaces& places,
                  std::vector<RecipePreset>& out, std::string& reason) {
    if (places.library.empty()) {
        reason =
            "no preset library is known to look up \"" + pattern + "\" in (set QVN_PRESETS_DIR)";
        return false;
    }
    const std::vector<std::string> names = libraryNames(places.library);
    std::vector<std::string> matches;
    for (const std::string& name : names)
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0) matches.push_back(name);
    if (matches.empty()) {
        // Only a plain name gets a nearest-name suggestion; a glob that matches nothing just says
        // so.
        const bool glob = pattern.find_first_of("*?[") != std::string::npos;
        reason = (glob ? "no preset matches \"" : "no preset \"") + pattern + "\" in " +
                 places.library + (glob ? std::string() : qvn_json::didYouMean(pattern, names));
        return false;
    }
    // A glob's weight is shared evenly: weight 3 over 4 matches gives each match 0.75.
    const double each = weight / static_cast<double>(matches.size());
    for (const std::string& name : matches)
        if (!loadPreset(places.library + "/" + name + ".json", name, each, out, reason))
            return false;
    return true;
}

bool resolveInline(const Json& job, double weight, std::vector<RecipePreset>& out,
                   std::string& reason) {
    // An inline object has no file around it, so no raw flag is inherited.
    const qvn_engine::ParamArray values = patchOf(job, false);
    const std::string sha256 = patchSha256(values);
    // Without a usable "name", the inline preset is named after the first 12 hex digits of its
    // hash.
    std::string name = "inline-" + sha256.substr(0, 12);
    if (const Json* record = job.get("preset");
        record != nullptr && record->tag == JsonTag::Object) {
        const Json* given = record->get("name");
        if (given != nullptr && given->tag == JsonTag::String && !given->text.empty())
            name = given->text;
        // A resolved preset carries its hash: an edited value must not pass.
        const Json* hash = record->get("sha256");
        // An absent sha256 is accepted without a check; one that is present must be a string equal
        // to the hash of the values just read.
        if (hash != nullptr && (hash->tag != JsonTag::String || hash->text != sha256)) {
            reason = "preset " + name +
                     ": its values do not match its sha256 (edited since it was resolved?)";
            return false;
        }
    }
    out.push_back(presetOf(std::move(name), values, weight));
    return true;
}

std::string shortHash(const std::string& sha256) { return sha256.substr(0, 12); }

}  // namespace

std::string presetLibraryFolder(const char* installed) {
    const char* env = std::getenv("QVN_PRESETS_DIR");
    // An empty QVN_PRESETS_DIR counts as unset.
    if (env != nullptr && *env != '\0') return env;
    return installed != nullptr ? installed : std::string();
}

bool resolvePresetEntry(const Json& entry, double weight, const PresetPlaces& places,
                        std::vector<RecipePreset>& out, std::string& reason) {
    if (entry.tag == JsonTag::Object) return resolveInline(entry, weight, out, reason);
    if (entry.tag != JsonTag::String || entry.text.empty()) {
        reason = "must be a preset name or glob, a job file's path or a job object";
        return false;
    }
    const std::string& text = entry.text;
    // Only a string longer than ".json" is taken as a path, so ".json" alone is looked up as a
    // name.
    if (text.size() > 5 && text.compare(text.size() - 5, 5, ".json") == 0) {
        // Absolute paths, and every path when recipeDir is empty, are used as written; the
        // preset's name stays the text as written either way.
        const bool relative = text[0] != '/' && !places.recipeDir.empty();
        return loadPreset(relative ? places.recipeDir + "/" + text : text, text, weight, out,
                          reason);
    }
    return resolveNames(text, weight, places, out, reason);
}

std::string patchSha256(const qvn_engine::ParamArray& stored) {
    const std::string text = valuesText(stored);
    return sha256Hex(text.data(), text.size());
}

std::string resolvedPresetsText(const std::vector<RecipePreset>& presets) {
    std::string s = "[";
    for (size_t i = 0; i < presets.size(); ++i) {
        const RecipePreset& p = presets[i];
        s += i == 0 ? "\n    " : ",\n    ";
        // Writing "raw_values": true makes the values read back as stored values, so reading them
        // yields the same hash that is written beside them.
        s += "{\"preset\": {\"name\": " + qvn_json::quoted(p.name) + ", \"sha256\": \"" + p.sha256 +
             "\"}, \"raw_values\": true, \"values\": " + valuesText(p.values) + "}";
    }
    return s + "\n  ]";
}

std::string presetDifference(const std::vector<RecipePreset>& first, const std::string& a,
                             const std::vector<RecipePreset>& second, const std::string& b) {
    // Lists are compared in order, so the same patches in another order are reported at the first
    // position whose names differ.
    if (first.size() != second.size())
        return "the presets are " + std::to_string(first.size()) + " patches " + a + ", " +
               std::to_string(second.size()) + " " + b;
    for (size_t i = 0; i < first.size(); ++i) {
        const RecipePreset& x = first[i];
        const RecipePreset& y = second[i];
        if (x.name != y.name)
            return "preset " + std::to_string(i) + " is " + x.name + " " + a + ", " + y.name + " " +
                   b;
        if (x.sha256 != y.sha256)
            return "preset " + x.name + " has values sha256 " + shortHash(x.sha256) + " " + a +
                   ", " + shortHash(y.sha256) + " " + b;
        // Weights are compared exactly, so weights that differ only by rounding still count as
        // different.
        if (x.weight != y.weight)
            return "preset " + x.name + " has weight " + qvn_json::doubleText(x.weight) + " " + a +
                   ", " + qvn_json::doubleText(y.weight) + " " + b;
    }
    return std::string();
}

}  // namespace qvn_job
