#pragma once
// Draws the items of a data set from its recipe. Every draw comes from a
// counter-based generator keyed by (seed, item, attempt), so an item is the
// same whatever the worker count, shard, machine or order of rendering.
//
// The generator (SplitMix64; G = 0x9e3779b97f4a7c15, mix(z) the SplitMix64
// finaliser z ^= z >> 30, z *= 0xbf58476d1ce4e5b9, z ^= z >> 27,
// z *= 0x94d049bb133111eb, z ^= z >> 31):
//   state = mix(mix(mix(seed + G) + key + G) + attempt + G)
//   output n (n = 0, 1, ...) = mix(state + (n + 1) * G)
// where key is the item's index, or its grid round ("group") for a grid.
// Each attempt uses fixed output slots: 0 the pitch, 1 the velocity, 2 + id
// the parameter of that id (ids in order; a slot is used only when its
// parameter is sampled), 2^32 the preset (only with "presets"), so changing
// one parameter's rule leaves the draws of the others alone, and a recipe
// without presets draws as it always did. Rules with a "when" are settled after all the others,
// in id order, each tested on the values so far: a rule whose test fails
// leaves its parameter at the base value and its slot unused.
//   uniform float u = (output >> 40) x 2^-24, in [0, 1)
//   continuous parameter over stored [lo, hi]: lo + (hi - lo) x u, in float
//   around a preset: its normalised value n (engine/param_norm.h)
//   becomes clamp(n + spread x (2u - 1), 0, 1), in float
//   the preset: by its weights, as whole values below
//   whole values (lists, ranges of a discrete parameter, choices with their
//   weights, 1 each when none are given): v = (output >> 11) x 2^-53 in
//   double, target = v x (sum of weights), and the first entry whose running
//   sum of weights (in double, in list order) exceeds target
// The split of an item is decided by output 0 of the stream with key = index
// (group for a grid) and attempt = 2^64 - 1, read as v above: test when
// v < test, valid when v < test + valid, else train; it never moves when the
// set is extended.
#include <cstdint>
#include <string>

#include "dataset/recipe.h"
#include "engine/params.h"

namespace qvn_job {

class SplitMix64 {
  public:
    SplitMix64(uint64_t seed, uint64_t key, uint64_t attempt);
    // Output n of the stream.
    uint64_t at(uint64_t n) const;

  private:
    uint64_t state_;
};

// One attempt at an item: its note and parameter values.
struct ItemDraw {
    int64_t index = 0;
    int64_t group = 0;    // grid round; the index when not a grid
    int32_t attempt = 0;  // 0 for the first draw
    int32_t pitch = 0;    // the note; 0 for a pattern
    int32_t velocity = 0;
    int32_t preset = -1;              // index into the recipe's presets; -1 without presets
    qvn_engine::ParamArray stored{};  // stored values of all parameters
    qvn_engine::ParamMask sampled{};  // ids drawn (not fixed) in this draw
};

ItemDraw drawItem(const Recipe& recipe, int64_t index, int32_t attempt);

// "train", "valid" or "test".
const char* itemSplit(const Recipe& recipe, int64_t index);

// The item's id: its index zero-padded to the recipe's id width.
std::string itemId(const Recipe& recipe, int64_t index);

// A job file (one job) that renders the draw with qvn-render, its values
// given as stored values ("raw_values": true) printed so that they read back
// exactly. `out` becomes the job's "out".
std::string itemJobJson(const Recipe& recipe, const ItemDraw& draw, const std::string& out);

}  // namespace qvn_job
