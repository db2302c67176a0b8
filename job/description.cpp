/*
 * Builds the engine's self-description as JSON text from its static tables: a one-line identity
 * record, the --values-json document in the engine's own short codes and stored units, and the
 * editors' document, which gives real ranges, sections, scope and each parameter's active rule.
 * Each row is assembled with JsonLine and the array helpers, and the two documents are then joined
 * into indented arrays so that each row sits on its own line. Nothing here holds state; each call
 * reads the tables afresh.
 */
#include "job/description.h"

#include <vector>

#include "engine/active_mask.h"
#include "engine/identity.h"
#include "engine/param_mapping.h"
#include "engine/params.h"

namespace qvn_job {

using qvn_engine::kActiveRules;
using qvn_engine::kParamCount;
using qvn_engine::kValues;
using qvn_engine::ValueDesc;
using qvn_json::JsonLine;
using qvn_json::quoted;
using qvn_json::sixDigitText;

namespace {

// The editors' words for the parameter codes, by code value.
const char* const kKindWords[] = {"continuous", "integer", "choice", "toggle"};
// These tables are indexed by the enum's integer value, so their order must match the codes of
// ValueKind, ValueCurve and ValueUnit.
const char* const kCurveWords[] = {"linear", "exponential", "bipolar", "gain"};
// The first entry is empty, so a parameter with no unit gets "".
const char* const kUnitWords[] = {"", "Hz", "ms", "dB", "%", "semitones"};

// The choice labels as a JSON array ([] when there are none).
std::string choicesJson(const ValueDesc& d) {
    std::vector<std::string> items;
    // A null choices pointer ends the loop at once, which gives [] even when choiceCount is not
    // zero.
    for (int i = 0; d.choices != nullptr && i < d.choiceCount; ++i)
        items.push_back(quoted(d.choices[i]));
    return qvn_json::arrayText(items);
}

// One row of --values-json, in the engine's short codes.
std::string valuesDescriptor(const ValueDesc& d) {
    JsonLine line;
    // These rows use the engine's own names and its stored min, max and default; only def_real is
    // mapped through paramToReal into real units.
    line.add("id", int(d.id))
        .add("key", d.key)
        .add("name", d.name)
        .add("label", d.label)
        .add("kind", qvn_engine::valueKindName(d.kind))
        .addRaw("min", sixDigitText(d.min))
        .addRaw("max", sixDigitText(d.max))
        .addRaw("def", sixDigitText(d.def))
        .addRaw("def_real", sixDigitText(qvn_engine::paramToReal(d.id, d.def)))
        .add("curve", qvn_engine::valueCurveName(d.curve))
        .add("unit", qvn_engine::valueUnitName(d.unit));
    // Unlike parameterFields, this adds "choices" only when the parameter has choice labels.
    if (d.choiceCount != 0 && d.choices != nullptr) line.addRaw("choices", choicesJson(d));
    return line.str();
}

// One test of an alternative: the tested key to a list of whole values or to
// {"above": x} / {"below": x}.
void addTest(JsonLine& alternative, const qvn_engine::ValueTest& t) {
    using qvn_engine::TestKind;
    const char* key = kValues[t.id].key;
    if (t.kind == TestKind::In) {
        std::vector<std::string> values;
        // Bit v of the set stands for the whole value v. For example, a set of 5 (bits 0 and 2) is
        // written as [0, 2].
        for (int v = 0; v < 64; ++v)
            if (((t.set >> v) & 1u) != 0) values.push_back(std::to_string(v));
        alternative.addRaw(key, qvn_json::arrayText(values));
        return;
    }
    // Any kind other than In and Above is written as "below".
    const char* bound = t.kind == TestKind::Above ? "above" : "below";
    // The bound is a nested object holding the limit as six-digit text, such as {"above": x}.
    alternative.addRaw(key, JsonLine().addRaw(bound, sixDigitText(t.limit)).str());
}

std::string ruleJson(const qvn_engine::ActiveRule& r) {
    std::vector<std::string> alternatives;
    // Each alternative becomes one object holding all of its tests. An alternative with no tests
    // is {}, so a rule with one empty alternative reads [{}] and a rule with none reads [].
    for (int a = 0; a < r.count; ++a) {
        JsonLine alternative;
        for (int t = 0; t < r.alts[a].count; ++t) addTest(alternative, r.alts[a].tests[t]);
        alternatives.push_back(alternative.str());
    }
    return JsonLine()
        .addRaw("when", qvn_json::arrayText(alternatives))
        .add("reason", r.reason[0] != '\0' ? r.reason : "always")
        .str();
}

std::string sectionJson(int k) {
    std::vector<std::string> keys;
    // A section lists the keys of the parameters whose rule names it, in id order. A section that
    // no rule names gets an empty list.
    for (int i = 0; i < kParamCount; ++i)
        if (static_cast<int>(kActiveRules[i].section) == k) keys.push_back(quoted(kValues[i].key));
    return JsonLine()
        .add("key", qvn_engine::kSections[k].key)
        .add("title", qvn_engine::kSections[k].title)
        .addRaw("keys", qvn_json::arrayText(keys))
        .str();
}

std::string editorDescriptor(int id) {
    const qvn_engine::ActiveRule& r = kActiveRules[id];
    return parameterFields(id)
        .add("section", qvn_engine::kSections[static_cast<int>(r.section)].key)
        .add("scope", r.scope == qvn_engine::Scope::Job ? "job" : "voice")
        .addRaw("active", ruleJson(r))
        .str();
}

// `rows` as the lines of an indented array member's body.
std::string indentedRows(const std::vector<std::string>& rows) {
    std::string s;
    for (size_t i = 0; i < rows.size(); ++i)
        s += "    " + rows[i] + (i + 1 < rows.size() ? ",\n" : "\n");
    return s;
}

}  // namespace

// This indexes kUnitWords by the unit's code, so it depends on that table's order.
const char* unitWord(qvn_engine::ValueUnit unit) { return kUnitWords[static_cast<int>(unit)]; }

std::string versionLine() {
    return JsonLine()
               .add("uid", qvn_engine::kEngineUid)
               .add("version", qvn_engine::kDescriptionVersion)
               .add("values", kParamCount)
               .add("state_bytes", qvn_engine::kStateBytes)
               .str() +
           "\n";
}

std::string valuesJsonText() {
    std::vector<std::string> rows;
    for (int i = 0; i < kParamCount; ++i) rows.push_back(valuesDescriptor(kValues[i]));
    // The outer object is written by hand so that each descriptor lands on its own indented line.
    return "{\n  \"uid\": " + quoted(qvn_engine::kEngineUid) +
           ",\n  \"name\": " + quoted(qvn_engine::kEngineName) +
           ",\n  \"version\": " + std::to_string(qvn_engine::kDescriptionVersion) +
           ",\n  \"state_bytes\": " + std::to_string(qvn_engine::kStateBytes) +
           ",\n  \"values\": [\n" + indentedRows(rows) + "  ]\n}\n";
}

JsonLine parameterFields(int id) {
    const ValueDesc& d = kValues[id];
    const bool continuous = d.kind == qvn_engine::ValueKind::Continuous;
    JsonLine line;
    line.add("id", int(d.id))
        .add("key", d.key)
        .add("name", d.name)
        .add("label", d.label)
        .add("kind", kKindWords[static_cast<int>(d.kind)])
        .addRaw("min", sixDigitText(continuous ? qvn_engine::paramToReal(id, 0.0f) : d.min))
        .addRaw("max", sixDigitText(continuous ? qvn_engine::paramToReal(id, 1.0f) : d.max))
        .addRaw("default", sixDigitText(qvn_engine::paramToReal(id, d.def)))
        .addRaw("default_stored", sixDigitText(d.def))
        .add("curve", kCurveWords[static_cast<int>(d.curve)])
        .add("unit", unitWord(d.unit))
        .addRaw("choices", choicesJson(d));
    return line;
}

std::string parametersJsonText() {
    std::vector<std::string> sections;
    for (int k = 0; k < qvn_engine::kSectionCount; ++k) sections.push_back(sectionJson(k));
    std::vector<std::string> parameters;
    for (int i = 0; i < kParamCount; ++i) parameters.push_back(editorDescriptor(i));
    // The sections come first, in table order, and the parameters follow in id order.
    return "{\n  \"uid\": " + quoted(qvn_engine::kEngineUid) +
           ",\n  \"version\": " + std::to_string(qvn_engine::kDescriptionVersion) +
           ",\n  \"sections\": [\n" + indentedRows(sections) + "  ],\n  \"parameters\": [\n" +
           indentedRows(parameters) + "  ]\n}\n";
}

}  // namespace qvn_job
