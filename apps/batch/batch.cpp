/*
 * Runs the batch program: it parses options, loads every input file, then either only checks the
 * jobs or renders this shard's share of them. Both paths share one Run, and examineJobs must fill
 * its marks and refusals before any job is processed. In render, the stats file is opened and
 * locked first; under --resume its recorded outputs are read and stale temporaries removed; then
 * runWorkers hands each worker shard items, which map to global job indices. Each worker reuses
 * its own EngineState, writes one stats line per job and adds to Totals under a mutex. A totals
 * line is written last.
 */
#include "apps/batch/batch.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "apps/batch/check.h"
#include "apps/batch/inputs.h"
#include "apps/batch/result_lines.h"
#include "apps/batch/stats.h"
#include "apps/common/audio_output.h"
#include "apps/common/command_line.h"
#include "apps/common/file_system.h"
#include "apps/common/progress.h"
#include "apps/common/shard.h"
#include "apps/common/worker_pool.h"
#include "engine/engine_state.h"
#include "job/render_job.h"
#include "json/json_text.h"
#include "output/sha256.h"

namespace qvn_batch {

namespace {

const char kSynopsis[] =
    "usage: qvn-batch [--workers N] [--stats FILE|-] [--progress] [--shard I/N] [--resume]\n"
    "                 [--check] [--strict] [--format F] [--channels 1|2] [--normalize-peak DBFS]\n"
    "                 PATH...\n";
const char kSummary[] =
    "Renders many job files on every core, one result line per job.\n"
    "PATH is a job file, a batch file or a folder (every *.json inside, in name order).";

struct Options {
    // Zero until parseOptions replaces it with the default worker count.
    int workers = 0;
    // Empty for no stats, "-" for standard output, otherwise a file name.
    std::string stats;
    bool progress = false;
    qvn_apps::Shard shard;
    bool resume = false;
    bool check = false;
    bool strict = false;
    qvn_job::OutputSettings output;
    std::vector<std::string> paths;
};

// kGoOn, or the status to exit with (after --help, --version or a usage
// error).
int parseOptions(int argc, const char* const* argv, Options& o) {
    qvn_apps::CommandLine cli("qvn-batch", kSynopsis, kSummary);
    CLI::App& app = cli.app();
    cli.addWorkers(o.workers);
    app.add_option("--stats", o.stats,
                   "one JSON line per job, and totals, to FILE (- for standard output)")
        ->type_name("FILE|-");
    cli.addProgress(o.progress);
    cli.addShard(o.shard);
    app.add_flag("--resume", o.resume,
                 "skip jobs whose output still has the digest the --stats FILE records");
    app.add_flag("--check", o.check, "render nothing; report probable mistakes in the jobs");
    app.add_flag("--strict", o.strict, "refuse every job that has a problem");
    cli.addFormat(o.output.format);
    cli.addChannels(o.output.channels);
    CLI::Option* normalize = cli.addNormalizePeak(o.output.peakDbfs);
    app.add_option("PATH", o.paths, "job files, batch files or folders of them")->type_name("");
    const int status = cli.parse(argc, argv);
    if (status != qvn_apps::CommandLine::kGoOn) return status;
    // Normalization follows whether the option appeared at all, read from its handle, not from the
    // peak value it fills.
    o.output.normalize = normalize->count() > 0;
    if (o.paths.empty()) return qvn_apps::usageError("no job files given");
    // The option count tells "--stats" given with an empty value apart from no --stats at all,
    // which also leaves the string empty.
    if (app.count("--stats") > 0 && o.stats.empty())
        return qvn_apps::usageError("--stats needs a file name or -");
    // Resume reads the earlier run's lines back from the stats file, so it needs a real file, not
    // standard output.
    if (o.resume && (o.stats.empty() || o.stats == "-"))
        return qvn_apps::usageError("--resume needs --stats FILE: the earlier run's results");
    if (o.resume && o.check)
        return qvn_apps::usageError("--check renders nothing, so it cannot --resume");
    if (o.workers == 0) o.workers = qvn_apps::defaultWorkerCount();
    return status;
}

// CPU time used by the calling thread only, in seconds; for example 2 s and 500000000 ns give 2.5,
// so time spent by other workers is not counted.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The "out" member only when it is a string, so a missing or non-string "out" both count as none;
// an empty string is still returned and callers test for it separately.
const qvn_json::Json* outMember(const qvn_json::Json& job) {
    const qvn_json::Json* out = job.get("out");
    return out != nullptr && out->tag == qvn_json::JsonTag::String ? out : nullptr;
}

// What the pass before rendering learnt about each job: whether it is
// refused, and how many problems the checker found. Small and fixed per job.
struct JobMark {
    // Set for a duplicate or input-clobbering output, and under --strict for any problem;
    // processJob then refuses the job without preparing it.
    bool refused = false;
    // Every problem found for the job, the output refusal included, reported in its result.
    uint32_t problems = 0;
};

// State shared by the whole run; workers read marks and refusals only after examineJobs has filled
// them.
struct Run {
    Options options;
    Inputs inputs;
    std::vector<JobMark> marks;
    std::unordered_map<int64_t, std::string> refusals;  // why, for refused jobs only
    // Counts each top-level problem of every file and each problem of this shard's jobs; checkOnly
    // turns it into the exit status.
    int64_t problemCount = 0;
    std::string statsKey;  // canonical path of the stats file, "" for none or standard output
    ResultLines results;
};

std::string where(const InputFile& file, const std::string& pointer) {
    // For example "a.json#/jobs/2/out".
    return file.path + "#" + pointer;
}

// Under --check a problem becomes a JSON stats line when stats are on, else a plain stdout line;
// while rendering it is only a warning on stderr.
void reportProblem(Run& run, const InputFile& file, int64_t index, size_t job, const Problem& p) {
    ++run.problemCount;
    if (run.options.check && run.results.enabled()) {
        qvn_json::JsonLine line;
        line.add("file", file.path);
        // An index of -1 marks a top-level problem, which belongs to no job, so job and index are
        // left out.
        if (index >= 0) line.add("job", int64_t(job)).add("index", index);
        line.add("pointer", p.pointer).add("problem", p.message);
        run.results.write(line.str());
    } else if (run.options.check) {
        std::printf("%s: %s\n", where(file, p.pointer).c_str(), p.message.c_str());
    } else {
        qvn_apps::printError("warning: " + where(file, p.pointer) + ": " + p.message);
    }
}

// Why job `index` may not write `out`: it names an input, the stats file or
// an earlier job's output (recorded in `firstWriter`); "" when it may.
std::string outputRefusal(const Run& run,
                          const std::unordered_map<std::string, const InputFile*>& inputByKey,
                          std::unordered_map<std::string, int64_t>& firstWriter,
                          const std::string& out, int64_t index) {
    // Comparison uses the canonical key of the path after the format is applied, so two spellings
    // of one file collide.
    const std::string key = canonicalKey(qvn_apps::outputPath(out, run.options.output.format));
    if (auto in = inputByKey.find(key); in != inputByKey.end())
        return "output " + out + " is the input file " + in->second->path;
    if (!run.statsKey.empty() && key == run.statsKey) return "output " + out + " is the stats file";
    // The first job to name a key keeps it; a later one is refused with the first writer's
    // location. For example if #3 and #7 both write x.wav, #7 is refused and its message names #3.
    if (auto [at, fresh] = firstWriter.emplace(key, index); !fresh) {
        size_t firstFile, firstJob;
        run.inputs.locate(at->second, firstFile, firstJob);
        return "output " + out + " is also the output of " + run.inputs.files()[firstFile]->path +
               " job " + std::to_string(firstJob) + " (#" + std::to_string(at->second) + ")";
    }
    return std::string();
}

// The checker's problems with job `j` of `file` (global `index`, in this
// shard), reported and counted with those found before; under --strict a
// job with problems, or in a file with problems at its top level, is refused.
void checkShardJob(Run& run, const InputFile& file, size_t j, int64_t index, bool fileHasProblems,
                   std::vector<Problem>& problems) {
    // Appends to `problems`, which may already hold the output refusal from examineJobs, so both
    // are reported together.
    checkJob(file.doc, j, problems);
    for (const Problem& p : problems) reportProblem(run, file, index, j, p);
    JobMark& mark = run.marks[size_t(index)];
    mark.problems = static_cast<uint32_t>(problems.size());
    // An output refusal already recorded keeps its own reason; --strict only refuses jobs not yet
    // refused, pointing at the first problem.
    if (run.options.strict && !mark.refused && (fileHasProblems || !problems.empty())) {
        mark.refused = true;
        run.refusals[index] = "refused by --strict: the job file has problems at " +
                              (problems.empty() ? std::string("its top level")
                                                : where(file, problems.front().pointer));
    }
}

// Duplicate outputs and outputs that are inputs, over the whole run (every
// shard refuses the same jobs), and the checker's problems for the jobs of
// this shard, in global order.
void examineJobs(Run& run) {
    const int64_t total = run.inputs.jobCount();
    // Marks cover every job of every file, indexed globally, although only this shard's jobs get
    // marks set.
    run.marks.assign(static_cast<size_t>(total), JobMark{});
    std::unordered_map<std::string, const InputFile*> inputByKey;
    for (const auto& f : run.inputs.files()) inputByKey.emplace(f->key, f.get());
    std::unordered_map<std::string, int64_t> firstWriter;

    int64_t index = 0;
    std::vector<Problem> problems;
    for (const auto& f : run.inputs.files()) {
        const InputFile& file = *f;
        problems.clear();
        // Top-level problems are reported for every file whatever the shard, since they belong to
        // no single job.
        checkTopLevel(file.doc, problems);
        for (const Problem& p : problems) reportProblem(run, file, -1, 0, p);
        const bool fileHasProblems = !problems.empty();

        for (size_t j = 0; j < file.doc.jobs.size(); ++j, ++index) {
            const qvn_json::Json& job = *file.doc.jobs[j];
            const bool mine = run.options.shard.has(index);
            // A single-job file's job is its root object, whose pointers start at "", while a
            // batch job's start at /jobs/j.
            const std::string base =
                &job == &file.doc.root ? std::string() : "/jobs/" + std::to_string(j);
            problems.clear();
            // Output clashes are checked for every job, not just this shard's, so firstWriter sees
            // all earlier jobs and each shard refuses the same ones.
            if (const qvn_json::Json* out = outMember(job); out != nullptr && !out->text.empty()) {
                const std::string refusal =
                    outputRefusal(run, inputByKey, firstWriter, out->text, index);
                if (!refusal.empty()) {
                    problems.push_back({pointerTo(base, "out"), refusal});
                    if (mine) {
                        run.marks[size_t(index)].refused = true;
                        run.refusals[index] = refusal + ": refused";
                    }
                }
            }
            // Jobs outside the shard are never checked, so the out problem pushed for them is
            // dropped when `problems` is cleared.
            if (mine) checkShardJob(run, file, j, index, fileHasProblems, problems);
        }
    }
}

// Ends a result with `outcome` and its message.
void endWith(JobResult& r, Outcome outcome, const std::string& message) {
    r.outcome = outcome;
    r.error = message;
}

// True, with the result filled from the earlier run, when an earlier run
// wrote this output with these settings and the file is still as it was.
bool unchangedSinceEarlierRun(const std::unordered_map<std::string, Recorded>& recorded,
                              JobResult& r) {
    // Earlier results are found by the full output path that processJob stored in r.out.
    auto at = recorded.find(r.out);
    if (at == recorded.end()) return false;
    const Recorded& earlier = at->second;
    // The output settings must match and the file on disk must still hash to the recorded digest;
    // any edit or different format means a re-render.
    if (!(earlier.output == r.output && qvn_job::sha256OfFile(r.out) == earlier.sha256))
        return false;
    r.outcome = Outcome::Skipped;
    r.sha256 = earlier.sha256;
    r.samplesSha256 = earlier.samplesSha256;
    r.shaping = earlier.shaping;
    return true;
}

// Renders a prepared job into its output file, timing the thread's CPU.
void renderOutput(const qvn_job::PreparedJob& prepared,
                  std::unique_ptr<qvn_engine::EngineState>& engine, JobResult& r) {
    std::string message;
    // Parent folders are made first; failing that, the job fails before any engine is created.
    if (!qvn_apps::makeParentFolders(r.out, message)) return endWith(r, Outcome::Failed, message);
    // Each worker's engine is created on its first job and reused for the later jobs that worker
    // runs.
    if (engine == nullptr) engine = std::make_unique<qvn_engine::EngineState>();
    qvn_apps::WrittenAudio written;
    const double cpuStart = threadCpuSeconds();
    const qvn_job::Status status =
        qvn_apps::renderAudioFile(prepared, *engine, r.out, r.output, written, message);
    // Set even when rendering fails, covering only the render call.
    r.cpuSeconds = threadCpuSeconds() - cpuStart;
    if (status != qvn_job::Status::Ok) return endWith(r, Outcome::Failed, message);
    r.outcome = Outcome::Ok;
    r.sha256 = written.sha256;
    r.samplesSha256 = written.samplesSha256;
    r.shaping = written.shaping;
    r.metered = true;
    r.left = written.left;
    r.right = written.right;
}

// Renders or skips one job and fills its result.
void processJob(Run& run, const std::unordered_map<std::string, Recorded>& recorded,
                std::unique_ptr<qvn_engine::EngineState>& engine, int64_t index, JobResult& r) {
    size_t f, j;
    run.inputs.locate(index, f, j);
    const InputFile& file = *run.inputs.files()[f];
    const qvn_json::Json& job = *file.doc.jobs[j];
    r.file = file.path;
    r.job = static_cast<int64_t>(j);
    r.index = index;
    // An empty "out" stays empty; otherwise the format's output path replaces the written name. A
    // missing or non-string "out" leaves r.out empty.
    if (const qvn_json::Json* out = outMember(job))
        r.out = out->text.empty() ? out->text
                                  : qvn_apps::outputPath(out->text, run.options.output.format);
    r.output = run.options.output;
    const JobMark& mark = run.marks[size_t(index)];
    r.problems = mark.problems;
    // Every refused mark has its reason stored in refusals, so at() finds it; refused jobs are
    // never prepared.
    if (mark.refused) return endWith(r, Outcome::Refused, run.refusals.at(index));
    qvn_job::PreparedJob prepared;
    std::string message;
    const qvn_job::Status status =
        qvn_job::prepareJob(job, file.doc.inherited, nullptr, true, prepared, message);
    // A refusal by the preparer stays a refusal; any other bad status is a failure.
    if (status != qvn_job::Status::Ok)
        return endWith(r, status == qvn_job::Status::Refused ? Outcome::Refused : Outcome::Failed,
                       message);
    if (r.out.find('\0') != std::string::npos)
        return endWith(r, Outcome::Refused, "output name holds a NUL character: refused");
    // Frames and rate are filled before the resume test, so skipped jobs report them too.
    r.frames = prepared.settings.totalFrames;
    r.rate = prepared.settings.rate;
    // Without --resume `recorded` is empty, so every job falls through to rendering.
    if (unchangedSinceEarlierRun(recorded, r)) return;
    renderOutput(prepared, engine, r);
}

// Temporaries that an earlier, killed run left beside this shard's outputs
// (".NAME.qvn-tmp-..." beside NAME): nothing can remove them at SIGKILL, so
// --resume does, scanning each output folder once.
void removeStaleTemporaries(const Run& run) {
    namespace fs = std::filesystem;
    std::unordered_map<std::string, std::unordered_set<std::string>> namesByFolder;
    // Walks this shard's global indices: shard.index, then every shard.count-th job after it.
    for (int64_t index = run.options.shard.index; index < run.inputs.jobCount();
         index += run.options.shard.count) {
        size_t f, j;
        run.inputs.locate(index, f, j);
        const qvn_json::Json* out = outMember(*run.inputs.files()[f]->doc.jobs[j]);
        if (out == nullptr || out->text.empty()) continue;
        const fs::path path(qvn_apps::outputPath(out->text, run.options.output.format));
        // An output with no folder part lives in the current folder.
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        // Grouping names by folder lets each folder be listed once however many outputs it holds.
        namesByFolder[folder.string()].insert(path.filename().string());
    }
    for (const auto& [folder, names] : namesByFolder) {
        std::error_code error;
        // A folder that cannot be read, or an error mid-listing, just ends that folder's scan.
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            const size_t mark = name.find(".qvn-tmp-");
            if (name.size() < 2 || name[0] != '.' || mark == std::string::npos) continue;
            // The part between the leading dot and the marker must be one of this shard's outputs:
            // ".mix.wav.qvn-tmp-1" has the marker at 8, so substr(1, 7) gives "mix.wav".
            if (names.count(name.substr(1, mark - 1)) != 0) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
    }
}

// The message for a stats file that lost lines; 1.
int statsLost(const Run& run) {
    return qvn_apps::runtimeError(
        qvn_apps::withReason("cannot write " + run.options.stats, run.results.error()));
}

int checkOnly(Run& run) {
    // With --check set, examineJobs routes every problem to stats lines or standard output rather
    // than warnings.
    examineJobs(run);
    if (run.results.enabled())
        run.results.write(qvn_json::JsonLine()
                              .add("totals", true)
                              .add("jobs", run.inputs.jobCount())
                              .add("problems", run.problemCount)
                              .str());
    if (!run.results.close()) return statsLost(run);
    // Any problem, top-level or in this shard's jobs, makes the check exit 1.
    return run.problemCount > 0 ? 1 : 0;
}

// Job `index` rendered or skipped; running out of memory fails it alone.
JobResult runJob(Run& run, const std::unordered_map<std::string, Recorded>& recorded,
                 std::unique_ptr<qvn_engine::EngineState>& engine, int64_t index) {
    JobResult r;
    try {
        processJob(run, recorded, engine, index, r);
    } catch (const std::bad_alloc&) {
        r.outcome = Outcome::Failed;
        // r.out holds whatever processJob had filled before the throw, possibly nothing.
        r.error = "out of memory rendering " + r.out;
    }
    return r;
}

// The line that tells a failed or refused job on standard error.
std::string failureLine(const JobResult& r) {
    // Shaped as "PROGRAM: FILE job J (#INDEX, OUT): error", with "no out" when the job has no
    // output name.
    return qvn_apps::programName() + ": " + r.file + " job " + std::to_string(r.job) + " (#" +
           std::to_string(r.index) + ", " + (r.out.empty() ? "no out" : r.out) + "): " + r.error;
}

int render(Run& run) {
    // Locked first: another run's file is neither read nor emptied.
    if (std::string error;
        run.results.open(run.options.stats, run.options.resume, error) != ResultLines::Opened::Ok)
        return qvn_apps::runtimeError(error);
    std::unordered_map<std::string, Recorded> recorded;
    if (run.options.resume) {
        // Recorded outputs and stale temporaries are dealt with before examineJobs and before any
        // job renders.
        readRecordedOutputs(run.options.stats, recorded);
        removeStaleTemporaries(run);
    }
    examineJobs(run);

    // The jobs of this shard, by their global index.
    const qvn_apps::Shard& shard = run.options.shard;
    const int64_t total = run.inputs.jobCount();
    // The count of global indices i < total with i = shard.index + k * shard.count: for 10 jobs,
    // shard 1 of 3 gets 1, 4 and 7, and (10 - 1 + 2) / 3 = 3.
    const int64_t mine =
        total > shard.index ? (total - shard.index + shard.count - 1) / shard.count : 0;

    qvn_apps::Progress progress(mine, run.options.progress, "jobs");
    // One engine slot per worker, each touched only by the worker numbered after it.
    std::vector<std::unique_ptr<qvn_engine::EngineState>> engines(size_t(run.options.workers));
    Totals totals;
    std::mutex totalsMutex;
    const auto start = std::chrono::steady_clock::now();

    const int ran = qvn_apps::runWorkers(run.options.workers, mine, [&](int worker, int64_t item) {
        const JobResult r =
            runJob(run, recorded, engines[size_t(worker)], shard.index + item * shard.count);
        // A refused job is shown like a failed one on standard error and in progress.
        const bool failed = r.outcome == Outcome::Failed || r.outcome == Outcome::Refused;
        if (failed) progress.message(failureLine(r));
        run.results.write(statsLine(r));
        {
            // Workers finish jobs concurrently, so totals are only updated under the lock.
            std::lock_guard<std::mutex> lock(totalsMutex);
            totals.add(r);
        }
        // Only rendered jobs add audio seconds; skipped, failed and refused ones add none.
        progress.itemDone(failed, r.outcome == Outcome::Ok ? r.audioSeconds() : 0.0);
    });
    progress.finish();

    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The totals line carries the wall time and the count runWorkers returns.
    run.results.write(totals.line(wall, ran));
    bool ok = !totals.anyFailed();
    // A stats file that lost lines makes the run exit 1 even when every job succeeded; statsLost
    // prints why.
    if (!run.results.close()) ok = statsLost(run) == 0;
    return ok ? 0 : 1;
}

}  // namespace

int run(int argc, const char* const* argv) {
    Run run;
    const int status = parseOptions(argc, argv, run.options);
    if (status != qvn_apps::CommandLine::kGoOn) return status;
    if (!run.inputs.load(run.options.paths)) return 1;
    // Only a named stats file has a key; none and standard output leave statsKey empty, which
    // outputRefusal treats as no stats file.
    if (!run.options.stats.empty() && run.options.stats != "-") {
        run.statsKey = canonicalKey(run.options.stats);
        for (const auto& f : run.inputs.files()) {
            // A stats file that is also an input would be overwritten by result lines, so the run
            // stops before anything is opened.
            if (f->key == run.statsKey)
                return qvn_apps::usageError("--stats " + run.options.stats + " is an input file");
        }
    }
    if (run.options.check) {
        // Check mode never resumes, so the stats file is opened fresh.
        if (std::string error;
            run.results.open(run.options.stats, false, error) != ResultLines::Opened::Ok)
            return qvn_apps::runtimeError(error);
        return checkOnly(run);
    }
    return render(run);
}

}  // namespace qvn_batch
