#pragma once
// A job file read into its jobs. The file holds one JSON object: either the
// job itself, or an object whose "jobs" array lists the jobs in order. Its
// top-level "rate", "bpm" and "raw_values" are handed down to every job, which
// may override them; no other top-level key reaches the jobs.
#include <string>
#include <vector>

#include "job/status.h"
#include "json/json.h"

namespace qvn_job {

// The settings a job inherits from the top level of its file.
struct Inherited {
    double rate;     // "rate", 48000 when absent or not a number
    double bpm;      // "bpm", 120 when absent or not a number
    bool rawValues;  // "raw_values": a boolean, or a number that is true unless 0
};

// A parsed job file. `jobs` points into `root`, so the record is neither
// copied nor moved once filled.
struct JobFile {
    qvn_json::Json root;                     // the top-level object
    Inherited inherited;                     // what every job inherits
    std::vector<const qvn_json::Json*> jobs;  // the jobs, in order

    JobFile() = default;
    JobFile(const JobFile&) = delete;
    JobFile& operator=(const JobFile&) = delete;
};

// Parses `text` into `file`. InvalidJson when the text is not valid JSON
// (text after the first complete value is ignored), nests deeper than the
// reader allows, or its top level is not an object; OutOfMemory when the
// tree does not fit.
Status parseJobFile(const std::string& text, JobFile& file);

// Reads and parses the file at `path`, with the one-line message for a
// failure: "cannot read PATH", "invalid JSON in PATH" or
// "out of memory reading PATH".
Status loadJobFile(const char* path, JobFile& file, std::string& message);

}  // namespace qvn_job
