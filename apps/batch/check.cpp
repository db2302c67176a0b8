/*
 * Finds probable mistakes in job files without rendering, each as a JSON pointer into the file and
 * a message that says what the reader will do instead. checkTopLevel looks only at a batch's root
 * members; checkJob takes one job, checks its keys and member types, then reads its settings the
 * way the renderer would, with the batch's inherited rate, bpm and raw_values. Those settings
 * drive the timing checks, the range checks of parameter values and the checks of each note and
 * lock. Problems are appended in the order found, and pointerTo escapes each pointer token.
 */
#include "apps/batch/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine_state.h"
#include "engine/param_mapping.h"
#include "engine/params.h"
#include "job/description.h"
#include "job/job_schedule.h"
#include "job/wav_writer.h"
#include "json/nearest_key.h"

namespace qvn_batch {

using qvn_engine::kValues;
using qvn_engine::ValueDesc;
using qvn_engine::ValueKind;
using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

// Members the checker knows at each level; any other member is reported as unknown, with a
// suggestion from the same list.
const std::vector<std::string> kTopKeys = {"jobs", "rate", "bpm", "raw_values"};
const std::vector<std::string> kJobKeys = {"out",        "rate",   "bpm",   "beats",
                                           "raw_values", "values", "notes", "locks"};
const std::vector<std::string> kNoteKeys = {"start", "duration", "pitch", "vel", "slide", "values"};
const std::vector<std::string> kLockKeys = {"beat", "values"};
// A preset's record (name, category, tags, description): the renderer
// ignores it, and a preset file is a job like any other.
const char* const kPresetKey = "preset";

// Six significant digits via %g: 48000 gives "48000", 1234567 gives "1.23457e+06".
std::string num(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// Each kind comes with its article so messages read "not a string"; "a value" covers a tag outside
// the listed ones.
const char* kindOf(const Json& v) {
    switch (v.tag) {
        case JsonTag::Null:
            return "null";
        case JsonTag::Bool:
            return "a boolean";
        case JsonTag::Number:
            return "a number";
        case JsonTag::String:
            return "a string";
        case JsonTag::Array:
            return "an array";
        case JsonTag::Object:
            return "an object";
    }
    return "a value";
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// "unknown key 'x'", with a suggestion when a known key is near enough to be
// the one meant.
std::string unknownKey(const std::string& key, const std::vector<std::string>& known) {
    return "unknown key '" + key + "'" + qvn_json::didYouMean(key, known) + ": ignored";
}

// A number where one is expected; otherwise a problem saying what is used.
bool expectNumber(const Json& object, const std::string& key, const std::string& base,
                  const std::string& fallback, std::vector<Problem>& problems) {
    const Json* v = object.get(key);
    if (v == nullptr) return false;
    if (v->tag == JsonTag::Number) return true;
    problems.push_back({pointerTo(base, key),
                        std::string("expects a number, not ") + kindOf(*v) + ": " + fallback});
    return false;
}

void expectFlag(const Json& object, const std::string& base, std::vector<Problem>& problems) {
    const Json* v = object.get("raw_values");
    // Numbers pass as well as booleans; only other kinds are reported.
    if (v == nullptr || v->tag == JsonTag::Bool || v->tag == JsonTag::Number) return;
    problems.push_back({pointerTo(base, "raw_values"),
                        std::string("expects true or false, not ") + kindOf(*v) + ": ignored"});
}

// " Hz", " ms", ...; "" for a parameter without a unit.
std::string unitText(qvn_engine::ValueUnit unit) {
    const std::string word = qvn_job::unitWord(unit);
    return word.empty() ? word : " " + word;
}

bool sameIgnoringCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char keeps tolower defined for bytes above 127; lengths were
        // compared first, so both strings are walked in step.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool jobWideOnly(int id) {
    using namespace qvn_engine::pid;
    // Five parameters that act only on the whole job, so per-note or per-lock values for them do
    // nothing.
    return id == level || id == pan || id == drive_amt || id == drive_mode || id == drive_mix;
}

// A value the reader will clamp, with the range it is clamped into. Values
// are compared as the single-precision numbers the reader makes of them.
void checkRange(int id, double x, bool raw, const std::string& at, std::vector<Problem>& problems) {
    const ValueDesc& d = kValues[id];
    const bool continuous = d.kind == ValueKind::Continuous;
    const float v = static_cast<float>(x);
    if (raw) {
        // Written as !(inside) so NaN, and values whose float cast overflows to infinity, are
        // caught too.
        if (!(v > -1e20f && v < 1e20f)) {
            problems.push_back(
                {at, "stored value " + num(x) +
                         " is not usable (magnitude 1e20 or more): the default is used"});
            return;
        }
        // Raw continuous values are stored as 0..1; raw stepped values use the parameter's own
        // min..max.
        const float lo = continuous ? 0.0f : d.min;
        const float hi = continuous ? 1.0f : d.max;
        if (v >= lo && v <= hi) return;
        problems.push_back({at, "stored value " + num(x) + " is outside " + num(lo) + ".." +
                                    num(hi) + ": clamped"});
        return;
    }
    float lo = d.min, hi = d.max;
    // For continuous parameters the accepted range widens to whatever the mapping gives at 0 and
    // 1, in case those ends lie outside min..max.
    if (continuous) {
        lo = std::min(lo, qvn_engine::paramToReal(id, 0.0f));
        hi = std::max(hi, qvn_engine::paramToReal(id, 1.0f));
    }
    if (v >= lo && v <= hi) return;
    // The clamped value shown is the round trip through the stored form, i.e. what the reader
    // actually ends up with.
    const float clamped = qvn_engine::paramToReal(id, qvn_engine::realToParam(id, v));
    problems.push_back({at, num(x) + " is outside " + d.key + "'s range " + num(lo) + ".." +
                                num(hi) + unitText(d.unit) + ": clamped to " + num(clamped)});
}

// The id a "values" member's key names, with a problem where the key is no
// parameter (-1) or is read other than as written.
int checkedParamId(const std::string& key, const std::string& here,
                   std::vector<Problem>& problems) {
    static const std::vector<std::string> paramKeys = [] {
        std::vector<std::string> keys;
        for (const ValueDesc& d : kValues) keys.push_back(d.key);
        return keys;
    }();
    const int id = qvn_job::paramIdFromKey(key);
    // A key starting with a digit is taken as a numeric id rather than a name.
    const bool digits = !key.empty() && key[0] >= '0' && key[0] <= '9';
    if (id < 0) {
        if (digits)
            problems.push_back({here, "parameter id '" + key + "' is not one of 0..58: ignored"});
        else
            problems.push_back({here, "unknown parameter '" + key + "' (did you mean '" +
                                          qvn_json::nearestKey(key, paramKeys) + "'?): ignored"});
        return -1;
    }
    // A key that starts with digits but holds other characters, yet still resolves to an id, is
    // reported so the user sees which parameter it became.
    if (digits && key.find_first_not_of("0123456789") != std::string::npos)
        problems.push_back({here, "'" + key + "' is read as parameter id " + std::to_string(id) +
                                      " (" + kValues[id].key + ")"});
    return id;
}

// Why parameter `id`'s `value`, not a number, is ignored: a choice's name
// is told its number.
std::string notANumber(int id, const Json& value) {
    std::string message = std::string("expects a number, not ") + kindOf(value);
    const ValueDesc& d = kValues[id];
    if (value.tag == JsonTag::String) {
        for (int c = 0; c < d.choiceCount; ++c) {
            // Choice names match regardless of case; if several match, the last one sets the
            // message.
            if (sameIgnoringCase(value.text, d.choices[c]))
                message = "a choice is given by its number, not its name: '" + value.text +
                          "' is " + std::to_string(c);
        }
    }
    return message + ": ignored, the value stays as it was";
}

// The members of a "values" object. `owner` is "note" or "lock" for
// per-event values, null for the job's own.
void checkValues(const Json& values, const std::string& at, bool raw, const char* owner,
                 std::vector<Problem>& problems) {
    if (values.tag != JsonTag::Object) {
        problems.push_back({at, std::string("expects an object of parameter values, not ") +
                                    kindOf(values) + ": ignored"});
        return;
    }
    for (const auto& [key, value] : values.members) {
        const std::string here = pointerTo(at, key);
        const int id = checkedParamId(key, here, problems);
        if (id < 0) continue;
        if (value.tag != JsonTag::Number) {
            problems.push_back({here, notANumber(id, value)});
            continue;
        }
        // `owner` is non-null only for notes and locks, where job-wide parameters are reported as
        // having no effect.
        if (owner != nullptr && jobWideOnly(id)) {
            problems.push_back({here, std::string(kValues[id].key) +
                                          " acts on the whole job only: a " + owner +
                                          "'s value has no effect"});
        }
        checkRange(id, value.number, raw, here, problems);
    }
}

// Where a setting the job uses was written: the job's own member, else the
// batch's top level, else the job (the default applies).
std::string settingPointer(const qvn_job::JobFile& file, const Json& job, const std::string& base,
                           const char* key) {
    const Json* own = job.get(key);
    // The job's own member counts only when it is a number; otherwise the inherited or default
    // value applies.
    if (own != nullptr && own->tag == JsonTag::Number) return pointerTo(base, key);
    // A batch job can take the setting from the root, which is tested by presence only; a
    // single-job file's root is the job itself.
    if (&job != &file.root && file.root.get(key) != nullptr) return pointerTo("", key);
    return base;
}

// Whether a note or lock (`what`) is an object, naming each member it has
// that is not among `known`; a problem saying what it is instead otherwise.
bool checkEventMembers(const Json& event, const std::string& at, const char* what,
                       const std::vector<std::string>& known, std::vector<Problem>& problems) {
    if (event.tag != JsonTag::Object) {
        problems.push_back({at, std::string("a ") + what + " must be an object, not " +
                                    kindOf(event) + ": ignored"});
        return false;
    }
    for (const auto& [key, value] : event.members) {
        if (!contains(known, key)) problems.push_back({pointerTo(at, key), unknownKey(key, known)});
    }
    return true;
}

// A problem when `beat` falls on or after the job's last frame, so that the
// event never `sounds` or `applies` (`effect`); `where` opens the message.
void checkBeforeEnd(double beat, const std::string& at, const char* where, const char* effect,
                    const qvn_job::JobSettings& s, std::vector<Problem>& problems) {
    // Events up to the last frame are fine; one at or past totalFrames is reported.
    if (qvn_job::frameAt(beat, s) < s.totalFrames) return;
    problems.push_back({at, where + num(beat) + ", at or after the job's end (" + num(s.beats) +
                                " beats): it never " + effect});
}

void checkNote(const Json& note, const std::string& at, const qvn_job::JobSettings& s,
               std::vector<Problem>& problems) {
    if (!checkEventMembers(note, at, "note", kNoteKeys, problems)) return;
    // The fallbacks line up with `keys` by position, so the two arrays must stay in the same
    // order.
    const char* fallback[] = {"0 is used", "0.5 is used", "60 is used", "100 is used", "0 is used"};
    const char* keys[] = {"start", "duration", "pitch", "vel", "slide"};
    for (int k = 0; k < 5; ++k) expectNumber(note, keys[k], at, fallback[k], problems);

    checkBeforeEnd(note.num("start", 0.0), pointerTo(at, "start"), "starts at beat ", "sounds", s,
                   problems);
    const double duration = note.num("duration", 0.5);
    // Written as !(duration > 0) so NaN is reported along with zero and negatives.
    if (!(duration > 0.0))
        problems.push_back(
            {pointerTo(at, "duration"),
             "duration " + num(duration) + " is zero or less: the note lasts one frame"});
    if (const Json* pitch = note.get("pitch"); pitch != nullptr && pitch->tag == JsonTag::Number) {
        // The engine plays any whole note number, but outside the MIDI range
        // a note lies far below or above hearing (200 would be 838 kHz).
        const double p = std::round(pitch->number);
        // Pitch is rounded first: 127.4 passes as 127, while 127.5 rounds to 128 and is reported.
        if (!(p >= 0.0 && p <= 127.0))
            problems.push_back({pointerTo(at, "pitch"), "note number " + num(pitch->number) +
                                                            " is outside 0..127: no instrument "
                                                            "plays it"});
    }
    if (const Json* vel = note.get("vel"); vel != nullptr && vel->tag == JsonTag::Number) {
        const double m = vel->number;
        // Values in (0, 1] are read as fractions: 0.5 gives round(63.5) = 64 of 127, and 1.0 gives
        // 127.
        if (m > 0.0 && m <= 1.0) {
            problems.push_back({pointerTo(at, "vel"),
                                "velocity " + num(m) + " is read as a fraction of full scale: " +
                                    std::to_string(qvn_job::toInt32(std::round(m * 127.0))) +
                                    " of 127"});
        } else if (!(std::round(m) >= 1.0 && std::round(m) <= 127.0)) {
            problems.push_back(
                {pointerTo(at, "vel"), "velocity " + num(m) + " is outside 1..127: clamped"});
        }
    }
    if (const Json* values = note.get("values"))
        checkValues(*values, pointerTo(at, "values"), s.rawValues, "note", problems);
}

void checkLock(const Json& lock, const std::string& at, const qvn_job::JobSettings& s,
               std::vector<Problem>& problems) {
    if (!checkEventMembers(lock, at, "lock", kLockKeys, problems)) return;
    expectNumber(lock, "beat", at, "0 is used", problems);
    checkBeforeEnd(lock.num("beat", 0.0), pointerTo(at, "beat"), "at beat ", "applies", s,
                   problems);
    if (const Json* values = lock.get("values"))
        checkValues(*values, pointerTo(at, "values"), s.rawValues, "lock", problems);
    else
        problems.push_back({at, "the lock has no 'values': it changes nothing"});
}

bool isBatch(const qvn_job::JobFile& file) {
    const Json* jobs = file.root.get("jobs");
    // Only a "jobs" array makes a batch; a "jobs" of another kind leaves the file a single job,
    // which checkJobKeys reports.
    return jobs != nullptr && jobs->tag == JsonTag::Array;
}

}  // namespace

// Builds a JSON pointer token with the standard escapes, "~" as "~0" and "/" as "~1", one
// character at a time so nothing is escaped twice: pointerTo("/jobs/0", "a/b") gives
// "/jobs/0/a~1b".
std::string pointerTo(const std::string& base, const std::string& token) {
    std::string out = base + "/";
    for (char c : token) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

void checkTopLevel(const qvn_job::JobFile& file, std::vector<Problem>& problems) {
    // A single-job file's root is its job, which checkJob examines instead.
    if (!isBatch(file)) return;
    const Json& root = file.root;
    for (const auto& [key, value] : root.members) {
        if (contains(kTopKeys, key)) continue;
        // Job members such as "out" or "beats" at a batch's top level are told apart from plain
        // unknown keys, since only rate, bpm and raw_values reach the jobs.
        if (contains(kJobKeys, key))
            problems.push_back(
                {pointerTo("", key), "'" + key +
                                         "' at the top level of a batch reaches no job: only "
                                         "rate, bpm and raw_values are handed down"});
        else
            problems.push_back({pointerTo("", key), unknownKey(key, kTopKeys)});
    }
    expectNumber(root, "rate", "", "48000 is used", problems);
    expectNumber(root, "bpm", "", "120 is used", problems);
    expectFlag(root, "", problems);
}

namespace {

// Members of the job object that no job reads.
void checkJobKeys(const Json& job, bool batch, const std::string& base,
                  std::vector<Problem>& problems) {
    for (const auto& [key, value] : job.members) {
        if (contains(kJobKeys, key) || key == kPresetKey) continue;
        // A non-array "jobs" can only reach this job check in a single-job file, whose root is the
        // job, so it points at /jobs.
        if (!batch && key == "jobs")
            problems.push_back({"/jobs", std::string("expects an array of jobs, not ") +
                                             kindOf(value) + ": the file is read as one job"});
        else
            problems.push_back({pointerTo(base, key), unknownKey(key, kJobKeys)});
    }
}

// "out": present, a file name, and one the programs accept.
void checkOut(const Json& job, const std::string& base, std::vector<Problem>& problems) {
    // Reports, in order of precedence, a missing "out", a non-string or empty one, or a name
    // holding a NUL character, which processJob would refuse.
    const Json* out = job.get("out");
    if (out == nullptr)
        problems.push_back({base, "no 'out': the job cannot be rendered"});
    else if (out->tag != JsonTag::String || out->text.empty())
        problems.push_back({pointerTo(base, "out"),
                            std::string("expects a file name, not ") +
                                (out->tag == JsonTag::String ? "an empty string" : kindOf(*out)) +
                                ": the job cannot be rendered"});
    else if (out->text.find('\0') != std::string::npos)
        problems.push_back(
            {pointerTo(base, "out"), "the file name holds a NUL character: refused"});
}

// The rate, bpm and length the renderer will use, as read into `s`.
void checkTiming(const qvn_job::JobFile& file, const Json& job, const std::string& base,
                 const qvn_job::JobSettings& s, std::vector<Problem>& problems) {
    // effectiveRate returns a different rate when the engine cannot run at the one given, so any
    // difference means playback at the wrong speed.
    if (qvn_engine::effectiveRate(s.rate) != s.rate)
        problems.push_back({settingPointer(file, job, base, "rate"),
                            "rate " + num(s.rate) +
                                " is outside the engine's range (above 1000, below 384000): the "
                                "engine runs at 44100 Hz while the file says " +
                                num(s.rate) + ", so the sound plays at the wrong speed"});
    // Written as !(bpm > 1) so NaN is reported too.
    if (!(s.bpm > 1.0))
        problems.push_back({settingPointer(file, job, base, "bpm"),
                            "bpm " + num(s.bpm) + " is 1 or less: a beat lasts 60 seconds"});
    // The length points at what makes it wrong: beats of zero or less, else
    // a rate of zero or less, else the beats.
    const double length = s.beats * s.secondsPerBeat * s.rate;
    const std::string beatsAt = job.get("beats") != nullptr ? pointerTo(base, "beats") : base;
    // A length that is not positive (NaN included) or whose ceiling passes 2147483647 collapses to
    // a single frame.
    if (!(length > 0.0) || std::ceil(length) > 2147483647.0) {
        // Blame goes to the rate only when the beats are positive and the rate is not; otherwise
        // the beats are blamed.
        const bool rateWrong = s.beats > 0.0 && !(s.rate > 0.0);
        problems.push_back({rateWrong ? settingPointer(file, job, base, "rate") : beatsAt,
                            "the length (" + num(s.beats) + " beats at bpm " + num(s.bpm) +
                                " and rate " + num(s.rate) + ", " + num(length) +
                                " frames) renders a single frame"});
    } else if (s.totalFrames > qvn_job::kMaxWavFrames) {
        problems.push_back({beatsAt, "the job is too long: " + std::to_string(s.totalFrames) +
                                         " frames, more than the " +
                                         std::to_string(qvn_job::kMaxWavFrames) +
                                         " a WAV file can describe"});
    }
}

// Each entry of "notes" and "locks".
void checkEvents(const Json& job, const std::string& base, const qvn_job::JobSettings& s,
                 std::vector<Problem>& problems) {
    const char* lists[] = {"notes", "locks"};
    for (const char* list : lists) {
        const Json* items = job.get(list);
        if (items == nullptr) continue;
        const std::string at = pointerTo(base, list);
        if (items->tag != JsonTag::Array) {
            problems.push_back(
                {at, std::string("expects an array, not ") + kindOf(*items) + ": ignored"});
            continue;
        }
        for (size_t i = 0; i < items->items.size(); ++i) {
            const std::string here = pointerTo(at, std::to_string(i));
            // The two list names differ in their first letter, which picks the note or the lock
            // check.
            if (list[0] == 'n')
                checkNote(items->items[i], here, s, problems);
            else
                checkLock(items->items[i], here, s, problems);
        }
    }
}

}  // namespace

void checkJob(const qvn_job::JobFile& file, size_t index, std::vector<Problem>& problems) {
    const bool batch = isBatch(file);
    // Pointers start at /jobs/INDEX in a batch and at the root in a single-job file.
    const std::string base = batch ? "/jobs/" + std::to_string(index) : std::string();
    const Json& job = *file.jobs[index];
    // A non-object job gets this one problem and no further checks, since nothing else can be read
    // from it.
    if (job.tag != JsonTag::Object) {
        problems.push_back({base, std::string("a job must be an object, not ") + kindOf(job) +
                                      ": it has no 'out'"});
        return;
    }
    checkJobKeys(job, batch, base, problems);
    // The fallback text differs because a batch job falls back to the batch's value, not the
    // built-in default.
    expectNumber(job, "rate", base, batch ? "the batch's rate is used" : "48000 is used", problems);
    expectNumber(job, "bpm", base, batch ? "the batch's bpm is used" : "120 is used", problems);
    expectNumber(job, "beats", base, "8 is used", problems);
    expectFlag(job, base, problems);

    const qvn_job::Inherited& top = file.inherited;
    qvn_job::JobSettings s;
    // The settings come from the same reader the renderer uses, with the batch's inherited values,
    // so the timing and range checks below see what rendering would.
    qvn_job::readJobSettings(job, top.rate, top.bpm, top.rawValues, s);
    checkOut(job, base, problems);
    checkTiming(file, job, base, s, problems);
    if (const Json* values = job.get("values"))
        checkValues(*values, pointerTo(base, "values"), s.rawValues, nullptr, problems);
    checkEvents(job, base, s, problems);
}

}  // namespace qvn_batch
