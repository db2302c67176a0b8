#pragma once

#include <cstdint>

#include "cli/json.h"
#include "job/frame_sink.h"

namespace qvn_job {

// Renders one job object to its WAV file. `rate`, `bpm` and `rawValues` are the
// settings inherited from the top level of the job file; the job's own keys
// override them. Returns true when the file was written in full. A job that
// cannot get the memory it needs fails with "out of memory rendering PATH".
bool renderOneJob(const qvn_json::Json& job, double rate, double bpm, bool rawValues);

// The same job rendered into `sink` instead of its file, which is neither
// created nor touched, and stopped after at most `maxFrames` frames (the
// job's own length when that is shorter). Settings, messages, the refusal of
// over-long jobs and the schedule are those of renderOneJob. This lets a
// harness feed arbitrary documents while bounding the work of each.
bool renderOneJobInto(const qvn_json::Json& job, double rate, double bpm, bool rawValues,
                      FrameSink& sink, int32_t maxFrames);

}  // namespace qvn_job
