#pragma once
// Writing JSON text, the one writer of the project: numbers that read back to
// the same value, standard string escapes, and one-line objects built member
// by member. Used where a program's output is read again by a program
// (data-set labels, manifests, stats lines, check reports), so every number
// must survive the round trip exactly and every string must parse as standard
// JSON. Bytes from 0x80 up are written as they are (file names are bytes).
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"

namespace qvn_json {

// A float in the fewest of 1..9 significant digits that reads back (strtod,
// then narrowed to float) to the same float; "null" for NaN and infinities,
// which JSON cannot hold.
std::string floatText(float v);

// A double in the fewest of 1..17 significant digits that reads back to the
// same double; "null" for NaN and infinities.
std::string doubleText(double v);

// A double in %g's six significant digits, for descriptions read by people
// and editors rather than read back exactly ("0.8" for 0.8f, "7096.27").
std::string sixDigitText(double v);

// The elements, each already JSON text, as one array: "[a, b]".
std::string arrayText(const std::vector<std::string>& elements);

// `text` in double quotes. Quote, backslash, \b, \f, \n, \r and \t take their
// two-character escapes, every other byte below 0x20 is \u00XX, all else is
// written as it is. The project's reader (json/json.h) reads the result back
// to `text` for every string whose control bytes are only \n, \r and \t.
std::string quoted(const std::string& text);

// A parsed value written back on one line: members in the tree's (key)
// order, numbers by doubleText, strings by quoted.
std::string valueText(const Json& value);

// One JSON object written as one line, member by member, for machine-readable
// results (stats lines, check reports).
class JsonLine {
  public:
    JsonLine& add(const char* key, const std::string& value);
    JsonLine& add(const char* key, const char* value);
    // A double in at least six significant digits, %g's form, as these lines
    // have always been written: the same text as doubleText except that whole
    // numbers of a million and more with trailing zeros take an exponent
    // ("1e+06"). null when not finite.
    JsonLine& add(const char* key, double value);
    JsonLine& add(const char* key, int64_t value);
    JsonLine& add(const char* key, int value) { return add(key, int64_t(value)); }
    JsonLine& add(const char* key, bool value);
    // `json` is written as it is: an object or array built elsewhere.
    JsonLine& addRaw(const char* key, const std::string& json);
    // The object as text, without a newline.
    std::string str() const { return text_ + "}"; }

  private:
    void key(const char* name);
    std::string text_ = "{";
};

}  // namespace qvn_json
