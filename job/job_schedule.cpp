#include "job/job_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/param_mapping.h"

namespace qvn_job {

using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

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
    return fallback;
}

// Position in beats to a frame, never before frame 0.
int32_t frameAt(double beat, const JobSettings& settings) {
    return std::max(0, toInt32(std::round(beat * settings.secondsPerBeat * settings.rate)));
}

// Side-table entry for the values of one note or lock; -1 when they set no id.
int32_t addEventValues(const Json& object, const JobSchedule& base, bool rawValues,
                       std::vector<EventValues>& table) {
    const Json* values = object.get("values");
    if (values == nullptr) return -1;
    EventValues entry{};
    entry.values = base.baseParams;
    fillParamsFromJson(values, rawValues, entry.values.data(), entry.mask.words);
    if (entry.mask.empty()) return -1;
    table.push_back(entry);
    return static_cast<int32_t>(table.size() - 1);
}

void addNote(const Json& note, const JobSettings& settings, JobSchedule& schedule) {
    const double start = note.num("start", 0.0);
    const double duration = note.num("duration", 0.5);
    const int32_t pitch = toInt32(std::round(note.num("pitch", 60.0)));
    const int32_t slide = toInt32(std::round(note.num("slide", 0.0)));

    // A velocity in (0, 1] is a fraction of full scale; anything else is on
    // the 1..127 scale. Zero and below still play, at velocity 1.
    int32_t velocity = 100;
    if (const Json* vel = member(note, "vel", JsonTag::Number)) {
        const double m = vel->number;
        velocity = (m > 0.0 && m <= 1.0) ? toInt32(std::round(m * 127.0)) : toInt32(std::round(m));
    }
    velocity = std::clamp(velocity, 1, 127);

    Event on{};
    on.frame = frameAt(start, settings);
    on.type = EventType::NoteOn;
    on.pitch = pitch;
    on.velocity = velocity;
    on.slide = slide;
    on.valuesIndex = addEventValues(note, schedule, settings.rawValues, schedule.eventValues);
    schedule.events.push_back(on);

    // A note always ends at least one frame after it starts; at the last
    // representable frame the end saturates instead of wrapping.
    const int32_t earliestEnd = on.frame < INT32_MAX ? on.frame + 1 : INT32_MAX;
    Event off{};
    off.frame =
        std::max(earliestEnd,
                 toInt32(std::round((start + duration) * settings.secondsPerBeat * settings.rate)));
    off.type = EventType::NoteOff;
    off.pitch = pitch;
    off.valuesIndex = -1;
    schedule.events.push_back(off);
}

void addLock(const Json& lock, const JobSettings& settings, JobSchedule& schedule) {
    Event event{};
    event.frame = frameAt(lock.num("beat", 0.0), settings);
    event.type = EventType::Lock;
    event.valuesIndex = addEventValues(lock, schedule, settings.rawValues, schedule.eventValues);
    schedule.events.push_back(event);
}

}  // namespace

int32_t toInt32(double x) {
    if (!(x >= -2147483648.0 && x <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

double secondsPerBeat(double bpm) { return bpm > 1.0 ? 60.0 / bpm : 60.0; }

int32_t totalFrames(double beats, double secondsPerBeat, double rate) {
    return std::max(1, toInt32(std::ceil(beats * secondsPerBeat * rate)));
}

int paramIdFromKey(const std::string& key) {
    if (!key.empty() && key[0] >= '0' && key[0] <= '9') {
        // Leading digits narrowed modulo 2^32: "4294967322" names 26 and an
        // overflowing run (LONG_MAX) reads as -1, which is no id.
        const int32_t n =
            static_cast<int32_t>(static_cast<uint32_t>(std::strtol(key.c_str(), nullptr, 10)));
        return n >= 0 && n < qvn_engine::kParamCount ? n : -1;
    }
    return qvn_engine::findParam(key);
}

void fillParamsFromJson(const Json* values, bool rawValues, float* params, uint32_t* mask) {
    if (values == nullptr || values->tag != JsonTag::Object) return;
    for (const auto& [key, value] : values->members) {
        const int id = paramIdFromKey(key);
        if (id < 0 || value.tag != JsonTag::Number) continue;
        float x = static_cast<float>(value.number);
        if (!rawValues) x = qvn_engine::realToParam(id, x);
        params[id] = x;
        if (mask != nullptr) mask[id >> 5] |= 1u << (id & 31);
    }
}

bool readJobSettings(const Json& job, double rate, double bpm, bool rawValues,
                     JobSettings& settings) {
    settings.rate = job.num("rate", rate);
    settings.bpm = job.num("bpm", bpm);
    settings.beats = job.num("beats", 8.0);
    settings.rawValues = readFlag(job, "raw_values", rawValues);
    const Json* out = member(job, "out", JsonTag::String);
    settings.outPath = out != nullptr ? out->text : std::string();
    settings.secondsPerBeat = secondsPerBeat(settings.bpm);
    settings.totalFrames = totalFrames(settings.beats, settings.secondsPerBeat, settings.rate);
    return !settings.outPath.empty();
}

void buildSchedule(const Json& job, const JobSettings& settings, JobSchedule& schedule) {
    schedule.baseParams = qvn_engine::defaultParams();
    fillParamsFromJson(job.get("values"), settings.rawValues, schedule.baseParams.data(), nullptr);
    schedule.events.clear();
    schedule.eventValues.clear();

    if (const Json* notes = member(job, "notes", JsonTag::Array)) {
        for (const Json& note : notes->items) {
            if (note.tag == JsonTag::Object) addNote(note, settings, schedule);
        }
    }
    if (const Json* locks = member(job, "locks", JsonTag::Array)) {
        for (const Json& lock : locks->items) {
            if (lock.tag == JsonTag::Object) addLock(lock, settings, schedule);
        }
    }

    // Stable: equal frame and type keep insertion order, so at one frame all
    // note-offs come first, then note-ons, then locks, each in file order.
    std::stable_sort(schedule.events.begin(), schedule.events.end(),
                     [](const Event& a, const Event& b) {
                         if (a.frame != b.frame) return a.frame < b.frame;
                         return static_cast<int32_t>(a.type) < static_cast<int32_t>(b.type);
                     });
}

}  // namespace qvn_job
