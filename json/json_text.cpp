#include "json/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qvn_json {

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
        if (static_cast<float>(std::strtod(buf, nullptr)) == v) break;
    }
    return buf;
}

std::string doubleText(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[40];
    if (std::fabs(v) < 1e15 && v == std::floor(v)) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace qvn_json
