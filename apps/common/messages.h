#pragma once
// The messages of the companion programs: one line each on standard error,
// opening with the program's name. A usage error exits with status 2, a
// runtime error ("PROGRAM: what: OS reason") with status 1.
#include <string>

namespace qvn_apps {

void setProgramName(const std::string& name);

// The running program's name for messages ("qvn-batch"), set by
// CommandLine through setProgramName.
const std::string& programName();

// The release of the library and engine the program is built from
// ("1.0.0"); data-set manifests and batch totals record it, since a new
// release may change the audio of every job.
const char* releaseVersion();

// "PROGRAM: what" on standard error.
void printError(const std::string& what);

// printError(why) with a pointer to --help; 2, the status of a usage error.
// For those found after parsing (options that exclude each other, missing
// arguments).
int usageError(const std::string& why);

// printError(what); 1, the status of a runtime error.
int runtimeError(const std::string& what);

// "what: OS reason" for an errno value ("... : No such file or directory").
std::string withReason(const std::string& what, int error);

}  // namespace qvn_apps
