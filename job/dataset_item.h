#pragma once
// One item of a data set, made in memory: draw, render, check the recipe's
// accept rules, redraw on failure, and after the last allowed attempt keep
// the last draw marked as failed. The result is the item's WAV file bytes and
// its label line, the same for the same recipe and index on any machine.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "job/recipe.h"
#include "job/sampler.h"
#include "job/status.h"

namespace qvn_job {

struct DatasetItem {
    ItemDraw draw;         // the accepted draw, or the last one tried
    int32_t attempts = 0;  // draws rendered, 1 when the first passed
    bool failed = false;   // no draw passed within max_attempts
    int32_t frames = 0;
    double peakDbfs = 0.0;     // louder channel; -inf for silence
    double rmsDbfs = 0.0;      // louder channel; -inf for silence
    std::vector<uint8_t> wav;  // the complete WAV file
    std::string sha256;        // of `wav`
    std::string label;         // the label line, without its newline
};

// Makes item `index` through `engine`. A failing draw is not an error; an
// error is only running out of memory or a job the engine refuses (message
// set), which a parsed recipe never makes.
Status makeDatasetItem(const Recipe& recipe, int64_t index, qvn_engine::EngineState& engine,
                       DatasetItem& item, std::string& message);

}  // namespace qvn_job
