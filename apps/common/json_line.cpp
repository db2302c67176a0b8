/*
 * Builds a one-line JSON object by appending to text_, which starts as "{" and is closed only by
 * str(), so str() can be called again after more members are added. key() writes the separator and
 * the quoted name, and each add writes a value through jsonString or jsonNumber.
 */
#include "apps/common/json_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qvn_apps {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // Reading each byte as unsigned char lets UTF-8 bytes of 0x80 and above pass unchanged, and
    // keeps them out of the control-character test.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    // The fewest digits that read back as the same double.
    char buf[32];
    // Tries 6 to 17 significant digits, and 17 always reads back as the same double, so buf is
    // always filled. For example, 0.1 stops at 6 digits as "0.1", while 1.0/3 needs all 17.
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, value);
        if (std::strtod(buf, nullptr) == value) break;
    }
    return buf;
}

void JsonLine::key(const char* name) {
    // Any length above 1 means a member already follows "{", so a separator is needed; the first
    // member gets none.
    if (text_.size() > 1) text_ += ", ";
    text_ += jsonString(name);
    text_ += ": ";
}

JsonLine& JsonLine::add(const char* name, const std::string& value) {
    key(name);
    text_ += jsonString(value);
    return *this;
}

JsonLine& JsonLine::add(const char* name, const char* value) {
    return add(name, std::string(value));
}

JsonLine& JsonLine::add(const char* name, double value) {
    key(name);
    text_ += jsonNumber(value);
    return *this;
}

JsonLine& JsonLine::add(const char* name, int64_t value) {
    key(name);
    text_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::add(const char* name, bool value) {
    key(name);
    text_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::addRaw(const char* name, const std::string& json) {
    key(name);
    text_ += json;
    return *this;
}

}  // namespace qvn_apps
