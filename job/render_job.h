#pragma once
// Renders one job of a job file: into a sink, or into its WAV file. Each
// render starts from a zero-filled engine, so the samples depend on the job
// alone, never on what the engine rendered before.
#include <cstdint>
#include <string>

#include "engine/engine_state.h"
#include "job/frame_sink.h"
#include "job/job_file.h"
#include "job/job_schedule.h"
#include "job/status.h"
#include "json/json.h"

namespace qvn_job {

// A job read into its settings and schedule, ready to render.
struct PreparedJob {
    JobSettings settings;
    JobSchedule schedule;
};

// Reads a job's settings over the inherited ones, refuses one too long for a
// WAV header and builds its schedule. `out`, when not null, replaces the
// job's own "out". With `requireOut` a job left without a usable output path
// fails with NoOut ("job missing 'out'"); without it the path is optional.
// TooLong and OutOfMemory come with their one-line messages.
Status prepareJob(const qvn_json::Json& job, const Inherited& inherited, const char* out,
                  bool requireOut, PreparedJob& prepared, std::string& message);

// Renders a prepared job through `engine`, which it zero-fills first, into
// `sink`, stopping after `maxFrames` frames when the job is longer. Stopped
// when the sink returns false.
Status renderPrepared(const PreparedJob& prepared, qvn_engine::EngineState& engine,
                      FrameSink& sink, int32_t maxFrames);

// prepareJob (out optional) and renderPrepared in one call.
Status renderJobInto(const qvn_json::Json& job, const Inherited& inherited,
                     qvn_engine::EngineState& engine, FrameSink& sink, int32_t maxFrames,
                     std::string& message);

// Renders a job to its WAV file: `out`, or the job's own "out" when `out` is
// null. The job takes its memory before the file is opened and nothing while
// it renders, so running out of memory leaves no file behind. A file that
// cannot be opened or written fails with WriteFailed ("cannot write OUT").
Status renderJobToFile(const qvn_json::Json& job, const Inherited& inherited,
                       qvn_engine::EngineState& engine, const char* out, std::string& message);

}  // namespace qvn_job
