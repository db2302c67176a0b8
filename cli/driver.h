#pragma once
// The command line: --version, --values-json [OUT] and render JOB.json.
#include "json/json.h"

namespace qvn_cli {

constexpr const char* kUsage =
    "usage: qvn-render [--version | --values-json [OUT] | render JOB.json]";

// Renders one job with the settings inherited from the top level; true when
// the job's file was written.
using JobRenderer = bool (*)(const qvn_json::Json& job, double rate, double bpm, bool rawValues);

// Renders one job to its WAV file, printing the job's message on failure
// (none when only the file could not be written).
bool renderOneJob(const qvn_json::Json& job, double rate, double bpm, bool rawValues);

// The render command: reads and parses PATH, then hands each of its jobs in
// order to `renderJob`, stopping at the first failure. Prints the result line
// or a message; returns the exit status.
int renderFile(const char* path, JobRenderer renderJob);

// Runs the command named by argv[1] and returns the exit status: 0 on
// success, 1 on any failure (with one message on standard error).
int run(int argc, const char* const* argv);

}  // namespace qvn_cli
