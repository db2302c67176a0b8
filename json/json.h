#pragma once
// A small JSON reader for job files: a value tree and a recursive-descent
// parser. It is lenient about numbers, escapes and text after the document,
// and strict about separators and string termination.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvn_json {

enum class JsonTag : int32_t {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5,
};

// One parsed value. Only the field that belongs to `tag` has meaning.
struct Json {
    JsonTag tag = JsonTag::Null;          // kind of the value
    bool boolean = false;                 // value of a Bool
    double number = 0.0;                  // value of a Number
    std::string text;                     // value of a String, escapes processed
    std::vector<Json> items;              // elements of an Array, document order
    std::map<std::string, Json> members;  // members of an Object

    // `members` iterates in ascending key order, comparing bytes as unsigned
    // values (std::string's ordering), so "B" < "a" and "10" < "9".

    // The member's number when this is an Object with a Number member `key`;
    // `fallback` otherwise. Bools and strings are never converted.
    double num(const std::string& key, double fallback) const;

    // The member named `key` of an Object, or null.
    const Json* get(const std::string& key) const;
};

// Nesting deeper than this many arrays/objects makes parse() fail, so no
// input can exhaust the stack: the root container is level 1.
constexpr int kMaxDepth = 512;

struct Parser {
    const std::string& source;  // the document text, not owned
    size_t pos;                 // index of the next unread byte

    explicit Parser(const std::string& text, size_t start = 0) : source(text), pos(start) {}
    // The text must outlive the parser.
    explicit Parser(std::string&&, size_t = 0) = delete;

    // Reads one value after any leading whitespace into `out` and leaves `pos`
    // just after it. False on a syntax error or an early end of text; `out` is
    // then to be discarded and `pos` is where the error was found.
    bool parse(Json& out);

  private:
    bool parseValue(Json& out, int depth);
    bool parseObject(Json& out, int depth);
    bool parseArray(Json& out, int depth);
    bool parseString(std::string& text);
    bool parseNumber(Json& out);
    bool matchLiteral(const char* word, size_t length);
    // Skips whitespace; false when the text ends.
    bool skipSpace();
};

}  // namespace qvn_json
