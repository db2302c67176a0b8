/*
 * On a parse failure, turns the parser's stopping byte offset into a 1-based line and byte column.
 */
#include "json/syntax_error.h"

#include <algorithm>

#include "json/json.h"

namespace qvn_json {

std::string syntaxErrorPlace(const std::string& text) {
    Parser parser(text);
    Json ignored;
    if (parser.parse(ignored)) return "";
    const size_t at = std::min(parser.pos, text.size());
    size_t line = 1, lineStart = 0;
    // The column counts bytes from just after the last newline before the failing byte.
    for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return " at line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

}  // namespace qvn_json
