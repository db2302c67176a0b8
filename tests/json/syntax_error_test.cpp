/*
 * Checks syntaxErrorPlace: empty when the text parses, otherwise the 1-based line and column where
 * reading stops, one past the end when the text ends early. In the second case, that is the
 * repeated comma.
 */
#include "json/syntax_error.h"

#include <gtest/gtest.h>

namespace qvn_json {
namespace {

TEST(SyntaxErrorPlace, NamesTheLineAndColumnWhereReadingStops) {
    const struct {
        const char* text;
        const char* place;
    } cases[] = {
        {"{\"out\": \"a.wav\"}", ""},
        {"{\"out\": \"a.wav\",\n \"beats\": 1,,\n}", " at line 2, column 13"},
        {"{\"out\": ", " at line 1, column 9"},  // ends early: just past the end
        {"{\n\n  \"pitch\": 6x0}", " at line 3, column 13"},
        {"", " at line 1, column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(syntaxErrorPlace(c.text), c.place) << c.text;
}

}  // namespace
}  // namespace qvn_json
