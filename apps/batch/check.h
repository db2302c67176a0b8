#pragma once
// Job checking: the places in a job file where the reader quietly accepts
// something that is probably a mistake (an unknown key, a misspelt
// parameter, a string where a number goes, a value that will be clamped, a
// note that never sounds, ...). Each problem carries a JSON Pointer to its
// place. Objects are read through the project's JSON reader, which keeps
// the last of duplicate keys and forgets the others, so a duplicated key
// cannot be reported.
#include <cstddef>
#include <string>
#include <vector>

#include "job/job_file.h"

namespace qvn_batch {

struct Problem {
    std::string pointer;  // JSON Pointer into the file: "/jobs/3/notes/12/pitch"
    std::string message;  // what is wrong, one line
};

// Problems of the file's own top level: for a batch, its keys besides the
// jobs; nothing for a single-job file (checkJob covers it).
void checkTopLevel(const qvn_job::JobFile& file, std::vector<Problem>& problems);

// Problems of job `index` of the file.
void checkJob(const qvn_job::JobFile& file, size_t index, std::vector<Problem>& problems);

// `base` with one more reference token, escaped ("~" as "~0", "/" as "~1").
std::string pointerTo(const std::string& base, const std::string& token);

}  // namespace qvn_batch
