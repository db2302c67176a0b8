#pragma once
// The render loop: walks a job in chunks of at most 32 frames that end where
// the next event is due, dispatches each event at its exact frame, lets the
// engine render each chunk through its master section and hands each
// finished chunk to a sink. It keeps no job-length buffer.
#include <cstdint>

#include "engine/engine_state.h"
#include "job/frame_sink.h"
#include "job/job_schedule.h"

namespace qvn_job {

// Renders `totalFrames` frames of the schedule at `rate` through `engine`,
// which must be zero-filled, into `sink`. Events at `totalFrames` or later
// are never dispatched. False when the sink fails; rendering stops there.
bool renderSchedule(const JobSchedule& schedule, int32_t totalFrames, double rate,
                    qvn_engine::EngineState& engine, FrameSink& sink);

}  // namespace qvn_job
