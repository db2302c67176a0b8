#pragma once
// One item of a data set, made in memory: draw, render, check the recipe's
// accept rules, redraw on failure, and after the last allowed attempt keep
// the last draw marked as failed. The result is the item's label line, the
// same for the same recipe and index on any machine, and its sound: for
// plain float stereo output the WAV file's bytes, otherwise its shaped
// samples (output/audio_format.h), which a front end encodes; the label then
// names the encoded file's hash, which only the front end knows. Each block
// is taken once as it is rendered: metered, stored and hashed in one pass.
#include <cstdint>
#include <string>
#include <vector>

#include "dataset/recipe.h"
#include "dataset/sampler.h"
#include "engine/engine_state.h"
#include "job/status.h"
#include "output/audio_format.h"

namespace qvn_job {

struct DatasetItem {
    ItemDraw draw;         // the accepted draw, or the last one tried
    int32_t attempts = 0;  // draws rendered, 1 when the first passed
    bool failed = false;   // no draw passed within max_attempts
    int32_t frames = 0;
    double peakDbfs = 0.0;      // louder channel; -inf for silence
    double rmsDbfs = 0.0;       // louder channel; -inf for silence
    double dc[2] = {0.0, 0.0};  // mean of each channel's samples, left and right
    std::vector<uint8_t> wav;   // plain output: the float stereo WAV file qvn-render writes
    std::string sha256;         // of `wav`; empty when not plain
    std::string samplesSha256;  // of the rendered float stereo samples, little-endian
    OutputSettings output;      // how the item is stored
    std::vector<float> shaped;  // the stored samples, interleaved; empty when plain
    Shaping shaping;            // what shaping did
    std::string id;             // the item's id
    std::string job;            // the job text that renders it
    std::string label;          // the label line, without its newline
};

// Makes item `index` through `engine`. A failing draw is not an error; an
// error is only running out of memory or a job the engine refuses (message
// set), which a parsed recipe never makes.
// The recipe's output settings apply; the second form takes others (a
// program's command line). For plain settings the label is complete; for
// others its "sha256" is null until itemLabel() is given the file's hash.
Status makeDatasetItem(const Recipe& recipe, int64_t index, qvn_engine::EngineState& engine,
                       DatasetItem& item, std::string& message);
Status makeDatasetItem(const Recipe& recipe, int64_t index, const OutputSettings& output,
                       qvn_engine::EngineState& engine, DatasetItem& item, std::string& message);

// The label line of a made item with `fileSha256` as its file's hash ("" for
// null).
std::string itemLabel(const Recipe& recipe, const DatasetItem& item, const std::string& fileSha256);

}  // namespace qvn_job
