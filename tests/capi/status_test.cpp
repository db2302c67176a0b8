// The status table of include/qvn/qvn.h against its three readers: the
// library's names, the Python module's constants, and (for the release) the
// VERSION file the header's macros are made from.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "common/test_util.h"
#include "qvn/qvn.h"

namespace {

// One name/value pair of the header's status table.
struct Row {
    const char* name;
    int value;
};

// QVN_STATUS_TABLE calls ROW once per status in table order, and #name turns each identifier into
// its spelling.
const Row kTable[] = {
#define ROW(name, value) {#name, value},
    QVN_STATUS_TABLE(ROW)
#undef ROW
};

TEST(StatusTable, EveryStatusHasItsName) {
    // Equal sizes let every index below address a row of kTable.
    ASSERT_EQ(std::size(kTable), size_t(QVN_STATUS_COUNT));
    for (int i = 0; i < QVN_STATUS_COUNT; ++i) {
        // Value equal to index is what lets kTable[i].name be compared with qvn_status_name(i).
        EXPECT_EQ(kTable[i].value, i) << "the values run from 0 without gaps";
        ASSERT_NE(qvn_status_name(i), nullptr) << i;
        EXPECT_STREQ(qvn_status_name(i), kTable[i].name);
    }
    // Below zero, exactly the count and far above it all yield null.
    for (int outside : {-1, int(QVN_STATUS_COUNT), 1000})
        EXPECT_EQ(qvn_status_name(outside), nullptr);
    EXPECT_STREQ(qvn_status_name(QVN_OK), "QVN_OK");
    EXPECT_STREQ(qvn_status_name(QVN_E_WRITE), "QVN_E_WRITE");
}

TEST(StatusTable, PythonConstantsAreTheHeaders) {
    qvn_test::TempDir dir("qvn-status");
    ASSERT_FALSE(dir.path.empty());
    const std::string python = std::string(QVN_SOURCE_DIR) + "/python";
    // The script imports the module from the source tree and prints one "NAME value" line for
    // every QVN_OK… or QVN_E_… attribute.
    const char* script =
        "import sys; sys.path.insert(0, sys.argv[1])\n"
        "from qvn import _lib\n"
        "for k, v in vars(_lib).items():\n"
        "    if k.startswith('QVN_OK') or k.startswith('QVN_E_'): print(k, v)\n";
    const qvn_test::ProgramResult r = qvn_test::runPython(dir.path, script, {python});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, int> inPython;
    std::istringstream lines(r.out);
    // Reads the output as alternating words: a name, then its value into the map.
    for (std::string name; lines >> name;) lines >> inPython[name];
    std::map<std::string, int> inHeader;
    for (const Row& row : kTable) inHeader[row.name] = row.value;
    // Comparing whole maps fails on a missing constant, an extra one or a different value.
    EXPECT_EQ(inPython, inHeader);
}

TEST(Version, MacrosLibraryAndVersionFileAgree) {
    EXPECT_EQ(qvn_version(), uint32_t(QVN_VERSION_NUMBER));
    // For example version 1.2.3 gives 10203.
    EXPECT_EQ(QVN_VERSION_NUMBER,
              QVN_VERSION_MAJOR * 10000 + QVN_VERSION_MINOR * 100 + QVN_VERSION_PATCH);
    const std::string file = qvn_test::readAll(std::string(QVN_SOURCE_DIR) + "/VERSION");
    // The VERSION file holds the version string followed by exactly one newline.
    EXPECT_EQ(file, std::string(QVN_VERSION_STRING) + "\n");
    char made[32];
    std::snprintf(made, sizeof made, "%d.%d.%d", QVN_VERSION_MAJOR, QVN_VERSION_MINOR,
                  QVN_VERSION_PATCH);
    // The string rebuilt from the three numeric macros must match the string macro.
    EXPECT_STREQ(made, QVN_VERSION_STRING);
}

}  // namespace
