// The engine's self-description as the library and qvn-render hand it out
// (python/tests/test_params.py checks the Python module's): the same bytes
// everywhere, and the bytes they have always been (the files in tests/capi/description/ are the
// texts as released; a change to a parameter's table row changes them on purpose).
#include <gtest/gtest.h>

#include <string>

#include "common/test_util.h"
#include "qvn/qvn.h"

namespace {

std::string released(const char* name) {
    return qvn_test::readAll(std::string(QVN_SOURCE_DIR) + "/tests/capi/description/" + name);
}

TEST(Description, LibraryTextsAreTheReleasedOnes) {
    struct Case {
        const char* file;
        std::string text;
    };
    const Case cases[] = {
        {"version.json", std::string(qvn_version_json()) + "\n"},
        {"values.json", qvn_values_json()},
        {"parameters.json", qvn_parameters_json()},
    };
    for (const Case& c : cases) {
        const std::string expected = released(c.file);
        ASSERT_FALSE(expected.empty()) << c.file;
        EXPECT_EQ(c.text, expected) << c.file;
    }
}

TEST(Description, ProgramPrintsTheLibrarysTexts) {
    qvn_test::TempDir dir("qvn-description");
    ASSERT_FALSE(dir.path.empty());
    const qvn_test::ProgramResult version =
        qvn_test::runProgram(dir.path, QVN_RENDER_BIN, {"--version"});
    EXPECT_EQ(version.out, std::string(qvn_version_json()) + "\n");
    const qvn_test::ProgramResult values =
        qvn_test::runProgram(dir.path, QVN_RENDER_BIN, {"--values-json"});
    EXPECT_EQ(values.out, qvn_values_json());
}

}  // namespace
