#pragma once
// Machine-readable results of a batch: one JSON line per job as it finishes
// (so memory does not grow with the number of jobs, and an interrupted run
// still leaves a record of what it finished), then a line of totals. The
// lines come in the order jobs finish; "index" gives each job's place in the
// run. An earlier run's lines tell --resume which outputs are already good.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "output/audio_format.h"
#include "output/levels.h"

namespace qvn_batch {

enum class Outcome { Ok, Failed, Refused, Skipped };

const char* outcomeName(Outcome outcome);

struct JobResult {
    std::string file;    // the job file as named on the command line
    int64_t job = 0;     // index of the job within its file
    int64_t index = 0;   // global index in the run
    std::string out;     // the job's "out" as written
    int32_t frames = 0;  // frames of the output (0 when it was not prepared)
    double rate = 0.0;   // the job's rate as the header carries it
    Outcome outcome = Outcome::Ok;
    std::string error;          // why it failed or was refused; "" otherwise
    double cpuSeconds = 0.0;    // thread CPU time spent rendering
    std::string sha256;         // of the output file; "" when none was written or checked
    std::string samplesSha256;  // of the rendered float samples, with sha256
    qvn_job::OutputSettings output;
    qvn_job::Shaping shaping;
    bool metered = false;  // levels below were measured (a rendered job)
    qvn_job::ChannelLevels left{};
    qvn_job::ChannelLevels right{};
    int64_t problems = 0;  // problems the checker found in the job

    double audioSeconds() const { return rate > 0.0 ? frames / rate : 0.0; }
};

std::string statsLine(const JobResult& result);

// Sums over the jobs of a run.
class Totals {
  public:
    void add(const JobResult& result);
    bool anyFailed() const { return failed_ + refused_ > 0; }
    std::string line(double wallSeconds, int workers) const;

  private:
    int64_t jobs_ = 0, ok_ = 0, failed_ = 0, refused_ = 0, skipped_ = 0, problems_ = 0;
    int64_t frames_ = 0;
    double audio_ = 0.0, cpu_ = 0.0;
};

// What an earlier stats file records of an output that was written or found
// good. Lines from before outputs had settings read as wav-float stereo.
struct Recorded {
    std::string sha256;         // of the file
    std::string samplesSha256;  // "" when the line has none
    qvn_job::OutputSettings output;
    qvn_job::Shaping shaping;
};

// The records of an earlier stats file, by "out". A missing file records
// nothing; lines that are not complete JSON objects (the last line of an
// interrupted run) are skipped.
void readRecordedOutputs(const std::string& path, std::unordered_map<std::string, Recorded>& byOut);

}  // namespace qvn_batch
