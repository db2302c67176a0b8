/*
 * Walks a sorted schedule in chunks: it dispatches each event due at or before a chunk's first
 * frame, then renders up to the next due frame, totalFrames or kMaxChunkFrames, whichever is
 * nearest. Each chunk goes from two stack buffers straight to the sink.
 */
#include "job/render_loop.h"

#include <algorithm>

namespace qvn_job {

using qvn_engine::EngineState;
using qvn_engine::kMaxChunkFrames;
using qvn_engine::ParamMask;

namespace {

// A note-on without values gets an empty mask and null values; a lock without values does nothing.
void dispatch(const Event& event, const JobSchedule& schedule, double rate, EngineState& engine) {
    const EventValues* values = event.valuesIndex >= 0
                                    ? &schedule.eventValues[static_cast<size_t>(event.valuesIndex)]
                                    : nullptr;
    switch (event.type) {
        case EventType::NoteOn:
            engine.noteOn(rate, event.pitch, event.velocity, event.slide,
                          schedule.baseParams.data(),
                          values != nullptr ? values->mask : ParamMask{},
                          values != nullptr ? values->values.data() : nullptr);
            break;
        case EventType::NoteOff:
            // The engine starts zero-filled, so ensureInit runs before any use of it, here as
            // before each chunk.
            engine.ensureInit(rate);
            engine.releaseNote(event.pitch);
            break;
        case EventType::Lock:
            if (values != nullptr) engine.applyLock(values->mask, values->values.data());
            break;
    }
}

}  // namespace

bool renderSchedule(const JobSchedule& schedule, int32_t totalFrames, double rate,
                    EngineState& engine, FrameSink& sink) {
    // baseParams never changes during a job, so neither does the master bus.
    const qvn_engine::MasterSettings master = qvn_engine::masterSettings(schedule.baseParams);
    const std::vector<Event>& events = schedule.events;

    // Each voice's resolved controls, kept while its parameter values hold.
    qvn_engine::ControlCache controlCaches[qvn_engine::kVoiceCount] = {};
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
        // due is always past chunkStart, since every event at or before chunkStart was just
        // dispatched, so n is at least 1 and the loop advances. With chunkStart 40, the next event
        // at 50 and totalFrames 1000, n is 10 when kMaxChunkFrames is at least 10.
        const int32_t n = std::min(std::min(due, totalFrames) - chunkStart, kMaxChunkFrames);

        engine.ensureInit(rate);
        engine.renderChunk(master, outL, outR, n, controlCaches);
        if (!sink.write(outL, outR, n)) return false;
        chunkStart += n;
    }
    return true;
}

}  // namespace qvn_job
