#include "job/render_job.h"

#include <cstdio>
#include <cstring>
#include <memory>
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

}  // namespace

bool renderOneJob(const qvn_json::Json& job, double rate, double bpm, bool rawValues) {
    JobSettings settings;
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

    JobSchedule schedule;
    buildSchedule(job, settings, schedule);

    // The engine starts as all zero bytes; ensureInit makes it usable.
    auto engine = std::make_unique<qvn_engine::EngineState>();
    std::memset(static_cast<void*>(engine.get()), 0, sizeof(qvn_engine::EngineState));

    // Frames go to the file as they are rendered, so memory does not grow
    // with the length of the job. A file that cannot be opened or written
    // fails the job without a message.
    WavWriter wav;
    if (!wav.open(settings.outPath, settings.rate, settings.totalFrames)) return false;
    const bool rendered =
        renderSchedule(schedule, settings.totalFrames, settings.rate, *engine, wav);
    const bool written = wav.close();
    return rendered && written;
}

}  // namespace qvn_job
