/*
 * Reads a recipe's JSON into a Recipe. Small readers each check one part and throw RecipeError
 * with a dotted path on the first problem, and parseRecipe turns that into the message.
 * readRecipe's order matters: rate comes before note or pattern, whose length checks use it.
 * Presets come before base and sample, so the spread is known, and base comes before sample, so
 * baseMask is known. folderRecipeText rewrites the text with presets resolved, and sameItems
 * compares two recipes with "size" left out.
 */
#include "dataset/recipe.h"

#include <cmath>
#include <set>

#include "engine/param_mapping.h"
#include "job/job_schedule.h"
#include "job/wav_writer.h"
#include "json/json_text.h"
#include "json/nearest_key.h"
#include "json/syntax_error.h"

namespace qvn_job {

using qvn_engine::kParamCount;
using qvn_engine::kValues;
using qvn_engine::ValueKind;
using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

// Thrown with "PATH: reason" and caught at the top, so each check is one line.
struct RecipeError {
    // The whole message, path and reason together, as parseRecipe reports it.
    std::string message;
};

// Never returns, so each reader may go on as if the check above it passed.
[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw RecipeError{path + ": " + reason};
}

// Also requires an object. An unknown key is reported under its own path, a bare key at top level,
// with the nearest allowed key suggested.
void onlyKeys(const Json& object, const std::string& path, std::set<std::string> allowed) {
    if (object.tag != JsonTag::Object) fail(path, "must be an object");
    for (const auto& [key, value] : object.members) {
        if (allowed.count(key) == 0)
            fail(path.empty() ? key : path + "." + key,
                 "unknown key" + qvn_json::didYouMean(key, {allowed.begin(), allowed.end()}));
    }
}

// At top level the path is empty, so the key stands alone rather than with a leading dot.
std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

double number(const Json& v, const std::string& path) {
    // Infinite and NaN numbers are refused along with every non-number.
    if (v.tag != JsonTag::Number || !std::isfinite(v.number)) fail(path, "must be a number");
    return v.number;
}

double numberIn(const Json& v, const std::string& path, double lo, double hi) {
    const double x = number(v, path);
    // Both bounds are inclusive: with 0..127, both 0 and 127 pass.
    if (!(x >= lo && x <= hi))
        fail(path, "must lie in " + qvn_json::doubleText(lo) + ".." + qvn_json::doubleText(hi));
    return x;
}

int64_t whole(const Json& v, const std::string& path, double lo, double hi) {
    const double x = numberIn(v, path, lo, hi);
    // 2.5 fails and 3.0 passes; the cast is within range because x is already bounded by lo..hi.
    if (x != std::floor(x)) fail(path, "must be a whole number");
    return static_cast<int64_t>(x);
}

// A number, a list of numbers, or {"range": [lo, hi]}: whole numbers in lo..hi.
std::vector<int32_t> wholeSet(const Json& v, const std::string& path, int lo, int hi) {
    std::vector<int32_t> out;
    if (v.tag == JsonTag::Number) {
        out.push_back(static_cast<int32_t>(whole(v, path, lo, hi)));
    } else if (v.tag == JsonTag::Array) {
        if (v.items.empty()) fail(path, "must not be empty");
        for (size_t i = 0; i < v.items.size(); ++i)
            out.push_back(static_cast<int32_t>(
                whole(v.items[i], path + "[" + std::to_string(i) + "]", lo, hi)));
    } else if (v.tag == JsonTag::Object) {
        onlyKeys(v, path, {"range"});
        const Json* r = v.get("range");
        const std::string rp = path + ".range";
        if (r == nullptr || r->tag != JsonTag::Array || r->items.size() != 2)
            fail(rp, "must be two whole numbers [lo, hi]");
        const int64_t a = whole(r->items[0], rp + "[0]", lo, hi);
        const int64_t b = whole(r->items[1], rp + "[1]", lo, hi);
        if (a > b) fail(rp, "lo must not exceed hi");
        for (int64_t x = a; x <= b; ++x) out.push_back(static_cast<int32_t>(x));
    } else {
        fail(path, "must be a number, a list or {\"range\": [lo, hi]}");
    }
    return out;
}

// For an unknown key, every parameter key is gathered so the closest can be suggested.
int paramId(const std::string& key, const std::string& path) {
    const int id = qvn_engine::findParam(key);
    if (id < 0) {
        std::vector<std::string> keys;
        for (const auto& v : kValues) keys.push_back(v.key);
        fail(path, "no parameter has this key" + qvn_json::didYouMean(key, keys) +
                       " (qvn-render --values-json lists them)");
    }
    return id;
}

// A real value for a parameter, checked against its range, as a stored value.
float storedFromReal(int id, const Json& v, const std::string& path) {
    const qvn_engine::ValueDesc& d = kValues[id];
    // min and max are ordered with fmin and fmax, so a parameter whose min exceeds its max still
    // gets a valid interval.
    const double x = numberIn(v, path, std::fmin(d.min, d.max), std::fmax(d.min, d.max));
    // Any non-continuous kind takes whole real values only.
    if (d.kind != ValueKind::Continuous && x != std::floor(x)) fail(path, "must be a whole number");
    return qvn_engine::realToParam(id, static_cast<float>(x));
}

// Stored range of a parameter: 0..1 for continuous ones, min..max otherwise.
void storedRange(int id, float& lo, float& hi) {
    const qvn_engine::ValueDesc& d = kValues[id];
    if (d.kind == ValueKind::Continuous) {
        lo = 0.0f;
        hi = 1.0f;
    } else {
        lo = d.min;
        hi = d.max;
    }
}

// One test of a "when": a value, a list of values, or {"above"|"below": x}.
ValueCondition readCondition(int id, const Json& test, const std::string& path) {
    const qvn_engine::ValueDesc& d = kValues[id];
    ValueCondition c;
    c.id = id;
    auto value = [&](const Json& v, const std::string& p) {
        if (v.tag == JsonTag::String) {
            for (int i = 0; i < d.choiceCount; ++i)
                if (v.text == d.choices[i]) return static_cast<float>(i);
            std::string names;
            for (int i = 0; i < d.choiceCount; ++i)
                names += std::string(i ? ", " : "") + d.choices[i];
            fail(p, d.choiceCount == 0
                        ? std::string("takes numbers: ") + d.key + " has no choices"
                        : "is no choice of " + std::string(d.key) + " (" + names + ")");
        }
        return qvn_engine::paramToReal(id, storedFromReal(id, v, p));
    };
    if (test.tag == JsonTag::Object) {
        // The size check comes first, so {"above": 1, "below": 2} fails even though both keys are
        // allowed.
        if (test.members.size() != 1) fail(path, "takes one of \"above\", \"below\"");
        onlyKeys(test, path, {"above", "below"});
        const bool above = test.get("above") != nullptr;
        c.kind = above ? ValueCondition::Kind::Above : ValueCondition::Kind::Below;
        // The limit is taken as any finite number and is not checked against the parameter's
        // range.
        c.limit = static_cast<float>(
            number(*test.get(above ? "above" : "below"), path + (above ? ".above" : ".below")));
    } else if (test.tag == JsonTag::Array) {
        if (test.items.empty()) fail(path, "must not be empty");
        for (size_t i = 0; i < test.items.size(); ++i)
            c.values.push_back(value(test.items[i], path + "[" + std::to_string(i) + "]"));
    } else {
        c.values.push_back(value(test, path));
    }
    return c;
}

// Each member of the object becomes one test, keyed by parameter.
std::vector<ValueCondition> readWhen(const Json& when, const std::string& path) {
    if (when.tag != JsonTag::Object || when.members.empty())
        fail(path, "must be an object of tests, {\"osc1_type\": \"FM\"} say");
    std::vector<ValueCondition> tests;
    for (const auto& [key, test] : when.members)
        tests.push_back(readCondition(paramId(key, join(path, key)), test, join(path, key)));
    return tests;
}

// "stored" or "real": [lo, hi], as stored bounds within lo..hi.
void readBounds(int id, const Json& range, const std::string& p, bool real, float lo, float hi,
                ParamRule& r) {
    if (range.tag != JsonTag::Array || range.items.size() != 2) fail(p, "must be [lo, hi]");
    r.kind = ParamRule::Kind::Uniform;
    if (real) {
        r.lo = storedFromReal(id, range.items[0], p + "[0]");
        r.hi = storedFromReal(id, range.items[1], p + "[1]");
    } else {
        // Stored bounds must lie within storedRange: 0..1 for continuous parameters, min..max
        // otherwise.
        r.lo = static_cast<float>(numberIn(range.items[0], p + "[0]", lo, hi));
        r.hi = static_cast<float>(numberIn(range.items[1], p + "[1]", lo, hi));
    }
    // Equal bounds are allowed and give a single value.
    if (r.lo > r.hi) fail(p, "lo must not exceed hi");
}

// "choices" with their "weights" (1 each when absent).
void readChoices(int id, const Json& rule, const std::string& path, ParamRule& r) {
    const Json* choices = rule.get("choices");
    const std::string p = path + ".choices";
    // Only reached when readRule found "choices", so the pointer is not null.
    if (choices->tag != JsonTag::Array || choices->items.empty())
        fail(p, "must be a non-empty list");
    r.kind = ParamRule::Kind::Choices;
    for (size_t i = 0; i < choices->items.size(); ++i)
        r.choices.push_back(
            storedFromReal(id, choices->items[i], p + "[" + std::to_string(i) + "]"));
    const Json* weights = rule.get("weights");
    if (weights == nullptr) {
        // Without weights, every choice is equally likely.
        r.weights.assign(r.choices.size(), 1.0);
        return;
    }
    const std::string wp = path + ".weights";
    if (weights->tag != JsonTag::Array || weights->items.size() != r.choices.size())
        fail(wp, "must list one weight per choice");
    for (size_t i = 0; i < weights->items.size(); ++i) {
        const double w = number(weights->items[i], wp + "[" + std::to_string(i) + "]");
        // The negated test refuses zero and negative weights.
        if (!(w > 0.0)) fail(wp + "[" + std::to_string(i) + "]", "must be above 0");
        r.weights.push_back(w);
    }
}

// {"spread": s}: around the item's preset, for continuous parameters.
void readAround(int id, const Json& spread, const std::string& path, const Recipe& recipe,
                ParamRule& r) {
    if (recipe.presets.empty()) fail(path, "needs \"presets\" to move around");
    if (kValues[id].kind != ValueKind::Continuous)
        fail(path, std::string("moves continuous parameters only; ") + kValues[id].key +
                       " takes whole values (give {} or \"choices\")");
    r.kind = ParamRule::Kind::Around;
    // The spread must lie within 0..1.
    r.spread = static_cast<float>(numberIn(spread, path, 0.0, 1.0));
}

ParamRule readRule(int id, const Json& ruleWithWhen, const std::string& path,
                   const Recipe& recipe) {
    ParamRule r;
    if (ruleWithWhen.tag != JsonTag::Object)
        fail(path, "must be an object ({} samples the stored range)");
    // Works on a copy so "when" can be removed without touching the parsed tree; "when" may sit
    // beside any other rule.
    Json rule = ruleWithWhen;
    if (const Json* when = ruleWithWhen.get("when")) {
        r.when = readWhen(*when, path + ".when");
        rule.members.erase("when");
    }
    // Once "when" is removed, at most one key may remain, except the pair "choices" and "weights".
    if (rule.members.size() > 1 &&
        !(rule.members.size() == 2 && rule.get("choices") && rule.get("weights")))
        fail(path, std::string("takes one of \"stored\", \"real\", \"choices\" (with "
                               "\"weights\"), \"fixed\"") +
                       (recipe.presets.empty() ? "" : ", \"spread\""));
    onlyKeys(rule, path, {"stored", "real", "choices", "weights", "fixed", "spread", "when"});
    float lo, hi;
    storedRange(id, lo, hi);
    const bool continuous = kValues[id].kind == ValueKind::Continuous;
    // An empty rule moves a continuous parameter around the item's preset when presets exist, and
    // otherwise samples the full stored range uniformly.
    if (rule.members.empty() && continuous && !recipe.presets.empty()) {
        r.kind = ParamRule::Kind::Around;
        r.spread = static_cast<float>(recipe.spread);
    } else if (rule.members.empty()) {
        r.kind = ParamRule::Kind::Uniform;
        r.lo = lo;
        r.hi = hi;
    } else if (const Json* range = rule.get("stored")) {
        readBounds(id, *range, path + ".stored", false, lo, hi, r);
    } else if (const Json* range = rule.get("real")) {
        readBounds(id, *range, path + ".real", true, lo, hi, r);
    } else if (const Json* fixed = rule.get("fixed")) {
        r.kind = ParamRule::Kind::Fixed;
        r.fixed = storedFromReal(id, *fixed, path + ".fixed");
    } else if (const Json* spread = rule.get("spread")) {
        readAround(id, *spread, path + ".spread", recipe, r);
    } else if (rule.get("choices") != nullptr) {
        readChoices(id, rule, path, r);
    } else {
        // onlyKeys has passed, so the only key left here is a "weights" without "choices".
        fail(path + ".weights", "needs \"choices\"");
    }
    // A discrete parameter sampled over a range needs a whole number in it.
    if (r.kind == ParamRule::Kind::Uniform && !continuous && std::ceil(r.lo) > std::floor(r.hi))
        fail(path, "holds no whole value");
    return r;
}

// Real values are turned into stored values at their parameter ids; the mask, when given, records
// which ids were set.
void readValues(const Json& values, const std::string& path, float* stored,
                qvn_engine::ParamMask* mask) {
    if (values.tag != JsonTag::Object) fail(path, "must be an object");
    for (const auto& [key, value] : values.members) {
        const std::string p = join(path, key);
        const int id = paramId(key, p);
        stored[id] = storedFromReal(id, value, p);
        if (mask != nullptr) mask->add(id);
    }
}

void readNote(const Json& note, Recipe& r) {
    onlyKeys(note, "note", {"pitch", "velocity", "seconds", "tail", "grid"});
    const Json* pitch = note.get("pitch");
    const Json* velocity = note.get("velocity");
    r.pitches =
        pitch != nullptr ? wholeSet(*pitch, "note.pitch", 0, 127) : std::vector<int32_t>{60};
    r.velocities = velocity != nullptr ? wholeSet(*velocity, "note.velocity", 1, 127)
                                       : std::vector<int32_t>{100};
    if (const Json* s = note.get("seconds")) r.seconds = numberIn(*s, "note.seconds", 0.0, 3600.0);
    // 0 passes numberIn but is refused here, since a note needs some length.
    if (!(r.seconds > 0.0)) fail("note.seconds", "must be above 0");
    if (const Json* t = note.get("tail")) r.tail = numberIn(*t, "note.tail", 0.0, 3600.0);
    if (const Json* g = note.get("grid")) {
        if (g->tag != JsonTag::Bool) fail("note.grid", "must be true or false");
        r.grid = g->boolean;
    }
}

void readPattern(const Json& pattern, Recipe& r) {
    onlyKeys(pattern, "pattern", {"bpm", "beats", "notes"});
    r.pattern = true;
    if (const Json* b = pattern.get("bpm")) r.bpm = numberIn(*b, "pattern.bpm", 1.0, 1000.0);
    if (const Json* b = pattern.get("beats")) r.beats = numberIn(*b, "pattern.beats", 0.0, 1e6);
    // Uses the rate read before this: 16 beats at 120 bpm and 48000 Hz give 16 × 0.5 × 48000 =
    // 384000 frames, which must stay under the WAV limit.
    if (!(r.beats * 60.0 / r.bpm * r.rate < kMaxWavFrames))
        fail("pattern.beats", "makes items longer than a WAV file can describe");
    const Json* notes = pattern.get("notes");
    if (notes == nullptr || notes->tag != JsonTag::Array || notes->items.empty())
        fail("pattern.notes", "must be a non-empty list of notes");
    for (size_t i = 0; i < notes->items.size(); ++i) {
        const std::string p = "pattern.notes[" + std::to_string(i) + "]";
        const Json& n = notes->items[i];
        onlyKeys(n, p, {"start", "duration", "pitch", "vel", "slide", "values"});
        // Value-initialised, so the values the note does not set stay zero and its mask stays
        // empty.
        PatternNote note{};
        note.start = n.get("start") ? numberIn(*n.get("start"), p + ".start", 0.0, 1e6) : 0.0;
        note.duration =
            n.get("duration") ? numberIn(*n.get("duration"), p + ".duration", 0.0, 1e6) : 0.5;
        note.pitch = n.get("pitch")
                         ? static_cast<int32_t>(whole(*n.get("pitch"), p + ".pitch", 0, 127))
                         : 60;
        note.velocity =
            n.get("vel") ? static_cast<int32_t>(whole(*n.get("vel"), p + ".vel", 1, 127)) : 100;
        note.slide =
            n.get("slide") ? static_cast<int32_t>(whole(*n.get("slide"), p + ".slide", 0, 1)) : 0;
        if (const Json* v = n.get("values"))
            readValues(*v, p + ".values", note.values.data(), &note.mask);
        r.notes.push_back(note);
    }
}

void readAccept(const Json& accept, Recipe& r) {
    onlyKeys(accept, "accept", {"min_rms_dbfs", "min_peak", "max_peak", "max_attempts"});
    if (const Json* v = accept.get("min_rms_dbfs")) {
        r.hasMinRms = true;
        r.minRmsDbfs = numberIn(*v, "accept.min_rms_dbfs", -400.0, 100.0);
    }
    if (const Json* v = accept.get("min_peak")) {
        r.hasMinPeak = true;
        r.minPeak = numberIn(*v, "accept.min_peak", 0.0, 1e30);
    }
    if (const Json* v = accept.get("max_peak")) {
        r.hasMaxPeak = true;
        r.maxPeak = numberIn(*v, "accept.max_peak", 0.0, 1e30);
    }
    // Each peak bound is checked alone, and the pair only when both are given.
    if (r.hasMinPeak && r.hasMaxPeak && r.minPeak > r.maxPeak)
        fail("accept", "min_peak must not exceed max_peak");
    if (const Json* v = accept.get("max_attempts"))
        r.maxAttempts = static_cast<int32_t>(whole(*v, "accept.max_attempts", 1, 1000000));
}

void readSplit(const Json& split, Recipe& r) {
    onlyKeys(split, "split", {"valid", "test"});
    if (const Json* v = split.get("valid")) r.validFraction = numberIn(*v, "split.valid", 0.0, 1.0);
    if (const Json* v = split.get("test")) r.testFraction = numberIn(*v, "split.test", 0.0, 1.0);
    // For example, 0.1 valid and 0.1 test leave 0.8 for training; fractions whose sum exceeds 1
    // are refused.
    if (r.validFraction + r.testFraction > 1.0) fail("split", "valid + test must not exceed 1");
}

AudioFormat readFormat(const Json& v, const std::string& path) {
    AudioFormat format;
    if (v.tag != JsonTag::String || !parseFormat(v.text, format))
        fail(path, std::string("must be one of ") + formatNames());
    return format;
}

// The top-level "format" is read first, so the clash check below can see it.
void readOutput(const Json* output, const Json* format, Recipe& r) {
    if (format != nullptr) r.output.format = readFormat(*format, "format");
    if (output == nullptr) return;
    onlyKeys(*output, "output", {"format", "channels", "normalize_peak_dbfs"});
    if (const Json* f = output->get("format")) {
        // The format may be given in one place only.
        if (format != nullptr) fail("output.format", "is also given as \"format\"");
        r.output.format = readFormat(*f, "output.format");
    }
    if (const Json* c = output->get("channels"))
        r.output.channels = static_cast<int>(whole(*c, "output.channels", 1, 2));
    if (const Json* p = output->get("normalize_peak_dbfs")) {
        r.output.normalize = true;
        r.output.peakDbfs = numberIn(*p, "output.normalize_peak_dbfs", kMinPeakDbfs, kMaxPeakDbfs);
    }
}

void readNoteOrPattern(const Json& root, Recipe& r) {
    const Json* note = root.get("note");
    const Json* pattern = root.get("pattern");
    if (note != nullptr && pattern != nullptr) fail("pattern", "cannot be used with \"note\"");
    if (pattern != nullptr) {
        readPattern(*pattern, r);
        return;
    }
    if (note != nullptr)
        readNote(*note, r);
    else
        r.pitches = {60}, r.velocities = {100};
    // For example, 2 s + 1 s at 48000 Hz gives 144000 frames; the negated comparison also refuses
    // a NaN product.
    if (!((r.seconds + r.tail) * r.rate < kMaxWavFrames))
        fail("note", "seconds + tail make items longer than a WAV file can describe");
}

// "presets" resolved, with "weights" one per entry and "spread".
void readPresets(const Json& root, const PresetPlaces& places, Recipe& r) {
    const Json* presets = root.get("presets");
    const Json* weights = root.get("weights");
    const Json* spread = root.get("spread");
    if (presets == nullptr) {
        if (weights != nullptr) fail("weights", "needs \"presets\"");
        if (spread != nullptr) fail("spread", "needs \"presets\"");
        return;
    }
    if (presets->tag != JsonTag::Array || presets->items.empty())
        fail("presets", "must be a non-empty list of preset names, globs, job files or jobs");
    // When given, the weights must have exactly one entry per preset entry.
    if (weights != nullptr &&
        (weights->tag != JsonTag::Array || weights->items.size() != presets->items.size()))
        fail("weights", "must list one weight per entry of \"presets\"");
    for (size_t i = 0; i < presets->items.size(); ++i) {
        double weight = 1.0;
        if (weights != nullptr) {
            const std::string wp = "weights[" + std::to_string(i) + "]";
            weight = number(weights->items[i], wp);
            if (!(weight > 0.0)) fail(wp, "must be above 0");
        }
        std::string reason;
        if (!resolvePresetEntry(presets->items[i], weight, places, r.presets, reason))
            fail("presets[" + std::to_string(i) + "]", reason);
    }
    // Without weights every patch is as likely, however the globs grouped them.
    if (weights == nullptr)
        for (RecipePreset& p : r.presets) p.weight = 1.0;
    if (spread != nullptr) r.spread = numberIn(*spread, "spread", 0.0, 1.0);
}

// "sample"'s rules; around presets with no "sample", every continuous
// parameter not fixed by "base".
void readSample(const Json* sample, Recipe& r) {
    if (sample == nullptr) {
        // With no presets the loop does not run, and every parameter keeps its default rule.
        for (int id = 0; id < kParamCount && !r.presets.empty(); ++id) {
            if (kValues[id].kind != ValueKind::Continuous || r.baseMask.has(id)) continue;
            r.rules[id].kind = ParamRule::Kind::Around;
            r.rules[id].spread = static_cast<float>(r.spread);
        }
        return;
    }
    if (sample->tag != JsonTag::Object) fail("sample", "must be an object");
    for (const auto& [key, rule] : sample->members) {
        const std::string p = "sample." + key;
        const int id = paramId(key, p);
        r.rules[id] = readRule(id, rule, p, r);
        // A conditional rule's base value is what its failed test keeps.
        if (r.baseMask.has(id) && r.rules[id].when.empty())
            fail(p, "is also set in \"base\" (only a rule with \"when\" may be)");
    }
}

void readRecipe(const Json& root, const PresetPlaces& places, Recipe& r) {
    onlyKeys(root, "",
             {"seed", "size", "rate", "note", "pattern", "presets", "spread", "weights", "base",
              "sample", "accept", "split", "output", "format"});
    const Json* seed = root.get("seed");
    const Json* size = root.get("size");
    if (seed == nullptr) fail("seed", "missing");
    if (size == nullptr) fail("size", "missing");
    // Whole numbers below 2^53, which a JSON number holds exactly: every
    // larger number, 2^53 + 1 say, reads as a neighbour (2^53) and would
    // silently make another set.
    r.seed = static_cast<uint64_t>(whole(*seed, "seed", 0.0, 9007199254740991.0));
    // An item count from 1 to 10^12.
    r.size = whole(*size, "size", 1.0, 1e12);
    if (const Json* rate = root.get("rate")) {
        r.rate = number(*rate, "rate");
        // The engine runs at the job's rate only strictly inside this range.
        if (!(r.rate > 1000.0 && r.rate < 384000.0))
            fail("rate", "must lie between 1000 and 384000");
    }
    readNoteOrPattern(root, r);
    // Presets are resolved before base and sample, whose rules depend on the spread and on whether
    // presets exist.
    readPresets(root, places, r);
    r.base = qvn_engine::defaultParams();
    if (const Json* base = root.get("base")) readValues(*base, "base", r.base.data(), &r.baseMask);
    readSample(root.get("sample"), r);
    if (const Json* accept = root.get("accept")) readAccept(*accept, r);
    if (const Json* split = root.get("split")) readSplit(*split, r);
    readOutput(root.get("output"), root.get("format"), r);
}

// Structural equality: numbers compare with ==, and objects compare by size and then member by
// member in iteration order.
bool equal(const Json& a, const Json& b) {
    if (a.tag != b.tag) return false;
    switch (a.tag) {
        case JsonTag::Null:
            return true;
        case JsonTag::Bool:
            return a.boolean == b.boolean;
        case JsonTag::Number:
            return a.number == b.number;
        case JsonTag::String:
            return a.text == b.text;
        case JsonTag::Array:
            if (a.items.size() != b.items.size()) return false;
            for (size_t i = 0; i < a.items.size(); ++i)
                if (!equal(a.items[i], b.items[i])) return false;
            return true;
        case JsonTag::Object:
            if (a.members.size() != b.members.size()) return false;
            for (auto i = a.members.begin(), j = b.members.begin(); i != a.members.end(); ++i, ++j)
                if (i->first != j->first || !equal(i->second, j->second)) return false;
            return true;
    }
    // Reached only for a tag outside the cases above.
    return false;
}

// Succeeds only when the text parses and its top value is an object.
bool parseTree(const std::string& text, Json& root) {
    qvn_json::Parser parser(text);
    return parser.parse(root) && root.tag == JsonTag::Object;
}

}  // namespace

int64_t Recipe::groupSize() const {
    // With grid on, each group plays every pitch with every velocity: 3 pitches × 2 velocities = 6
    // items; without grid it is 1.
    return grid ? static_cast<int64_t>(pitches.size() * velocities.size()) : 1;
}

// The digit count of the largest index: size 1000 gives "999", width 3; size 1 gives "0", width 1.
int Recipe::idWidth() const { return static_cast<int>(std::to_string(size - 1).size()); }

bool parseRecipe(const std::string& text, Recipe& recipe, std::string& message) {
    return parseRecipe(text, PresetPlaces(), recipe, message);
}

bool parseRecipe(const std::string& text, const PresetPlaces& places, Recipe& recipe,
                 std::string& message) {
    Json root;
    if (!parseTree(text, root)) {
        message = "invalid JSON" + qvn_json::syntaxErrorPlace(text) +
                  " (the recipe must be one JSON object)";
        return false;
    }
    try {
        // Starts from a fresh Recipe so nothing from an earlier parse remains.
        recipe = Recipe();
        readRecipe(root, places, recipe);
        return true;
    } catch (const RecipeError& e) {
        message = e.message;
        return false;
    }
}

std::string folderRecipeText(const std::string& text, const Recipe& recipe) {
    Json root;
    // Without presets, or if the text does not parse, the text is returned as it is.
    if (recipe.presets.empty() || !parseTree(text, root)) return text;
    std::string s = "{";
    for (const auto& [key, value] : root.members) {
        // Skipped here because the weights are written right after "presets", one per resolved
        // patch.
        if (key == "weights") continue;  // written with the presets, one per patch
        s += s.size() > 1 ? ",\n  " : "\n  ";
        s += qvn_json::quoted(key) + ": ";
        // Every other value is written back from the parsed tree.
        s += key == "presets" ? resolvedPresetsText(recipe.presets) : qvn_json::valueText(value);
        if (key == "presets" && root.get("weights") != nullptr) {
            std::vector<std::string> weights;
            for (const RecipePreset& p : recipe.presets)
                weights.push_back(qvn_json::doubleText(p.weight));
            s += ",\n  \"weights\": " + qvn_json::arrayText(weights);
        }
    }
    return s + "\n}\n";
}

bool sameItems(const std::string& textA, const std::string& textB) {
    Json a, b;
    if (!parseTree(textA, a) || !parseTree(textB, b)) return false;
    // Removing "size" from both sides means recipes that differ only in how many items they make
    // compare equal.
    a.members.erase("size");
    b.members.erase("size");
    return equal(a, b);
}

}  // namespace qvn_job
