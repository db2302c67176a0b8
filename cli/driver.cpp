#include "cli/driver.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/engine_state.h"
#include "job/description.h"
#include "job/job_file.h"
#include "job/render_job.h"
#include "output/atomic_file.h"

namespace qvn_cli {

using qvn_job::Status;

namespace {

int fail(const char* prefix, const char* arg) {
    std::fprintf(stderr, "%s%s\n", prefix, arg);
    return 1;
}

// A message as one line, written without building a new string, since
// memory may just have run out.
void report(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void writeStdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Through a temporary and a rename: a full disk leaves the old file, if
// any, and no truncated one.
int writeValuesFile(const char* path, const std::string& text) {
    return qvn_job::writeFileAtomically(path, text) ? 0 : fail("cannot write ", path);
}

// One engine for the whole run: every render zero-fills it first.
std::unique_ptr<qvn_engine::EngineState> gEngine;

}  // namespace

bool renderOneJob(const qvn_json::Json& job, double rate, double bpm, bool rawValues,
                  const char* jobFile) {
    std::string message;
    Status status;
    try {
        if (gEngine == nullptr) gEngine = std::make_unique<qvn_engine::EngineState>();
        status = qvn_job::renderJobToFile(job, {rate, bpm, rawValues}, *gEngine, nullptr, jobFile,
                                          message);
    } catch (const std::bad_alloc&) {
        // Only the engine's own allocation and the output's path names get
        // here, before any file is created.
        std::fputs("out of memory rendering ", stderr);
        const qvn_json::Json* out = job.get("out");
        if (out != nullptr && out->tag == qvn_json::JsonTag::String)
            std::fwrite(out->text.data(), 1, out->text.size(), stderr);
        std::fputc('\n', stderr);
        return false;
    }
    // A WAV file that cannot be opened or written fails without a message.
    if (status != Status::Ok && status != Status::WriteFailed) report(message);
    return status == Status::Ok;
}

int renderFile(const char* path, JobRenderer renderJob) {
    qvn_job::JobFile file;
    std::string message;
    if (qvn_job::loadJobFile(path, file, message) != Status::Ok) {
        report(message);
        return 1;
    }
    const qvn_job::Inherited& top = file.inherited;
    // A batch stops at its first failing job; earlier files remain.
    for (const qvn_json::Json* job : file.jobs) {
        if (!renderJob(*job, top.rate, top.bpm, top.rawValues, path)) return 1;
    }
    std::printf("{\"ok\": true, \"rendered\": %zu}\n", file.jobs.size());
    return 0;
}

int run(int argc, const char* const* argv) {
    if (argc < 2) return fail(kUsage, "");
    const char* command = argv[1];
    if (std::strcmp(command, "--version") == 0) {
        writeStdout(qvn_job::versionLine());
        return 0;
    }
    if (std::strcmp(command, "--values-json") == 0) {
        if (argc >= 3) return writeValuesFile(argv[2], qvn_job::valuesJsonText());
        writeStdout(qvn_job::valuesJsonText());
        return 0;
    }
    if (std::strcmp(command, "render") == 0 && argc >= 3) return renderFile(argv[2], renderOneJob);
    return fail("unknown command: ", command);
}

}  // namespace qvn_cli
