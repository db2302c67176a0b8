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

// The columns of an item of `recipe` whose draw holds `stored`: its
// normalised values, and the active mask of the job that renders it (the
// recipe's note or pattern with those values).
ItemColumns itemColumns(const Recipe& recipe, const qvn_engine::ParamArray& stored);

}  // namespace qvn_job
