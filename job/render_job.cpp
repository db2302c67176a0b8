#include "job/render_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/engine_state.h"
#include "job/job_schedule.h"
#include "job/render_loop.h"
#include "job/wav_writer.h"

namespace qvn_job {

namespace {

void report(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

// Written without building a string, since memory has just run out.
void reportOutOfMemory(const JobSettings& settings) {
    std::fputs("out of memory rendering ", stderr);
    std::fwrite(settings.outPath.data(), 1, settings.outPath.size(), stderr);
    std::fputc('\n', stderr);
}

// Everything before the first frame: the settings, the refusal of a job too
// long for its header and the schedule. False, after the job's message, when
// the job cannot be rendered.
bool prepareJob(const qvn_json::Json& job, double rate, double bpm, bool rawValues,
                JobSettings& settings, JobSchedule& schedule) {
    if (!readJobSettings(job, rate, bpm, rawValues, settings)) {
        report("job missing 'out'");
        return false;
    }
    // A header cannot describe a longer file: its 32-bit sizes would wrap.
    // Refused before the output is touched, so no corrupt file is left.
    if (settings.totalFrames > kMaxWavFrames) {
        report("job too long: " + settings.outPath + " would hold " +
               std::to_string(settings.totalFrames) + " frames, more than the " +
               std::to_string(kMaxWavFrames) + " a WAV file can describe");
        return false;
    }
    buildSchedule(job, settings, schedule);
    return true;
}

// The engine starts as all zero bytes; ensureInit makes it usable.
std::unique_ptr<qvn_engine::EngineState> zeroEngine() {
    auto engine = std::make_unique<qvn_engine::EngineState>();
    std::memset(static_cast<void*>(engine.get()), 0, sizeof(qvn_engine::EngineState));
    return engine;
}

}  // namespace

// A job takes its memory (schedule, engine) before its file is opened and
// nothing while it renders, so running out of memory fails it with a message
// and leaves no file behind.
bool renderOneJob(const qvn_json::Json& job, double rate, double bpm, bool rawValues) {
    JobSettings settings{};
    try {
        JobSchedule schedule;
        if (!prepareJob(job, rate, bpm, rawValues, settings, schedule)) return false;
        auto engine = zeroEngine();

        // Frames go to the file as they are rendered, so memory does not grow
        // with the length of the job. A file that cannot be opened or written
        // fails the job without a message.
        WavWriter wav;
        if (!wav.open(settings.outPath, settings.rate, settings.totalFrames)) return false;
        const bool rendered =
            renderSchedule(schedule, settings.totalFrames, settings.rate, *engine, wav);
        const bool written = wav.close();
        return rendered && written;
    } catch (const std::bad_alloc&) {
        reportOutOfMemory(settings);
        return false;
    }
}

bool renderOneJobInto(const qvn_json::Json& job, double rate, double bpm, bool rawValues,
                      FrameSink& sink, int32_t maxFrames) {
    JobSettings settings{};
    try {
        JobSchedule schedule;
        if (!prepareJob(job, rate, bpm, rawValues, settings, schedule)) return false;
        auto engine = zeroEngine();
        const int32_t frames = std::max(0, std::min(settings.totalFrames, maxFrames));
        return renderSchedule(schedule, frames, settings.rate, *engine, sink);
    } catch (const std::bad_alloc&) {
        reportOutOfMemory(settings);
        return false;
    }
}

}  // namespace qvn_job
