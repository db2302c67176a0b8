/*
 * Turns one job's JSON object into its settings and a sorted event schedule. readJobSettings takes
 * rate, bpm and raw_values from the job, falling back to the values passed in, and derives seconds
 * per beat and the total frame count. buildSchedule starts from the engine defaults overlaid with
 * the job's "values", then reads the notes and then the locks. Each note or lock may carry its own
 * values, stored in a side table as a copy of the base params with its own ids over them.
 * Parameter keys may be names or numeric ids, and values are converted from real units unless
 * raw_values is set.
 */
#include "job/job_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/param_mapping.h"

namespace qvn_job {

using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

// This returns the member only when it has the wanted tag, and null otherwise.
const Json* member(const Json& object, const char* key, JsonTag tag) {
    const Json* value = object.get(key);
    return value != nullptr && value->tag == tag ? value : nullptr;
}

// "raw_values" as a boolean, or as a number that is true unless 0.
bool readFlag(const Json& object, const char* key, bool fallback) {
    const Json* value = object.get(key);
    if (value == nullptr) return fallback;
    if (value->tag == JsonTag::Bool) return value->boolean;
    if (value->tag == JsonTag::Number) return value->number != 0.0;
    // A value that is neither a boolean nor a number keeps the fallback.
    return fallback;
}

// Side-table entry for the values of one note or lock; -1 when they set no id.
int32_t readEventValues(const Json& object, JobSchedule& schedule, bool rawValues) {
    const Json* values = object.get("values");
    // A note or lock without "values" shares the job's base params.
    if (values == nullptr) return -1;
    EventValues entry{};
    // This copy is why baseParams must be filled before any note or lock is read; the mask records
    // only the ids the event sets itself.
    entry.values = schedule.baseParams;
    fillParamsFromJson(values, rawValues, entry.values.data(), &entry.mask);
    return addEventValues(schedule, entry);
}

void readNote(const Json& note, const JobSettings& settings, JobSchedule& schedule) {
    const double start = note.num("start", 0.0);
    const double duration = note.num("duration", 0.5);
    const int32_t pitch = toInt32(std::round(note.num("pitch", 60.0)));
    const int32_t slide = toInt32(std::round(note.num("slide", 0.0)));

    // A velocity in (0, 1] is a fraction of full scale; anything else is on
    // the 1..127 scale. Zero and below still play, at velocity 1.
    int32_t velocity = 100;
    if (const Json* vel = member(note, "vel", JsonTag::Number)) {
        const double m = vel->number;
        // For example, 0.5 becomes round(63.5) = 64, 1.0 becomes 127, and 1.5 is on the full scale
        // and becomes 2. The clamp then lifts 0 to 1 and caps 200 at 127.
        velocity = (m > 0.0 && m <= 1.0) ? toInt32(std::round(m * 127.0)) : toInt32(std::round(m));
    }
    velocity = std::clamp(velocity, 1, 127);

    const int32_t valuesIndex = readEventValues(note, schedule, settings.rawValues);
    addNote(schedule, settings, start, duration, pitch, velocity, slide, valuesIndex);
}

void readLock(const Json& lock, const JobSettings& settings, JobSchedule& schedule) {
    const double beat = lock.num("beat", 0.0);
    addLock(schedule, settings, beat, readEventValues(lock, schedule, settings.rawValues));
}

}  // namespace

int paramIdFromKey(const std::string& key) {
    // strtol stops at the first non-digit, so the key "12abc" names id 12. Keys that do not start
    // with a digit are looked up by name.
    if (!key.empty() && key[0] >= '0' && key[0] <= '9') {
        // Leading digits narrowed modulo 2^32: "4294967322" names 26 and an
        // overflowing run (LONG_MAX) reads as -1, which is no id.
        const int32_t n =
            static_cast<int32_t>(static_cast<uint32_t>(std::strtol(key.c_str(), nullptr, 10)));
        // A negative number or one at or past kParamCount is no id.
        return n >= 0 && n < qvn_engine::kParamCount ? n : -1;
    }
    return qvn_engine::findParam(key);
}

void fillParamsFromJson(const Json* values, bool rawValues, float* params,
                        qvn_engine::ParamMask* mask) {
    if (values == nullptr || values->tag != JsonTag::Object) return;
    for (const auto& [key, value] : values->members) {
        const int id = paramIdFromKey(key);
        // Unknown keys and non-number values are skipped without notice.
        if (id < 0 || value.tag != JsonTag::Number) continue;
        float x = static_cast<float>(value.number);
        // The value is narrowed to float first and then mapped from real units to the stored
        // scale.
        if (!rawValues) x = qvn_engine::realToParam(id, x);
        params[id] = x;
        if (mask != nullptr) mask->add(id);
    }
}

bool readJobSettings(const Json& job, double rate, double bpm, bool rawValues,
                     JobSettings& settings) {
    // The job's own setting wins over the inherited one, and beats defaults to 8.
    settings.rate = job.num("rate", rate);
    settings.bpm = job.num("bpm", bpm);
    settings.beats = job.num("beats", 8.0);
    settings.rawValues = readFlag(job, "raw_values", rawValues);
    const Json* out = member(job, "out", JsonTag::String);
    settings.outPath = out != nullptr ? out->text : std::string();
    settings.secondsPerBeat = secondsPerBeat(settings.bpm);
    settings.totalFrames = totalFrames(settings.beats, settings.secondsPerBeat, settings.rate);
    // The settings are filled even when this returns false, which happens when "out" is missing,
    // is not a string, or is empty.
    return !settings.outPath.empty();
}

void buildSchedule(const Json& job, const JobSettings& settings, JobSchedule& schedule) {
    schedule.baseParams = qvn_engine::defaultParams();
    // No mask is kept for the job's values, because they are the base that every event copies.
    fillParamsFromJson(job.get("values"), settings.rawValues, schedule.baseParams.data(), nullptr);
    schedule.events.clear();
    schedule.eventValues.clear();

    if (const Json* notes = member(job, "notes", JsonTag::Array)) {
        for (const Json& note : notes->items) {
            // Items in these arrays that are not objects are ignored.
            if (note.tag == JsonTag::Object) readNote(note, settings, schedule);
        }
    }
    if (const Json* locks = member(job, "locks", JsonTag::Array)) {
        for (const Json& lock : locks->items) {
            if (lock.tag == JsonTag::Object) readLock(lock, settings, schedule);
        }
    }

    // All notes are appended before the locks, and sortEvents then puts the events in their play
    // order.
    sortEvents(schedule);
}

}  // namespace qvn_job
