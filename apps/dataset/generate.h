#pragma once
// qvn-dataset RECIPE.json OUT: makes the items of a recipe (or of one shard
// of it) on several threads, keeps the complete items of an interrupted run
// with --resume, and closes the folder (labels, arrays, manifest).
#include <cstdint>
#include <string>

#include "apps/common/shard.h"
#include "dataset/dataset_item.h"
#include "dataset/recipe.h"
#include "output/audio_format.h"

namespace qvn_dataset {

struct GenerateOptions {
    std::string recipePath;
    std::string out;
    std::string presetLibrary;  // where the recipe's preset names are looked up
    int workers = 1;
    qvn_apps::Shard shard;
    bool resume = false;
    bool npy = false;
    bool progress = false;
    bool compactLabels = false;  // labels without their job
    // Command-line settings that replace the recipe's output settings.
    bool setFormat = false, setChannels = false, setNormalize = false;
    qvn_job::OutputSettings output;
};

// The recipe's output settings with the command line's over them.
qvn_job::OutputSettings outputSettings(const GenerateOptions& options,
                                       const qvn_job::OutputSettings& recipe);

// Writes a made item's audio file into `out` (replacing whatever is at its
// name, never writing through a link) and completes its label with the
// file's hash, which `sha256` receives too. False with a message.
bool writeItemAudio(const std::string& out, const qvn_job::Recipe& recipe,
                    qvn_job::DatasetItem& item, std::string& sha256, std::string& error);

// The exit status: 0 when the folder is complete (items that failed their
// accept rules included), 1 on an error, reported on standard error.
int generate(const GenerateOptions& options);

}  // namespace qvn_dataset
