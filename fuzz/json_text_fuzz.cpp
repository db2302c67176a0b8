// The JSON writer on arbitrary bytes. A quoted string must be a standard JSON
// string (RFC 8259: no raw control byte, only the standard escapes) whose
// standard decoding is the input, and must read back through the project's
// reader whenever its control bytes are only \n, \r and \t. The first eight
// bytes, taken as a double, must be written as a standard JSON number that
// reads back to the same double (or null when not finite).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/json.h"
#include "json/json_text.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The standard decoding of a JSON string literal with escapes below \u0100
// only (all the writer uses); aborts on anything a standard reader refuses.
std::string decodeStrict(const std::string& s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') std::abort();
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"') std::abort();
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= s.size()) std::abort();
        const char e = s[++i];
        static const char kLetters[] = "\"\\/bfnrt";
        static const char kBytes[] = "\"\\/\b\f\n\r\t";
        const char* simple = std::strchr(kLetters, e);
        if (e != '\0' && simple != nullptr) {
            out += kBytes[simple - kLetters];
        } else if (e == 'u' && i + 4 < s.size() - 1) {
            int v = 0;
            for (int k = 1; k <= 4; ++k) {
                const int d = hexDigit(s[i + k]);
                if (d < 0) std::abort();
                v = v * 16 + d;
            }
            if (v >= 0x20) std::abort();  // the writer escapes control bytes only
            out += static_cast<char>(v);
            i += 4;
        } else {
            std::abort();
        }
    }
    return out;
}

// True when `t` is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(const std::string& t) {
    size_t i = 0;
    auto digits = [&]() {
        const size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string json = qvn_json::quoted(text);
    if (decodeStrict(json) != text) std::abort();

    bool readable = true;
    for (unsigned char c : text) readable &= c >= 0x20 || c == '\n' || c == '\r' || c == '\t';
    if (readable) {
        qvn_json::Json v;
        qvn_json::Parser parser(json);
        if (!parser.parse(v) || parser.pos != json.size() || v.text != text) std::abort();
    }

    if (size >= sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        const std::string number = qvn_json::doubleText(d);
        if (!std::isfinite(d)) {
            if (number != "null") std::abort();
        } else if (!isJsonNumber(number) || std::strtod(number.c_str(), nullptr) != d) {
            std::abort();
        }
    }
    return 0;
}
