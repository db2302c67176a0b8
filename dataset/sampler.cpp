/*
 * Turns a parsed recipe into each item's draws, split, id and job text. SplitMix64 is
 * counter-based: a seed, a key (the item's group) and an attempt fix its state, and at(n) gives
 * slot n without changing it. Any item can therefore be drawn alone, in any order, and with the
 * same result every time. drawItem picks the note and the patch: slots 0 and 1 for pitch and
 * velocity, 2 + id for each parameter, and kPresetSlot for the preset. itemJobJson writes the
 * result as a job with raw values.
 */
#include "dataset/sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/param_mapping.h"
#include "engine/param_norm.h"
#include "json/json_text.h"

namespace qvn_job {

using qvn_engine::kParamCount;
using qvn_engine::kValues;
using qvn_engine::ValueKind;
using qvn_json::doubleText;
using qvn_json::floatText;

namespace {

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;
// Used as the attempt for split draws, keeping them apart from the item draws made with attempts
// counted from zero.
constexpr uint64_t kSplitAttempt = ~0ull;
// Far beyond the parameters' slots, so that more parameters never move it.
constexpr uint64_t kPresetSlot = uint64_t(1) << 32;

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The top 24 bits give a float in [0, 1) in steps of 2^-24; unitDouble below does the same with 53
// bits.
float unitFloat(uint64_t bits) { return static_cast<float>(bits >> 40) * 0x1p-24f; }

double unitDouble(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1p-53; }

// Index of the entry picked by `bits` among `count` entries of the given
// weights (1 each when `weights` is null).
size_t pick(uint64_t bits, size_t count, const double* weights) {
    double total = 0.0;
    for (size_t i = 0; i < count; ++i) total += weights != nullptr ? weights[i] : 1.0;
    // Example: weights {1, 3} give a total of 4, and a unit draw of 0.5 gives a target of 2. The
    // running sum of 1 does not exceed it, but 4 does, so index 1 is picked.
    const double target = unitDouble(bits) * total;
    double running = 0.0;
    for (size_t i = 0; i < count; ++i) {
        running += weights != nullptr ? weights[i] : 1.0;
        if (target < running) return i;
    }
    // Reached only when rounding leaves the target at or above the final running sum.
    return count - 1;
}

// `current` is the parameter's value before the draw: the preset's, for Around.
float drawParam(const ParamRule& rule, int id, float current, uint64_t bits) {
    switch (rule.kind) {
        case ParamRule::Kind::Around: {
            // The offset lies in [-spread, spread): spread 0.1 with a unit draw of 0.75 gives
            // +0.05. It is added to the current value's normalised form, and the sum is clipped to
            // 0..1.
            const float offset = rule.spread * (2.0f * unitFloat(bits) - 1.0f);
            return std::clamp(qvn_engine::storedToNorm(id, current) + offset, 0.0f, 1.0f);
        }
        case ParamRule::Kind::Uniform: {
            if (kValues[id].kind == ValueKind::Continuous)
                return rule.lo + (rule.hi - rule.lo) * unitFloat(bits);
            // A discrete parameter takes a whole value in [lo, hi], each equally likely: lo 0.5
            // and hi 3.2 give 1, 2 or 3.
            const float first = std::ceil(rule.lo);
            const size_t count = static_cast<size_t>(std::floor(rule.hi) - first) + 1;
            return first + static_cast<float>(pick(bits, count, nullptr));
        }
        case ParamRule::Kind::Choices:
            return rule.choices[pick(bits, rule.choices.size(), rule.weights.data())];
        case ParamRule::Kind::Fixed:
            return rule.fixed;
        case ParamRule::Kind::Keep:
            break;
    }
    return 0.0f;
}

bool conditionsHold(const std::vector<ValueCondition>& when, const qvn_engine::ParamArray& stored) {
    for (const ValueCondition& c : when) {
        // Tests compare real values. AnyOf uses exact float equality, and an empty "when" always
        // holds.
        const float real = qvn_engine::paramToReal(c.id, stored[static_cast<size_t>(c.id)]);
        bool holds = false;
        switch (c.kind) {
            case ValueCondition::Kind::AnyOf:
                for (float v : c.values) holds = holds || real == v;
                break;
            case ValueCondition::Kind::Above:
                holds = real > c.limit;
                break;
            case ValueCondition::Kind::Below:
                holds = real < c.limit;
                break;
        }
        if (!holds) return false;
    }
    return true;
}

// The values an item starts from: the base, or the drawn preset's patch
// with the base's own values over it.
qvn_engine::ParamArray startValues(const Recipe& recipe, const SplitMix64& gen, int32_t& preset) {
    // `preset` is left untouched when there are no presets.
    if (recipe.presets.empty()) return recipe.base;
    std::vector<double> weights;
    for (const RecipePreset& p : recipe.presets) weights.push_back(p.weight);
    preset = static_cast<int32_t>(pick(gen.at(kPresetSlot), weights.size(), weights.data()));
    qvn_engine::ParamArray values = recipe.presets[static_cast<size_t>(preset)].values;
    for (int id = 0; id < kParamCount; ++id)
        if (recipe.baseMask.has(id)) values[static_cast<size_t>(id)] = recipe.base[size_t(id)];
    return values;
}

void appendValues(std::string& out, const float* stored, const qvn_engine::ParamMask* mask) {
    out += '{';
    bool first = true;
    for (int id = 0; id < kParamCount; ++id) {
        if (mask != nullptr && !mask->has(id)) continue;
        if (!first) out += ", ";
        first = false;
        out += '"';
        out += kValues[id].key;
        out += "\": ";
        out += floatText(stored[id]);
    }
    out += '}';
}

// A velocity as "vel" in a job: 1 is read there as the fraction 1.0 of full
// scale (127), so velocity 1 is given as the fraction 1/127.
std::string velText(int32_t velocity) {
    return velocity == 1 ? doubleText(1.0 / 127.0) : std::to_string(velocity);
}

}  // namespace

SplitMix64::SplitMix64(uint64_t seed, uint64_t key, uint64_t attempt) {
    state_ = mix(mix(mix(seed + kGolden) + key + kGolden) + attempt + kGolden);
}

// Stateless, so the order of calls never changes a slot's value.
uint64_t SplitMix64::at(uint64_t n) const { return mix(state_ + (n + 1) * kGolden); }

ItemDraw drawItem(const Recipe& recipe, int64_t index, int32_t attempt) {
    ItemDraw d;
    d.index = index;
    d.attempt = attempt;
    const int64_t groupSize = recipe.groupSize();
    // Every item of a grid round shares its group's generator and so its patch; outside a grid the
    // group size is 1 and each item has its own generator.
    d.group = index / groupSize;
    const SplitMix64 gen(recipe.seed, static_cast<uint64_t>(d.group),
                         static_cast<uint64_t>(attempt));
    if (!recipe.pattern) {
        if (recipe.grid) {
            // Pitch-major: with 2 pitches and 3 velocities, index 7 is group 1, position 1, so
            // pitches[0] with velocities[1].
            const int64_t round = index % groupSize;
            const int64_t nv = static_cast<int64_t>(recipe.velocities.size());
            d.pitch = recipe.pitches[static_cast<size_t>(round / nv)];
            d.velocity = recipe.velocities[static_cast<size_t>(round % nv)];
        } else {
            d.pitch = recipe.pitches[pick(gen.at(0), recipe.pitches.size(), nullptr)];
            d.velocity = recipe.velocities[pick(gen.at(1), recipe.velocities.size(), nullptr)];
        }
    }
    d.stored = startValues(recipe, gen, d.preset);
    // Unconditional rules are drawn first, so a condition sees those drawn values. Within the
    // conditional pass, it also sees values already drawn for lower ids.
    for (const bool conditional : {false, true}) {
        for (int id = 0; id < kParamCount; ++id) {
            const ParamRule& rule = recipe.rules[id];
            if (rule.kind == ParamRule::Kind::Keep || rule.when.empty() == conditional) continue;
            if (!conditionsHold(rule.when, d.stored)) continue;
            // Each parameter uses its own slot, so adding or removing a rule on one parameter
            // leaves the other parameters' draws unchanged.
            d.stored[id] = drawParam(rule, id, d.stored[id], gen.at(2 + static_cast<uint64_t>(id)));
            // Fixed values are set but not recorded as sampled.
            if (rule.kind != ParamRule::Kind::Fixed) d.sampled.add(id);
        }
    }
    return d;
}

const char* itemSplit(const Recipe& recipe, int64_t index) {
    if (recipe.validFraction == 0.0 && recipe.testFraction == 0.0) return "train";
    // Keyed by group, so a whole grid round falls into one split, and the split does not depend on
    // the attempt.
    const SplitMix64 gen(recipe.seed, static_cast<uint64_t>(index / recipe.groupSize()),
                         kSplitAttempt);
    const double v = unitDouble(gen.at(0));
    // The test band comes first: with test 0.1 and valid 0.2, a draw of 0.25 is "valid" and 0.35
    // is "train".
    if (v < recipe.testFraction) return "test";
    if (v < recipe.testFraction + recipe.validFraction) return "valid";
    return "train";
}

std::string itemId(const Recipe& recipe, int64_t index) {
    char buf[32];
    // Zero-padded to idWidth: a width of 3 turns index 7 into "007".
    std::snprintf(buf, sizeof buf, "%0*lld", recipe.idWidth(), static_cast<long long>(index));
    return buf;
}

std::string itemJobJson(const Recipe& recipe, const ItemDraw& draw, const std::string& out) {
    std::string j = "{\"out\": " + qvn_json::quoted(out) + ", \"rate\": " + doubleText(recipe.rate);
    if (recipe.pattern) {
        j += ", \"bpm\": " + doubleText(recipe.bpm) + ", \"beats\": " + doubleText(recipe.beats);
    } else {
        // At 60 bpm a beat is a second.
        j += ", \"bpm\": 60, \"beats\": " + doubleText(recipe.seconds + recipe.tail);
    }
    // The drawn values are stored values, hence "raw_values".
    j += ", \"raw_values\": true, \"values\": ";
    appendValues(j, draw.stored.data(), nullptr);
    j += ", \"notes\": [";
    if (recipe.pattern) {
        for (size_t i = 0; i < recipe.notes.size(); ++i) {
            const PatternNote& n = recipe.notes[i];
            if (i > 0) j += ", ";
            j += "{\"start\": " + doubleText(n.start) +
                 ", \"duration\": " + doubleText(n.duration) +
                 ", \"pitch\": " + std::to_string(n.pitch) + ", \"vel\": " + velText(n.velocity);
            if (n.slide != 0) j += ", \"slide\": 1";
            // A pattern note writes only the ids in its mask.
            if (!n.mask.empty()) {
                j += ", \"values\": ";
                appendValues(j, n.values.data(), &n.mask);
            }
            j += '}';
        }
    } else {
        j += "{\"start\": 0, \"duration\": " + doubleText(recipe.seconds) +
             ", \"pitch\": " + std::to_string(draw.pitch) + ", \"vel\": " + velText(draw.velocity) +
             "}";
    }
    j += "]}";
    return j;
}

}  // namespace qvn_job
