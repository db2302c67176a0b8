#pragma once

#include "cli/json.h"

namespace qvn_job {

// Renders one job object to its WAV file. `rate`, `bpm` and `rawValues` are the
// settings inherited from the top level of the job file; the job's own keys
// override them. Returns true when the file was written in full.
bool renderOneJob(const qvn_json::Json& job, double rate, double bpm, bool rawValues);

}  // namespace qvn_job
