#pragma once
// The input side of a batch: the PATH arguments expanded into job files
// (a folder gives every *.json inside, in name order), each read and parsed
// once, and the run's jobs numbered in one global order: the order of the
// arguments, then the order of jobs within each file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/job_file.h"

namespace qvn_batch {

struct InputFile {
    std::string path;  // as given, or folder + "/" + name
    std::string key;   // canonical path, to compare outputs against
    qvn_job::JobFile doc;
};

class Inputs {
  public:
    // Reads every file. False after printing one line per unreadable or
    // invalid file (or folder) on standard error.
    bool load(const std::vector<std::string>& paths);

    int64_t jobCount() const { return firstJob_.empty() ? 0 : firstJob_.back(); }
    const std::vector<std::unique_ptr<InputFile>>& files() const { return files_; }

    // The file and the index within it of global job `index`.
    void locate(int64_t index, size_t& file, size_t& job) const;

  private:
    std::vector<std::unique_ptr<InputFile>> files_;
    std::vector<int64_t> firstJob_;  // global index after each file's last job
};

// A path made absolute and normal, symbolic links of its existing part
// resolved, so two spellings of one file compare equal.
std::string canonicalKey(const std::string& path);

}  // namespace qvn_batch
