#pragma once
// What a data set records per parameter column beside the stored values of
// params.npy: a description of each column for the manifest, and per item
// the normalised values (engine/param_norm.h) and the active mask
// (job/job_active.h) of the job that renders it.
#include <array>
#include <cstdint>
#include <string>

#include "dataset/recipe.h"
#include "engine/params.h"
#include "json/json.h"

namespace qvn_job {

// The manifest's "parameters" value: a JSON list, one object per column in
// column order with id, key, name, label, kind, min, max, default,
// default_stored, curve, unit, choices and "sampled" (whether the recipe
// draws the column).
std::string parameterColumnsJson(const Recipe& recipe);

struct ItemColumns {
    std::array<float, qvn_engine::kParamCount> norm;      // normalised values, 0..1
    std::array<uint8_t, qvn_engine::kParamCount> active;  // 1 where the item's sound can change
};

// The columns of an item from its stored values and the job of its label
// (rate, bpm and raw_values as the job gives them).
ItemColumns itemColumns(const qvn_engine::ParamArray& stored, const qvn_json::Json& job);

}  // namespace qvn_job
