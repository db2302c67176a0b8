#pragma once
// Writing JSON text: numbers that read back to the same value, and quoted
// strings. Used where a program's output is read again by a program (data-set
// labels, manifests), so every number must survive the round trip exactly.
#include <string>

namespace qvn_json {

// A float in the fewest of 1..9 significant digits that reads back (strtod,
// then narrowed to float) to the same float; "null" for NaN and infinities,
// which JSON cannot hold.
std::string floatText(float v);

// A double in the fewest of 1..17 significant digits that reads back to the
// same double; "null" for NaN and infinities.
std::string doubleText(double v);

// `text` in double quotes, with quote, backslash and control bytes escaped.
std::string quoted(const std::string& text);

}  // namespace qvn_json
