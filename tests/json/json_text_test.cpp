/*
 * Checks the JSON text writers: quoted() for strings, doubleText() and floatText() for numbers,
 * and the JsonLine builder for one-line objects. quoted() is tested three ways: against fixed
 * escapes, against the project's own Parser for every byte that reader can give back, and,
 * together with the other writers, against Python's json module run on a document in a temporary
 * directory. Random strings come from a fixed-seed generator, so every run checks the same bytes.
 */
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "json/json.h"

namespace qvn_json {
namespace {

// Control bytes the project's reader cannot give back from their escapes: it
// knows \n, \r and \t and keeps \b, \f and \uXXXX as letters.
bool readerKeeps(unsigned char c) { return c >= 0x20 || c == '\n' || c == '\r' || c == '\t'; }

// Parses one JSON string and returns its bytes. It requires the whole text to be consumed and the
// value to be a String.
std::string readBack(const std::string& json) {
    Json v;
    Parser p(json);
    EXPECT_TRUE(p.parse(v)) << json;
    EXPECT_EQ(p.pos, json.size()) << json;
    EXPECT_EQ(v.tag, JsonTag::String) << json;
    return v.text;
}

// Strings of arbitrary bytes from a fixed seed.
std::vector<std::string> randomStrings(int count) {
    // A linear congruential step advances the 64-bit state before the length and before each byte.
    // The top 5 bits give lengths from 0 to 31, and the top 8 bits give each byte.
    std::vector<std::string> out;
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < count; ++i) {
        std::string s;
        state = state * 6364136223846793005u + 1442695040888963407u;
        const int length = static_cast<int>(state >> 59);
        for (int k = 0; k < length; ++k) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            s += static_cast<char>(state >> 56);
        }
        out.push_back(s);
    }
    return out;
}

std::string hex(const std::string& bytes) {
    // Writes two lowercase hex digits per byte; buf holds the two digits plus the terminating NUL.
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

TEST(Quoted, EscapesAsStandardJson) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {"\b", "\"\\b\""},
        {"\f", "\"\\f\""},
        {"\n", "\"\\n\""},
        {"\r", "\"\\r\""},
        {"\t", "\"\\t\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"\x01", "\"\\u0001\""},
        {"\x1f", "\"\\u001f\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xff", "\"\xff\""},
        {"/", "\"/\""},
    };
    for (const auto& c : cases) EXPECT_EQ(qvn_json::quoted(c.in), c.out) << hex(c.in);
}

TEST(Quoted, ReadsBackThroughTheProjectsReaderForEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const unsigned char c = static_cast<unsigned char>(b);
        if (!readerKeeps(c)) continue;
        // Each kept byte sits between two letters, so it is tested away from the quotes.
        const std::string one = "a" + std::string(1, static_cast<char>(c)) + "z";
        EXPECT_EQ(readBack(qvn_json::quoted(one)), one) << "byte " << b;
        all += static_cast<char>(c);
    }
    EXPECT_EQ(readBack(qvn_json::quoted(all)), all);
    for (std::string s : randomStrings(500)) {
        // Bytes the reader cannot restore become spaces, so the rest of each random string is
        // still checked.
        for (char& c : s)
            if (!readerKeeps(static_cast<unsigned char>(c))) c = ' ';
        EXPECT_EQ(readBack(qvn_json::quoted(s)), s) << hex(s);
    }
}

// Every kind of output, parsed by Python's json module: each string comes back
// byte for byte (bytes that are not UTF-8 pass as surrogate escapes), each
// number as the same double.
TEST(JsonText, EveryOutputParsesWithPythonsJson) {
    // Covers each single byte, all 256 bytes in one string, and 300 random strings, including
    // bytes that are not UTF-8.
    std::vector<std::string> strings;
    std::string all;
    for (int b = 0; b < 256; ++b) {
        strings.emplace_back(1, static_cast<char>(b));
        all += static_cast<char>(b);
    }
    strings.push_back(all);
    for (const std::string& s : randomStrings(300)) strings.push_back(s);
    const std::vector<double> doubles = {0.0,    -0.0,          0.1,     -2.5e-300, 1e6,
                                         1.5e7,  1e15,          1e300,   48000.0,   1.0 / 3.0,
                                         5e-324, 123456789.125, -7096.27};
    const std::vector<float> floats = {0.85f, 1e-8f, 3.4e38f, -1.0f / 3.0f, 16777216.0f, 1e9f};

    std::string doc = "[";
    for (const std::string& s : strings) doc += qvn_json::quoted(s) + ",\n";
    for (double d : doubles) doc += doubleText(d) + ",\n";
    for (float f : floats) doc += floatText(f) + ",\n";
    // Adds one JsonLine object per double, pairing the number with the all-bytes string.
    for (double d : doubles) doc += JsonLine().add("n", d).add("s", all).str() + ",\n";
    // The closing null lets every earlier entry end with a comma; the script drops it with
    // doc[:-1].
    doc += "null]";

    qvn_test::TempDir dir("qvn-json-text");
    ASSERT_FALSE(dir.path.empty());
    const std::string in = (dir.path / "doc.json").string();
    qvn_test::writeAll(in, doc);
    // The script prints one line per entry: 's' plus the hex of the re-encoded string, 'n' plus
    // the repr of a number, or 'o' with the number followed by the string's line after a space.
    const char* script =
        "import json, sys\n"
        "doc = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8', 'surrogateescape'))\n"
        "def show(v):\n"
        "    if isinstance(v, str): return 's' + v.encode('utf-8', 'surrogateescape').hex()\n"
        "    if isinstance(v, dict): return 'o' + repr(v['n']) + ' ' + show(v['s'])\n"
        "    return 'n' + repr(v)\n"
        "print('\\n'.join(show(v) for v in doc[:-1]))\n";
    const qvn_test::ProgramResult r = qvn_test::runPython(dir.path, script, {in});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> lines;
    // Splits the output at each newline, giving one entry per printed line.
    for (size_t start = 0, end; start < r.out.size(); start = end + 1) {
        end = r.out.find('\n', start);
        lines.push_back(r.out.substr(start, end - start));
    }
    // The lines come in order: strings, then doubles, then floats, then one object per double.
    ASSERT_EQ(lines.size(), strings.size() + 2 * doubles.size() + floats.size());
    size_t i = 0;
    for (const std::string& s : strings) EXPECT_EQ(lines[i++], "s" + hex(s));
    // Skips the one-letter prefix. On an 'o' line, strtod stops at the space, so only the number
    // is read.
    auto number = [](const std::string& line) { return std::strtod(line.c_str() + 1, nullptr); };
    // Python reads "-0" as the integer 0: equal, though without its sign.
    for (double d : doubles) EXPECT_EQ(number(lines[i++]), d);
    // A float is read as a double and narrowed, so the check is that the text names the same
    // float.
    for (float f : floats) EXPECT_EQ(static_cast<float>(number(lines[i++])), f);
    for (double d : doubles) {
        const std::string& line = lines[i++];
        EXPECT_EQ(number(line), d) << line;
        EXPECT_EQ(line.substr(line.find(' ') + 1), "s" + hex(all));
    }
}

// The two forms differ at 1e6 and 1.5e7: doubleText writes them as plain digits, while a JsonLine
// member uses exponent form. Both forms give 1e+20 and 2.5e-07, keep the sign of -0, and write
// non-finite values as null.
TEST(JsonText, NumbersTakeTheirDocumentedForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        const char* text;  // doubleText
        const char* line;  // a JsonLine member
    } cases[] = {
        {48000.0, "48000", "48000"},
        {0.1, "0.1", "0.1"},
        {-0.0, "-0", "-0"},
        {1234567.0, "1234567", "1234567"},
        {1e6, "1000000", "1e+06"},
        {1.5e7, "15000000", "1.5e+07"},
        {1e20, "1e+20", "1e+20"},
        {2.5e-7, "2.5e-07", "2.5e-07"},
        {1.0 / 3.0, "0.3333333333333333", "0.3333333333333333"},
        {inf, "null", "null"},
        {std::nan(""), "null", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doubleText(c.v), c.text);
        EXPECT_EQ(JsonLine().add("v", c.v).str(), std::string("{\"v\": ") + c.line + "}");
    }
    // floatText writes the short form of the float's value: 0.85, not the digits of the nearest
    // double.
    EXPECT_EQ(floatText(0.85f), "0.85");
    EXPECT_EQ(floatText(48000.0f), "48000");
    EXPECT_EQ(floatText(-std::numeric_limits<float>::infinity()), "null");
}

TEST(JsonLine, WritesMembersInOrder) {
    // An empty builder gives {}, and members follow in call order with ', ' between them.
    EXPECT_EQ(JsonLine().str(), "{}");
    // String values are escaped as quoted() does, as the \t shows, while addRaw inserts its text
    // unchanged.
    EXPECT_EQ(JsonLine()
                  .add("s", "a\tb")
                  .add("i", int64_t(-3))
                  .add("n", 7)
                  .add("b", false)
                  .addRaw("r", "[1, 2]")
                  .str(),
              "{\"s\": \"a\\tb\", \"i\": -3, \"n\": 7, \"b\": false, \"r\": [1, 2]}");
}

}  // namespace
}  // namespace qvn_json
