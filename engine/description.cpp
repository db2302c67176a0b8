/*
 * Builds the engine's JSON descriptions as plain text by appending to a std::string through small
 * helpers that write quoted names, members and numbers. valuesJsonText writes one descriptor per
 * parameter from kValues, while parametersJsonText first lists the sections with the keys that
 * fall in each, then per parameter the shared fields from parameterFieldsJson plus section, scope
 * and active rule from kActiveRules. Every lookup indexes these tables by parameter id, and
 * numbers pass through %g so stored floats print short.
 */
#include "engine/description.h"

#include <cstdio>

#include "engine/active_mask.h"
#include "engine/identity.h"
#include "engine/param_mapping.h"
#include "engine/params.h"

namespace qvn_engine {

namespace {

// Six significant digits in printf's %g notation: 0.8f prints as 0.8 rather
// than its exact double expansion, and whole values carry no decimal point.
void appendNumber(std::string& s, float v) {
    // Big enough for any %g rendering of a double, which has at most six significant digits plus
    // sign, point and exponent.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    s += buf;
}

void appendQuoted(std::string& s, const char* text) {
    s += '"';
    s += text;
    s += '"';
}

// Writes only the quoted name and its colon; the caller appends the value and any separating
// comma.
void appendMember(std::string& s, const char* name) {
    appendQuoted(s, name);
    s += ": ";
}

// One line of the values description: min, max and def are stored values, and def_real is the
// stored default mapped into real units.
void appendDescriptor(std::string& s, const ValueDesc& d) {
    s += "    {";
    appendMember(s, "id");
    s += std::to_string(d.id);
    s += ", ";
    appendMember(s, "key");
    appendQuoted(s, d.key);
    s += ", ";
    appendMember(s, "name");
    appendQuoted(s, d.name);
    s += ", ";
    appendMember(s, "label");
    appendQuoted(s, d.label);
    s += ", ";
    appendMember(s, "kind");
    appendQuoted(s, valueKindName(d.kind));
    s += ", ";
    appendMember(s, "min");
    appendNumber(s, d.min);
    s += ", ";
    appendMember(s, "max");
    appendNumber(s, d.max);
    s += ", ";
    appendMember(s, "def");
    appendNumber(s, d.def);
    s += ", ";
    appendMember(s, "def_real");
    appendNumber(s, paramToReal(d.id, d.def));
    s += ", ";
    appendMember(s, "curve");
    appendQuoted(s, valueCurveName(d.curve));
    s += ", ";
    appendMember(s, "unit");
    appendQuoted(s, valueUnitName(d.unit));
    // A parameter without choices leaves the member out here, whereas parameterFieldsJson always
    // writes the list, empty or not.
    if (d.choiceCount != 0 && d.choices != nullptr) {
        s += ", ";
        appendMember(s, "choices");
        s += '[';
        for (int i = 0; i < d.choiceCount; ++i) {
            if (i != 0) s += ", ";
            appendQuoted(s, d.choices[i]);
        }
        s += ']';
    }
    s += '}';
}

// Every kind not named in the switch, Continuous included, reads as continuous.
const char* kindWord(ValueKind kind) {
    switch (kind) {
        case ValueKind::Integer:
            return "integer";
        case ValueKind::Choice:
            return "choice";
        case ValueKind::Toggle:
            return "toggle";
        default:
            return "continuous";
    }
}

// Every curve not named in the switch reads as linear.
const char* curveWord(ValueCurve curve) {
    switch (curve) {
        case ValueCurve::Exponential:
            return "exponential";
        case ValueCurve::Bipolar:
            return "bipolar";
        case ValueCurve::Gain:
            return "gain";
        default:
            return "linear";
    }
}

// Units without a symbol in the switch print as an empty string.
const char* unitText(ValueUnit unit) {
    switch (unit) {
        case ValueUnit::Hertz:
            return "Hz";
        case ValueUnit::Milliseconds:
            return "ms";
        case ValueUnit::Decibel:
            return "dB";
        case ValueUnit::Percent:
            return "%";
        case ValueUnit::Semitones:
            return "semitones";
        default:
            return "";
    }
}

// One test keyed by the parameter's key: In lists the set bits among 0 to 63 as whole values, so a
// set of 0b101 prints [0, 2]; Above prints its limit under "above", and any other kind under
// "below".
void appendTest(std::string& s, const ValueTest& t) {
    appendMember(s, kValues[t.id].key);
    if (t.kind == TestKind::In) {
        s += '[';
        bool first = true;
        for (int v = 0; v < 64; ++v) {
            if (((t.set >> v) & 1u) == 0) continue;
            if (!first) s += ", ";
            s += std::to_string(v);
            first = false;
        }
        s += ']';
        return;
    }
    s += t.kind == TestKind::Above ? "{\"above\": " : "{\"below\": ";
    appendNumber(s, t.limit);
    s += '}';
}

// Alternatives print as a list of objects of tests, so a rule with no alternatives prints "when":
// [] and an alternative with no tests prints {}; an empty reason prints as "always".
void appendRule(std::string& s, const ActiveRule& r) {
    s += "{\"when\": [";
    for (int a = 0; a < r.count; ++a) {
        if (a != 0) s += ", ";
        s += '{';
        for (int t = 0; t < r.alts[a].count; ++t) {
            if (t != 0) s += ", ";
            appendTest(s, r.alts[a].tests[t]);
        }
        s += '}';
    }
    s += "], ";
    appendMember(s, "reason");
    appendQuoted(s, r.reason[0] != '\0' ? r.reason : "always");
    s += '}';
}

// The rule of parameter d.id supplies its section, scope and active test; any scope other than
// Scope::Job prints as "voice".
void appendEditorDescriptor(std::string& s, const ValueDesc& d) {
    const ActiveRule& r = kActiveRules[d.id];
    s += "    {" + parameterFieldsJson(d.id) + ", ";
    appendMember(s, "section");
    appendQuoted(s, kSections[static_cast<int>(r.section)].key);
    s += ", ";
    appendMember(s, "scope");
    appendQuoted(s, r.scope == Scope::Job ? "job" : "voice");
    s += ", ";
    appendMember(s, "active");
    appendRule(s, r);
    s += '}';
}

}  // namespace

// Identity record built from constants only: uid, description version, parameter count and state
// size on one line.
std::string versionLine() {
    std::string s = "{\"uid\": \"";
    s += kEngineUid;
    s += "\", \"version\": " + std::to_string(kDescriptionVersion);
    s += ", \"values\": " + std::to_string(kParamCount);
    s += ", \"state_bytes\": " + std::to_string(kStateBytes) + "}\n";
    return s;
}

std::string valuesJsonText() {
    std::string s = "{\n";
    s += "  \"uid\": \"" + std::string(kEngineUid) + "\",\n";
    s += "  \"name\": \"" + std::string(kEngineName) + "\",\n";
    s += "  \"version\": " + std::to_string(kDescriptionVersion) + ",\n";
    s += "  \"state_bytes\": " + std::to_string(kStateBytes) + ",\n";
    s += "  \"values\": [\n";
    // Commas go between descriptors but not after the last, which keeps the array valid JSON.
    for (int i = 0; i < kParamCount; ++i) {
        appendDescriptor(s, kValues[i]);
        s += i + 1 < kParamCount ? ",\n" : "\n";
    }
    s += "  ]\n";
    s += "}\n";
    return s;
}

std::string parameterFieldsJson(int id) {
    const ValueDesc& d = kValues[id];
    // Continuous parameters report a real range by mapping the stored ends 0 and 1; every other
    // kind reports its stored min and max unchanged.
    const bool continuous = d.kind == ValueKind::Continuous;
    std::string s;
    appendMember(s, "id");
    s += std::to_string(d.id) + ", ";
    appendMember(s, "key");
    appendQuoted(s, d.key);
    s += ", ";
    appendMember(s, "name");
    appendQuoted(s, d.name);
    s += ", ";
    appendMember(s, "label");
    appendQuoted(s, d.label);
    s += ", ";
    appendMember(s, "kind");
    appendQuoted(s, kindWord(d.kind));
    s += ", ";
    appendMember(s, "min");
    appendNumber(s, continuous ? paramToReal(d.id, 0.0f) : d.min);
    s += ", ";
    appendMember(s, "max");
    appendNumber(s, continuous ? paramToReal(d.id, 1.0f) : d.max);
    s += ", ";
    appendMember(s, "default");
    appendNumber(s, paramToReal(d.id, d.def));
    s += ", ";
    appendMember(s, "default_stored");
    appendNumber(s, d.def);
    s += ", ";
    appendMember(s, "curve");
    appendQuoted(s, curveWord(d.curve));
    s += ", ";
    appendMember(s, "unit");
    appendQuoted(s, unitText(d.unit));
    s += ", ";
    appendMember(s, "choices");
    s += '[';
    // Null choices print an empty list, so every parameter carries the member.
    for (int i = 0; d.choices != nullptr && i < d.choiceCount; ++i) {
        if (i != 0) s += ", ";
        appendQuoted(s, d.choices[i]);
    }
    s += ']';
    return s;
}

std::string parametersJsonText() {
    std::string s = "{\n";
    s += "  \"uid\": \"" + std::string(kEngineUid) + "\",\n";
    s += "  \"version\": " + std::to_string(kDescriptionVersion) + ",\n";
    s += "  \"sections\": [\n";
    // Each section takes one pass over all parameters and lists, in id order, the keys whose rule
    // names that section.
    for (int k = 0; k < kSectionCount; ++k) {
        s += "    {";
        appendMember(s, "key");
        appendQuoted(s, kSections[k].key);
        s += ", ";
        appendMember(s, "title");
        appendQuoted(s, kSections[k].title);
        s += ", ";
        appendMember(s, "keys");
        s += '[';
        bool first = true;
        for (int i = 0; i < kParamCount; ++i) {
            if (static_cast<int>(kActiveRules[i].section) != k) continue;
            if (!first) s += ", ";
            appendQuoted(s, kValues[i].key);
            first = false;
        }
        // The closing brace of the last section has no comma after it.
        s += k + 1 < kSectionCount ? "]},\n" : "]}\n";
    }
    s += "  ],\n";
    s += "  \"parameters\": [\n";
    // Parameters follow in id order, whatever section they belong to.
    for (int i = 0; i < kParamCount; ++i) {
        appendEditorDescriptor(s, kValues[i]);
        s += i + 1 < kParamCount ? ",\n" : "\n";
    }
    s += "  ]\n";
    s += "}\n";
    return s;
}

}  // namespace qvn_engine
