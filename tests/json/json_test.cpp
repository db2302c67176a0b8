/*
 * Checks the JSON Parser and Json value through a table of documents: each one is parsed and drawn
 * by show() into a compact text, or it must fail to parse. Further tests pin where parsing stops
 * (pos), the kMaxDepth nesting limit, the num() and get() lookups, and the fields of a fresh Json.
 * The table records the observed rules: members are ordered by unsigned byte value with the last
 * duplicate kept, only \n, \t and \r are decoded as escapes, and literals and numbers are read
 * without looking past their end.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

namespace qvn_json {
namespace {

// A canonical rendering of a parsed tree: members in iteration order, strings
// with their raw bytes, numbers in %g.
std::string show(const Json& v) {
    // Strings are written with no escaping and keys unquoted, so the expected texts show raw
    // bytes. %g keeps six significant digits, which is enough for the table's numbers.
    switch (v.tag) {
        case JsonTag::Null:
            return "null";
        case JsonTag::Bool:
            return v.boolean ? "true" : "false";
        case JsonTag::Number: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%g", v.number);
            return buf;
        }
        case JsonTag::String:
            return "\"" + v.text + "\"";
        case JsonTag::Array: {
            std::string s = "[";
            // s.size() > 1 means something already follows the opening bracket, so a comma goes
            // before every item except the first.
            for (const Json& item : v.items) s += (s.size() > 1 ? "," : "") + show(item);
            return s + "]";
        }
        case JsonTag::Object: {
            std::string s = "{";
            for (const auto& [key, value] : v.members) {
                s += (s.size() > 1 ? "," : "") + key + ":" + show(value);
            }
            return s + "}";
        }
    }
    // Reached only for a tag value outside the listed cases.
    return "?";
}

struct Case {
    std::string text;
    const char* expected;  // canonical tree, or null when parse must fail
};

// gtest calls this to print a parameter, so a failing case is named by its input text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class ParseCase : public testing::TestWithParam<Case> {};

// In the number cases, '1.2.3' is one extent that strtod reads as 1.2, and '-' alone gives 0.
// '1-2' stops before the minus: at top level this leaves '-2' unread, but inside an array it fails
// where a comma is expected.
TEST_P(ParseCase, ParsesAsStated) {
    const Case& c = GetParam();
    Json out;
    // Leading whitespace includes \v and \f. A byte-order mark or the single bytes 0xa0 and 0x85
    // start no value, so those documents fail.
    Parser parser(c.text);
    bool ok = parser.parse(out);
    if (c.expected == nullptr) {
        // On an unexpected success, the message shows the tree that was parsed.
        EXPECT_FALSE(ok) << "parsed as " << show(out);
    } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(show(out), c.expected);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Documents, ParseCase, testing::Values(
    // Containers and key order: unsigned bytes, prefixes first, last duplicate wins.
    Case{"{}", "{}"},
    Case{"[]", "[]"},
    Case{" \t\n\v\f\r[ \n] ", "[]"},
    Case{"{\"a\": 1, \"a\": 2}", "{a:2}"},
    Case{"{\"b\": 1, \"a\": 2}", "{a:2,b:1}"},
    Case{"{\"B\": 1, \"a\": 2}", "{B:1,a:2}"},
    Case{"{\"9\": 1, \"10\": 2}", "{10:2,9:1}"},
    Case{"{\"ab\": 1, \"a\": 2}", "{a:2,ab:1}"},
    Case{"{\"\xc3\xa9\": 1, \"z\": 2}", "{z:2,\xc3\xa9:1}"},
    Case{"{\"a\":[{\"b\":null},true,false,\"s\"]}", "{a:[{b:null},true,false,\"s\"]}"},
    Case{"{\"\": 1}", "{:1}"},
    Case{"{\"a\": 1,}", nullptr},
    Case{"[1,]", nullptr},
    Case{"[1 2]", nullptr},
    Case{"{\"a\" 1}", nullptr},
    Case{"{\"a\": 1", nullptr},
    Case{"{\"a\": 1,", nullptr},
    Case{"{\"a\": 1, ", nullptr},
    Case{"{\"a\": }", nullptr},
    Case{"{a: 1}", nullptr},
    Case{"{1: 1}", nullptr},
    Case{"[1,", nullptr},
    Case{"[", nullptr},
    Case{"{", nullptr},
    Case{"{\"a", nullptr},
    Case{"]", nullptr},
    // Strings: three control escapes, every other escaped byte stands for itself.
    Case{"\"a\\\"b\"", "\"a\"b\""},
    Case{"\"\\u00e9\"", "\"u00e9\""},
    Case{"\"\\n\\t\\r\\/\\\\\\b\\f\\q\"", "\"\n\t\r/\\bfq\""},
    Case{"\"x\ny\"", "\"x\ny\""},
    Case{"\"\xff\x01\"", "\"\xff\x01\""},
    Case{"\"abc", nullptr},
    Case{"\"abc\\", nullptr},
    Case{"\"abc\\\"", nullptr},
    // Literals are matched exactly and nothing after them is examined here.
    Case{"true", "true"},
    Case{"truex", "true"},
    Case{"nullx", "null"},
    Case{"tru", nullptr},
    Case{"nul", nullptr},
    Case{"fals", nullptr},
    Case{"True", nullptr},
    Case{"[truex]", nullptr},
    // Numbers: extent first, then strtod on the extent alone.
    Case{"[12, -3.5, 1e3, 2E-2, 007, 1e+2]", "[12,-3.5,1000,0.02,7,100]"},
    Case{"[+5, .5, -, 1.2.3]", "[5,0.5,0,1.2]"},
    Case{"[e5, ., +, 1e, -e]", "[0,0,0,1,0]"},
    Case{"1-2", "1"},
    Case{"[1-2]", nullptr},
    Case{"[--5]", nullptr},
    Case{"[1e999, -1e999]", "[inf,-inf]"},
    Case{"[1e-999]", "[0]"},
    Case{"[0x10]", nullptr},
    Case{"[inf]", nullptr},
    Case{"[NaN]", nullptr},
    // Nothing that starts no value.
    Case{"", nullptr},
    Case{" \n\t ", nullptr},
    Case{"\xef\xbb\xbf{}", nullptr},
    Case{"\xa0{}", nullptr},
    Case{"\x85{}", nullptr},
    Case{"}", nullptr},
    Case{",", nullptr}));
// clang-format on

TEST(Parser, NulBytesAreOrdinaryStringBytes) {
    // The length argument keeps the embedded NUL; a C string literal alone would end there.
    const std::string text("[\"a\0b\"]", 7);
    Json out;
    ASSERT_TRUE(Parser(text).parse(out));
    ASSERT_EQ(out.items.size(), 1u);
    EXPECT_EQ(out.items[0].text, std::string("a\0b", 3));
}

TEST(Parser, StopsRightAfterTheValue) {
    const std::string text = "  1-2";
    Parser p(text);
    Json out;
    ASSERT_TRUE(p.parse(out));
    // pos 3 is just past the '1', and the '-2' is left unread.
    EXPECT_EQ(p.pos, 3u);

    const std::string lit = "truex";
    Parser q(lit);
    ASSERT_TRUE(q.parse(out));
    // Parsing stops after 'true' at index 4; the 'x' is not examined.
    EXPECT_EQ(q.pos, 4u);

    const std::string obj = "{\"out\": \"a.wav\"} trailing";
    Parser r(obj);
    Json root;
    ASSERT_TRUE(r.parse(root));
    // 16 is the length of the object text; the space and 'trailing' after it are not consumed.
    EXPECT_EQ(r.pos, 16u);
}

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\":";
    s += "0";
    // For example, nestedObjects(2) gives {"a":{"a":0}}.
    return s + std::string(depth, '}');
}

TEST(Parser, NestingIsLimited) {
    Json out;
    // Exactly kMaxDepth levels parse and one more fails, for arrays and objects alike.
    std::string ok = nestedArrays(kMaxDepth);
    EXPECT_TRUE(Parser(ok).parse(out));
    std::string tooDeep = nestedArrays(kMaxDepth + 1);
    EXPECT_FALSE(Parser(tooDeep).parse(out));

    std::string okObjects = nestedObjects(kMaxDepth);
    EXPECT_TRUE(Parser(okObjects).parse(out));
    std::string deepObjects = nestedObjects(kMaxDepth + 1);
    EXPECT_FALSE(Parser(deepObjects).parse(out));

    // Far deeper than any stack could take, open and never closed.
    std::string huge(1000000, '[');
    Json big;
    EXPECT_FALSE(Parser(huge).parse(big));
}

TEST(Json, NumReadsOnlyNumberMembers) {
    const std::string text =
        "{\"rate\": 44100, \"bpm\": \"90\", \"on\": true, \"z\": null, \"neg\": -0.5}";
    Json root;
    ASSERT_TRUE(Parser(text).parse(root));
    // num() returns the member only when it is a Number. A string "90", true, null, a missing key
    // or a key differing in case all give the fallback.
    EXPECT_EQ(root.num("rate", 48000), 44100.0);
    EXPECT_EQ(root.num("bpm", 120), 120.0);
    EXPECT_EQ(root.num("on", 7), 7.0);
    EXPECT_EQ(root.num("z", 7), 7.0);
    EXPECT_EQ(root.num("neg", 7), -0.5);
    EXPECT_EQ(root.num("missing", 7), 7.0);
    EXPECT_EQ(root.num("RATE", 7), 7.0);

    Json array;
    const std::string arrayText = "[{\"rate\": 1}]";
    ASSERT_TRUE(Parser(arrayText).parse(array));
    // On an array, and on a default null value, lookups find nothing: num() gives the fallback and
    // get() gives nullptr.
    EXPECT_EQ(array.num("rate", 5), 5.0);
    EXPECT_EQ(array.get("rate"), nullptr);
    EXPECT_EQ(Json().num("rate", 3), 3.0);
}

TEST(Json, FreshValueIsNull) {
    Json v;
    EXPECT_EQ(v.tag, JsonTag::Null);
    EXPECT_FALSE(v.boolean);
    EXPECT_EQ(v.number, 0.0);
    EXPECT_TRUE(v.text.empty() && v.items.empty() && v.members.empty());
    // Pins the numeric value of Object in JsonTag.
    EXPECT_EQ(static_cast<int>(JsonTag::Object), 5);
}

}  // namespace
}  // namespace qvn_json
