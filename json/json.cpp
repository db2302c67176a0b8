#include "json/json.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace qvn_json {

double Json::num(const std::string& key, double fallback) const {
    const Json* m = get(key);
    return m != nullptr && m->tag == JsonTag::Number ? m->number : fallback;
}

const Json* Json::get(const std::string& key) const {
    if (tag != JsonTag::Object) return nullptr;
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

bool Parser::parse(Json& out) { return parseValue(out, 0); }

// isspace in the C locale: space, \t, \n, \v, \f, \r; never a byte >= 0x80.
bool Parser::skipSpace() {
    while (pos < source.size() && std::isspace(static_cast<unsigned char>(source[pos]))) ++pos;
    return pos < source.size();
}

bool Parser::parseValue(Json& out, int depth) {
    if (!skipSpace()) return false;
    switch (source[pos]) {
        case '{':
            return depth < kMaxDepth && parseObject(out, depth + 1);
        case '[':
            return depth < kMaxDepth && parseArray(out, depth + 1);
        case '"':
            ++pos;
            out.tag = JsonTag::String;
            out.text.clear();
            return parseString(out.text);
        case 't':
            if (matchLiteral("true", 4)) {
                out.tag = JsonTag::Bool;
                out.boolean = true;
                return true;
            }
            break;
        case 'f':
            if (matchLiteral("false", 5)) {
                out.tag = JsonTag::Bool;
                out.boolean = false;
                return true;
            }
            break;
        case 'n':
            if (matchLiteral("null", 4)) {
                out.tag = JsonTag::Null;
                return true;
            }
            break;
        default:
            break;
    }
    // A literal that does not match falls through here and is rejected as an
    // empty number.
    return parseNumber(out);
}

bool Parser::parseObject(Json& out, int depth) {
    out.tag = JsonTag::Object;
    ++pos;
    if (!skipSpace()) return false;
    if (source[pos] == '}') {
        ++pos;
        return true;
    }
    for (;;) {
        if (!skipSpace() || source[pos] != '"') return false;
        ++pos;
        std::string key;
        if (!parseString(key)) return false;
        if (!skipSpace() || source[pos] != ':') return false;
        ++pos;
        Json value;
        if (!parseValue(value, depth)) return false;
        // The last occurrence of a key wins.
        out.members.insert_or_assign(std::move(key), std::move(value));
        if (!skipSpace()) return false;
        char c = source[pos++];
        if (c == '}') return true;
        if (c != ',') {
            --pos;
            return false;
        }
    }
}

bool Parser::parseArray(Json& out, int depth) {
    out.tag = JsonTag::Array;
    ++pos;
    if (!skipSpace()) return false;
    if (source[pos] == ']') {
        ++pos;
        return true;
    }
    for (;;) {
        Json value;
        if (!parseValue(value, depth)) return false;
        out.items.push_back(std::move(value));
        if (!skipSpace()) return false;
        char c = source[pos++];
        if (c == ']') return true;
        if (c != ',') {
            --pos;
            return false;
        }
    }
}

// Reads up to and including the closing quote. \n, \t and \r are the control
// characters; any other escaped byte stands for itself (\u0041 keeps "u0041").
// Nothing else is interpreted: raw control bytes and UTF-8 pass unchanged.
bool Parser::parseString(std::string& text) {
    const size_t n = source.size();
    while (pos < n) {
        char c = source[pos++];
        if (c == '"') return true;
        if (c == '\\' && pos < n) {
            char e = source[pos++];
            if (e == 'n') {
                c = '\n';
            } else if (e == 't') {
                c = '\t';
            } else if (e == 'r') {
                c = '\r';
            } else {
                c = e;
            }
        }
        text.push_back(c);
    }
    return false;
}

bool Parser::matchLiteral(const char* word, size_t length) {
    if (source.compare(pos, length, word) != 0) return false;
    pos += length;
    return true;
}

// The extent is found first: an optional leading '-', then the longest run of
// digits, '.', 'e', 'E', '+' and '-', where a sign is taken only first or right
// after an exponent letter. strtod then reads the longest number the extent
// starts with and ignores the rest, so "1.2.3" is 1.2 and a lone "-" is 0.
bool Parser::parseNumber(Json& out) {
    const size_t n = source.size();
    const size_t start = pos;
    size_t end = pos;
    if (end < n && source[end] == '-') ++end;
    while (end < n) {
        char c = source[end];
        bool take;
        if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E') {
            take = true;
        } else if (c == '+' || c == '-') {
            take = end == start || source[end - 1] == 'e' || source[end - 1] == 'E';
        } else {
            take = false;
        }
        if (!take) break;
        ++end;
    }
    if (end == start) return false;
    const std::string extent = source.substr(start, end - start);
    out.tag = JsonTag::Number;
    out.number = std::strtod(extent.c_str(), nullptr);
    pos = end;
    return true;
}

}  // namespace qvn_json
