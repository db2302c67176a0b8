/*
 * Turns numbers, strings and parsed trees into JSON text. Numbers go through a digit search that
 * widens precision until strtod reads the text back to the same value, while whole numbers below a
 * bound skip the search and print with no fraction. quoted writes every string and key, valueText
 * recurses through arrays and objects with arrayText's help, and JsonLine grows an open "{" member
 * by member, closing it only in str(), so members can still be added after str() has been called.
 */
#include "json/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qvn_json {

namespace {

// `v` in %g form with the fewest of `from`..17 significant digits that read
// back to the same double (17 always do).
std::string fewestDigits(double v, int from) {
    char buf[40];
    // Stops at the first digit count whose text reads back exactly: 0.1 searched from 1 stops at
    // one digit, "0.1", rather than at 17.
    for (int digits = from; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

}  // namespace

std::string floatText(float v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    // Whole numbers as such ("48000", not "4.8e+04").
    if (std::fabs(v) < 1e9f && v == std::floor(v)) {
        std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
        return buf;
    }
    // Nine digits always read back; fewer keep the text short where they do.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        // The read-back is narrowed to float before comparing, so 0.1f stops at "0.1" though that
        // text is not the float's exact value.
        if (static_cast<float>(std::strtod(buf, nullptr)) == v) break;
    }
    return buf;
}

std::string doubleText(double v) {
    if (!std::isfinite(v)) return "null";
    // Below 1e15 %.0f prints every digit of a whole double with no exponent; larger ones go to the
    // digit search.
    if (std::fabs(v) < 1e15 && v == std::floor(v)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    return fewestDigits(v, 1);
}

std::string valueText(const Json& value) {
    switch (value.tag) {
        case JsonTag::Null:
            return "null";
        case JsonTag::Bool:
            return value.boolean ? "true" : "false";
        case JsonTag::Number:
            return doubleText(value.number);
        case JsonTag::String:
            return quoted(value.text);
        case JsonTag::Array: {
            std::vector<std::string> items;
            for (const Json& item : value.items) items.push_back(valueText(item));
            return arrayText(items);
        }
        case JsonTag::Object: {
            std::string s = "{";
            for (const auto& [key, member] : value.members)
                s += (s.size() > 1 ? ", " : "") + quoted(key) + ": " + valueText(member);
            return s + "}";
        }
    }
    return "null";
}

std::string sixDigitText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string arrayText(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (const std::string& e : elements) {
        // A separator goes in only once something follows the bracket; no elements gives "[]".
        if (out.size() > 1) out += ", ";
        out += e;
    }
    return out + "]";
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Iterating as unsigned char keeps bytes from 0x80 up out of the control range tested below,
    // so they pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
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

void JsonLine::key(const char* name) {
    // text_ holds only "{" until the first member is added, so that member gets no comma.
    if (text_.size() > 1) text_ += ", ";
    text_ += qvn_json::quoted(name);
    text_ += ": ";
}

JsonLine& JsonLine::add(const char* name, const std::string& value) {
    key(name);
    text_ += qvn_json::quoted(value);
    return *this;
}

JsonLine& JsonLine::add(const char* name, const char* value) {
    return add(name, std::string(value));
}

JsonLine& JsonLine::add(const char* name, double value) {
    key(name);
    // Starting the search at six digits gives %g's usual form: 0.5 stays "0.5", but 1000000
    // becomes "1e+06".
    text_ += std::isfinite(value) ? fewestDigits(value, 6) : "null";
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

}  // namespace qvn_json
