#pragma once
// qvn-dataset --merge OUT SHARD_DIR...: joins the finished shard folders of
// one recipe into the folder a single run would have made, byte for byte.
#include <string>
#include <vector>

namespace qvn_dataset {

// The exit status: 0 when OUT is complete, 1 on an error (standard error).
int merge(const std::string& out, const std::vector<std::string>& shards, bool progress);

}  // namespace qvn_dataset
