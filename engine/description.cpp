#include "engine/description.h"

#include <cstdio>

#include "engine/identity.h"
#include "engine/param_mapping.h"
#include "engine/params.h"

namespace qvn_engine {

namespace {

// Six significant digits in printf's %g notation: 0.8f prints as 0.8 rather
// than its exact double expansion, and whole values carry no decimal point.
void appendNumber(std::string& s, float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    s += buf;
}

void appendQuoted(std::string& s, const char* text) {
    s += '"';
    s += text;
    s += '"';
}

void appendMember(std::string& s, const char* name) {
    appendQuoted(s, name);
    s += ": ";
}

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

}  // namespace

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
    for (int i = 0; i < kParamCount; ++i) {
        appendDescriptor(s, kValues[i]);
        s += i + 1 < kParamCount ? ",\n" : "\n";
    }
    s += "  ]\n";
    s += "}\n";
    return s;
}

}  // namespace qvn_engine
