#pragma once
// "--shard I/N": the items whose global index is congruent to I modulo N.
// The N shards of a run are disjoint and together make the whole run, so
// they can go to N machines (Slurm array tasks, Kubernetes indexed jobs, GNU
// parallel) with no communication.
#include <cstdint>
#include <string>

namespace qvn_apps {

struct Shard {
    int64_t index = 0;  // I, 0 <= I < N
    int64_t count = 1;  // N >= 1

    bool has(int64_t item) const { return item % count == index; }
};

// Parses "I/N"; false with a one-line reason otherwise.
bool parseShard(const std::string& text, Shard& shard, std::string& error);

}  // namespace qvn_apps
