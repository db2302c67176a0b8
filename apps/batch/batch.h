#pragma once
// qvn-batch: renders many job files on every core, each job on its own,
// with per-job results, progress, shards, resume and job checking.
namespace qvn_batch {

// The program: arguments as main() receives them; returns the exit status
// (0 every job rendered or the check is clean, 1 a job failed, was refused
// or a problem was found, 2 a usage error or an unreadable or invalid input).
int run(int argc, const char* const* argv);

}  // namespace qvn_batch
