#pragma once
// Where a broken JSON text goes wrong, for messages a person can act on:
// "invalid JSON in FILE at line 3, column 14".
#include <string>

namespace qvn_json {

// " at line L, column C" (both counted from 1, C in bytes) for the byte at
// which the reader gives up on `text` (its end when the text stops early);
// "" when `text` opens with a whole JSON value.
std::string syntaxErrorPlace(const std::string& text);

}  // namespace qvn_json
