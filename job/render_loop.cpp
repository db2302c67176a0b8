#include "job/render_loop.h"

#include <algorithm>
#include <cmath>

#include "engine/param_mapping.h"

namespace qvn_job {

using qvn_engine::EngineState;
using qvn_engine::finiteOrDefault;

namespace {

// A stored continuous value limited to [0, 1] the way the value mapping does.
float unit(const qvn_engine::ParamArray& params, int id) {
    const float v = finiteOrDefault(id, params[id]);
    return v < 0.0f ? 0.0f : std::min(1.0f, v);
}

// A master sample that is NaN or of magnitude 1e20 or more is written as 0.
float guard(float v) { return (std::isnan(v) || v <= -1e20f || v >= 1e20f) ? 0.0f : v; }

void dispatch(const Event& event, const JobSchedule& schedule, double rate, EngineState& engine) {
    const EventValues* values = event.valuesIndex >= 0
                                    ? &schedule.eventValues[static_cast<size_t>(event.valuesIndex)]
                                    : nullptr;
    switch (event.type) {
        case EventType::NoteOn:
            engine.noteOn(rate, event.pitch, event.velocity, event.slide,
                          schedule.baseParams.data(),
                          values != nullptr ? values->mask.words : nullptr,
                          values != nullptr ? values->values.data() : nullptr);
            break;
        case EventType::NoteOff:
            engine.ensureInit(rate);
            engine.releaseNote(event.pitch);
            break;
        case EventType::Lock:
            // Before the first initialisation no voice sounds. A lock changes
            // only sounding voices and is not remembered for later notes.
            if (engine.magic != qvn_engine::kEngineMagic || values == nullptr) break;
            for (qvn_engine::Voice& voice : engine.voices) {
                if (!voice.active) continue;
                for (int id = 0; id < qvn_engine::kParamCount; ++id) {
                    if (values->mask.has(id))
                        voice.params[id] = finiteOrDefault(id, values->values[id]);
                }
            }
            break;
    }
}

}  // namespace

MasterSettings masterSettings(const qvn_engine::ParamArray& baseParams) {
    namespace pid = qvn_engine::pid;
    MasterSettings m;
    const float level = unit(baseParams, pid::level);
    const float g = (level * 1.25f) * (level * 1.25f);
    // Equal-power pan: the angle runs over a quarter turn, scaled by sqrt 2 so
    // the centre keeps the level.
    const float p = std::clamp((unit(baseParams, pid::pan) * 200.0f - 100.0f) * 0.01f, -1.0f, 1.0f);
    const float a = (p + 1.0f) * 0.7853982f;
    m.gainL = (g * std::cos(a)) * 1.4142135f;
    m.gainR = (g * std::sin(a)) * 1.4142135f;
    m.driveAmount = unit(baseParams, pid::drive_amt) * 12.0f;
    const float mode =
        std::clamp(finiteOrDefault(pid::drive_mode, baseParams[pid::drive_mode]), 0.0f, 5.0f);
    m.driveMode = std::floor(mode + 0.5f);
    m.driveMix = (unit(baseParams, pid::drive_mix) * 100.0f) * 0.01f;
    m.driveOn = m.driveAmount > 0.001f && m.driveMix > 0.0001f;
    return m;
}

bool renderSchedule(const JobSchedule& schedule, int32_t totalFrames, double rate,
                    EngineState& engine, FrameSink& sink) {
    // baseParams never changes during a job, so neither do these.
    const MasterSettings master = masterSettings(schedule.baseParams);
    const float drive = 1.0f + master.driveAmount;
    const std::vector<Event>& events = schedule.events;

    // Each voice's resolved controls, kept while its parameter values hold.
    qvn_engine::ControlCache controlCaches[qvn_engine::kVoiceCount] = {};
    float chunkL[kMaxChunkFrames];
    float chunkR[kMaxChunkFrames];
    float outL[kMaxChunkFrames];
    float outR[kMaxChunkFrames];
    size_t nextEvent = 0;
    int32_t chunkStart = 0;
    while (chunkStart < totalFrames) {
        while (nextEvent < events.size() && events[nextEvent].frame <= chunkStart) {
            dispatch(events[nextEvent], schedule, rate, engine);
            ++nextEvent;
        }
        const int32_t due = nextEvent < events.size() ? events[nextEvent].frame : totalFrames;
        const int32_t n = std::min(std::min(due, totalFrames) - chunkStart, kMaxChunkFrames);

        engine.ensureInit(rate);
        std::fill_n(chunkL, n, 0.0f);
        std::fill_n(chunkR, n, 0.0f);
        const int sounding = engine.renderVoices(chunkL, chunkR, n, controlCaches);

        // The output starts at 0 and each sample is added once, so a -0 from
        // the master section is written as +0. A chunk in which no voice
        // still sounds and the drive is off stays silent, dropping whatever a
        // voice that ended in it added.
        std::fill_n(outL, n, 0.0f);
        std::fill_n(outR, n, 0.0f);
        if (sounding > 0 || master.driveOn) {
            if (master.driveOn) {
                engine.masterDriveL.process(chunkL, n, drive, master.driveMode, master.driveMix);
                engine.masterDriveR.process(chunkR, n, drive, master.driveMode, master.driveMix);
            }
            for (int32_t i = 0; i < n; ++i) {
                outL[i] += guard(chunkL[i] * master.gainL);
                outR[i] += guard(chunkR[i] * master.gainR);
            }
        }
        if (!sink.write(outL, outR, n)) return false;
        chunkStart += n;
    }
    return true;
}

}  // namespace qvn_job
