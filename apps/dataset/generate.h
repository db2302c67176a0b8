#pragma once
// qvn-dataset RECIPE.json OUT: makes the items of a recipe (or of one shard
// of it) on several threads, keeps the complete items of an interrupted run
// with --resume, and closes the folder (labels, arrays, manifest).
#include <cstdint>
#include <string>

#include "apps/common/shard.h"

namespace qvn_dataset {

struct GenerateOptions {
    std::string recipePath;
    std::string out;
    int workers = 1;
    qvn_apps::Shard shard;
    bool resume = false;
    bool npy = false;
    bool progress = false;
};

// The exit status: 0 when the folder is complete (items that failed their
// accept rules included), 1 on an error, reported on standard error.
int generate(const GenerateOptions& options);

}  // namespace qvn_dataset
