/*
 * Converts beat positions into frames and records note and lock events, plus a side table of event
 * values, into a JobSchedule. NaN and out-of-range products become INT32_MIN through toInt32 and
 * are then clamped by max; sortEvents runs once all events are added.
 */
#include "job/schedule.h"

#include <algorithm>
#include <cmath>

namespace qvn_job {

int32_t toInt32(double x) {
    // The negated test also catches NaN, for which every comparison is false.
    if (!(x >= -2147483648.0 && x <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

double secondsPerBeat(double bpm) { return bpm > 1.0 ? 60.0 / bpm : 60.0; }

int32_t totalFrames(double beats, double secondsPerBeat, double rate) {
    // 4 beats at 0.5 s per beat and 48000 frames per second give 96000; an overflow or NaN gives
    // 1.
    return std::max(1, toInt32(std::ceil(beats * secondsPerBeat * rate)));
}

int32_t frameAt(double beat, const JobSettings& settings) {
    return std::max(0, toInt32(std::round(beat * settings.secondsPerBeat * settings.rate)));
}

int32_t addEventValues(JobSchedule& schedule, const EventValues& values) {
    if (values.mask.empty()) return -1;
    schedule.eventValues.push_back(values);
    return static_cast<int32_t>(schedule.eventValues.size() - 1);
}

void addNote(JobSchedule& schedule, const JobSettings& settings, double start, double duration,
             int32_t pitch, int32_t velocity, int32_t slide, int32_t valuesIndex) {
    Event on{};
    on.frame = frameAt(start, settings);
    on.type = EventType::NoteOn;
    on.pitch = pitch;
    on.velocity = velocity;
    on.slide = slide;
    on.valuesIndex = valuesIndex;
    schedule.events.push_back(on);

    // At the last representable frame the end saturates instead of wrapping.
    const int32_t earliestEnd = on.frame < INT32_MAX ? on.frame + 1 : INT32_MAX;
    Event off{};
    // An end that overflows to INT32_MIN loses to earliestEnd. Start 1, duration 0 at 0.5 s per
    // beat and 48000 give on at 24000 and off at max(24001, 24000) = 24001.
    off.frame =
        std::max(earliestEnd,
                 toInt32(std::round((start + duration) * settings.secondsPerBeat * settings.rate)));
    off.type = EventType::NoteOff;
    off.pitch = pitch;
    off.valuesIndex = -1;
    schedule.events.push_back(off);
}

void addLock(JobSchedule& schedule, const JobSettings& settings, double beat, int32_t valuesIndex) {
    Event event{};
    event.frame = frameAt(beat, settings);
    event.type = EventType::Lock;
    event.valuesIndex = valuesIndex;
    schedule.events.push_back(event);
}

void sortEvents(JobSchedule& schedule) {
    std::stable_sort(schedule.events.begin(), schedule.events.end(),
                     [](const Event& a, const Event& b) {
                         if (a.frame != b.frame) return a.frame < b.frame;
                         // Type breaks ties, so a note-off is dispatched before a note-on on the
                         // same frame.
                         return static_cast<int32_t>(a.type) < static_cast<int32_t>(b.type);
                     });
}

}  // namespace qvn_job
