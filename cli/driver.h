#pragma once
// The command line: --version, --values-json [OUT] and render JOB.json.

namespace qvn_cli {

constexpr const char* kUsage =
    "usage: qvn-render [--version | --values-json [OUT] | render JOB.json]";

// Runs the command named by argv[1] and returns the exit status: 0 on
// success, 1 on any failure (with one message on standard error).
int run(int argc, const char* const* argv);

}  // namespace qvn_cli
