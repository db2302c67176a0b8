#pragma once
// The schedule model of a job: its settings, its parameter set and a sorted
// list of events, with the rules that place notes and locks on frames.
// Everything here is built once, before any sound is rendered; job_schedule.h
// reads it from a job object.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/params.h"

namespace qvn_job {

enum class EventType : int32_t {
    NoteOff = 0,  // the end of a note
    NoteOn = 1,   // the start of a note
    Lock = 2,     // a parameter lock
};

// One scheduled action. A note or lock that sets parameter values refers to
// them by `valuesIndex` in the schedule's side table instead of carrying a
// full parameter array, so a plain note costs only this small record.
struct Event {
    int32_t frame;        // frame at which the event is dispatched
    EventType type;       // what the event does
    int32_t pitch;        // note number (NoteOn, NoteOff); 0 for a lock
    int32_t velocity;     // 1..127 for a NoteOn; 0 otherwise
    int32_t slide;        // the note's "slide" for a NoteOn; 0 otherwise
    int32_t valuesIndex;  // index into JobSchedule::eventValues; -1 when no id is set
};
static_assert(std::is_trivially_copyable_v<Event> && std::is_standard_layout_v<Event>);

// The values a note or lock sets: the ids in `mask`, the job's parameter set
// with those ids written over it in `values`.
struct EventValues {
    qvn_engine::ParamMask mask;     // ids the event sets; never empty here
    qvn_engine::ParamArray values;  // baseParams with the event's values over it
};
static_assert(std::is_trivially_copyable_v<EventValues> && std::is_standard_layout_v<EventValues>);

// A job's resolved settings.
struct JobSettings {
    double rate;            // frames per second of the output (not validated)
    double bpm;             // tempo
    double beats;           // length in beats
    bool rawValues;         // parameter values are stored values, not real ones
    std::string outPath;    // path of the WAV file; empty when the job has none
    double secondsPerBeat;  // 60 / bpm, or 60 for a tempo of 1 or less
    int32_t totalFrames;    // frames to render, at least 1
};

// The job's parameter set and its events, sorted by frame, then type.
struct JobSchedule {
    qvn_engine::ParamArray baseParams;     // defaults with the job's "values" over them
    std::vector<Event> events;             // sorted; events past the end stay listed
    std::vector<EventValues> eventValues;  // per-note and per-lock values
};

// Whole double to int32: NaN and values outside the int32 range give
// -2147483648. Callers round first; a fraction is cut towards zero.
int32_t toInt32(double x);

// 60 / bpm when bpm > 1; 60 for any other tempo, NaN included.
double secondsPerBeat(double bpm);

// max(1, ceil(beats * secondsPerBeat * rate)), the product taken left to right.
int32_t totalFrames(double beats, double secondsPerBeat, double rate);

// A position in beats as a frame, never before frame 0.
int32_t frameAt(double beat, const JobSettings& settings);

// Adds `values` to the schedule's side table and returns its index; -1 (and
// nothing added) when it sets no id.
int32_t addEventValues(JobSchedule& schedule, const EventValues& values);

// A note's start and end events. The note starts at `start` beats and ends
// `duration` beats later, but always at least one frame after its start.
void addNote(JobSchedule& schedule, const JobSettings& settings, double start, double duration,
             int32_t pitch, int32_t velocity, int32_t slide, int32_t valuesIndex);

// A lock's event at `beat`.
void addLock(JobSchedule& schedule, const JobSettings& settings, double beat, int32_t valuesIndex);

// Sorts the events by frame, then type; stable, so at one frame all
// note-offs come first, then note-ons, then locks, each in the order added.
void sortEvents(JobSchedule& schedule);

}  // namespace qvn_job
