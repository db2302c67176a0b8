#pragma once
// The command line of every companion program (qvn-batch, qvn-dataset), on
// CLI11, so they all follow one set of conventions (docs/conventions.md):
//   --help prints usage on standard output, status 0;
//   --version prints the identity line ("qvn-batch 2.1.0 (engine ...)"),
//   status 0;
//   --opt value and --opt=value both work;
//   an unknown option names itself and suggests the nearest valid one, and
//   every other usage error is one line too: status 2;
//   a runtime error is one line "PROGRAM: what: OS reason" on standard
//   error: status 1 (apps/common/messages.h).
// Options two programs share (--workers, --shard, --format, ...) are added
// by one function each, so they mean the same everywhere.
#include <CLI/CLI.hpp>
#include <string>

#include "apps/common/messages.h"
#include "apps/common/shard.h"
#include "output/audio_format.h"

namespace qvn_apps {

class CommandLine {
  public:
    // What parse() returns when the program is to go on.
    static constexpr int kGoOn = -1;

    // `program` names the program in messages; `synopsis` is the usage
    // lines --help starts with; `summary` follows them.
    CommandLine(const std::string& program, const std::string& synopsis,
                const std::string& summary);

    CLI::App& app() { return app_; }

    // Shared options. Each returns its option, whose count() says whether
    // it was given.
    CLI::Option* addWorkers(int& workers);
    CLI::Option* addShard(Shard& shard);
    CLI::Option* addProgress(bool& progress);
    CLI::Option* addFormat(qvn_job::AudioFormat& format);
    CLI::Option* addChannels(int& channels);
    CLI::Option* addNormalizePeak(double& dbfs);

    // kGoOn, or the status to exit with after --help, --version (0) or a
    // usage error (2, its message printed).
    int parse(int argc, const char* const* argv);

  private:
    CLI::App app_;
};

}  // namespace qvn_apps
