#include "job/render_job.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "job/render_loop.h"
#include "job/wav_writer.h"

namespace qvn_job {

namespace {

// How messages name a job: by its output, or as in memory when it has none.
std::string jobName(const JobSettings& settings) {
    return settings.outPath.empty() ? std::string("a job in memory") : settings.outPath;
}

}  // namespace

Status prepareJob(const qvn_json::Json& job, const Inherited& inherited, const char* out,
                  bool requireOut, PreparedJob& prepared, std::string& message) {
    message.clear();
    try {
        readJobSettings(job, inherited.rate, inherited.bpm, inherited.rawValues,
                        prepared.settings);
        if (out != nullptr) prepared.settings.outPath = out;
        if (requireOut && prepared.settings.outPath.empty()) {
            message = "job missing 'out'";
            return Status::NoOut;
        }
        // A header cannot describe a longer file: its 32-bit sizes would wrap.
        // Refused before the output is touched, so no corrupt file is left.
        if (prepared.settings.totalFrames > kMaxWavFrames) {
            message = "job too long: " + jobName(prepared.settings) + " would hold " +
                      std::to_string(prepared.settings.totalFrames) + " frames, more than the " +
                      std::to_string(kMaxWavFrames) + " a WAV file can describe";
            return Status::TooLong;
        }
        buildSchedule(job, prepared.settings, prepared.schedule);
        return Status::Ok;
    } catch (const std::bad_alloc&) {
        prepared.schedule = JobSchedule{};
        message = "out of memory rendering " + prepared.settings.outPath;
        return Status::OutOfMemory;
    }
}

Status renderPrepared(const PreparedJob& prepared, qvn_engine::EngineState& engine,
                      FrameSink& sink, int32_t maxFrames) {
    // The engine starts as all zero bytes; the render loop makes it usable.
    std::memset(static_cast<void*>(&engine), 0, sizeof engine);
    const int32_t frames = std::max(0, std::min(prepared.settings.totalFrames, maxFrames));
    return renderSchedule(prepared.schedule, frames, prepared.settings.rate, engine, sink)
               ? Status::Ok
               : Status::Stopped;
}

Status renderJobInto(const qvn_json::Json& job, const Inherited& inherited,
                     qvn_engine::EngineState& engine, FrameSink& sink, int32_t maxFrames,
                     std::string& message) {
    PreparedJob prepared;
    const Status status = prepareJob(job, inherited, nullptr, false, prepared, message);
    if (status != Status::Ok) return status;
    return renderPrepared(prepared, engine, sink, maxFrames);
}

Status renderJobToFile(const qvn_json::Json& job, const Inherited& inherited,
                       qvn_engine::EngineState& engine, const char* out, std::string& message) {
    PreparedJob prepared;
    const Status status = prepareJob(job, inherited, out, true, prepared, message);
    if (status != Status::Ok) return status;
    const std::string& path = prepared.settings.outPath;

    // Frames go to the file as they are rendered, so memory does not grow
    // with the length of the job.
    WavWriter wav;
    bool ok = wav.open(path, prepared.settings.rate, prepared.settings.totalFrames);
    if (ok) {
        ok = renderPrepared(prepared, engine, wav, prepared.settings.totalFrames) == Status::Ok;
        ok = wav.close() && ok;
    }
    if (!ok) {
        message = "cannot write " + path;
        return Status::WriteFailed;
    }
    return Status::Ok;
}

}  // namespace qvn_job
