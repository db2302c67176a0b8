#pragma once
// The render loop: walks a job in chunks of at most 32 frames that end where
// the next event is due, dispatches each event at its exact frame, lets the
// sounding voices render, runs the master section and hands each finished
// chunk to a sink. It keeps no job-length buffer.
#include <cstdint>

#include "engine/engine_state.h"
#include "engine/params.h"
#include "job/frame_sink.h"
#include "job/job_schedule.h"

namespace qvn_job {

inline constexpr int32_t kMaxChunkFrames = 32;

// Level, pan and drive of the master bus. They come from the job's parameter
// set only, never from a voice or a lock, so they hold for the whole job.
struct MasterSettings {
    float gainL;        // level and pan gain, left
    float gainR;        // level and pan gain, right
    float driveAmount;  // 0..12
    float driveMode;    // curve index 0..5, a whole number
    float driveMix;     // wet fraction 0..1
    bool driveOn;       // whether the master drive runs
};

MasterSettings masterSettings(const qvn_engine::ParamArray& baseParams);

// Renders `totalFrames` frames of the schedule at `rate` through `engine`,
// which must be zero-filled, into `sink`. Events at `totalFrames` or later
// are never dispatched. False when the sink fails; rendering stops there.
bool renderSchedule(const JobSchedule& schedule, int32_t totalFrames, double rate,
                    qvn_engine::EngineState& engine, FrameSink& sink);

}  // namespace qvn_job
