// The built program run as a user runs it: standard output, standard error
// and exit status byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace {

using qvn_test::readAll;
using qvn_test::writeAll;

using Result = qvn_test::ProgramResult;

// ctest runs the tests of this file as parallel processes: names carry the pid.
std::string tempPath(const std::string& name) {
    return testing::TempDir() + "cli_test_" + std::to_string(getpid()) + "_" + name;
}

// Runs the program with `args`, its output streams sent to files.
Result run(const std::vector<std::string>& args) {
    // Both paths are fixed per process, so calls to run reuse and then remove the same two files.
    const std::string outPath = tempPath("stdout");
    const std::string errPath = tempPath("stderr");
    Result r = qvn_test::finishProgram(
        qvn_test::startProgram(QVN_RENDER_BIN, args, outPath, errPath), outPath, errPath);
    // A negative status is reported as a program that did not start or was ended by a signal.
    EXPECT_GE(r.status, 0) << "not started, or ended by a signal";
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

// std::getline drops each newline, so a final newline adds no empty last element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Printed on standard error, with status 1, when the command is missing.
const char kUsage[] = "usage: qvn-render [--version | --values-json [OUT] | render JOB.json]\n";
// The one-line summary printed for --version: 59 values and the state size.
const char kVersion[] =
    "{\"uid\": \"quilvane.engine\", \"version\": 1, \"values\": 59, \"state_bytes\": 33696}\n";
const char kFirstDescriptor[] =
    "    {\"id\": 0, \"key\": \"mode\", \"name\": \"Mode\", \"label\": \"MODE\", \"kind\": "
    "\"choice\", \"min\": 0, \"max\": 1, \"def\": 0, \"def_real\": 0, \"curve\": \"lin\", "
    "\"unit\": \"none\", \"choices\": [\"SYNTH\", \"DRUM\"]},";
const char kLastDescriptor[] =
    "    {\"id\": 58, \"key\": \"body_dec\", \"name\": \"Body Dec\", \"label\": \"BODY DEC\", "
    "\"kind\": \"cont\", \"min\": 5, \"max\": 4000, \"def\": 0, \"def_real\": 5, \"curve\": "
    "\"exp\", \"unit\": \"ms\"}";

TEST(Cli, NoArgumentPrintsUsage) {
    Result r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
}

TEST(Cli, VersionIgnoresFurtherArguments) {
    // Only the first argument decides; the words after --version are not read.
    for (auto args : {std::vector<std::string>{"--version"},
                      std::vector<std::string>{"--version", "extra", "words"}}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kVersion);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Cli, UnknownCommands) {
    for (const char* arg :
         {"render", "RENDER", "--VERSION", "--values", "-h", "", "r\xc3\xa9nder"}) {
        Result r = run({arg});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("unknown command: ") + arg + "\n");
    }
    // The command is rejected before any job path is looked at.
    Result r = run({"RENDER", "job.json"});
    EXPECT_EQ(r.err, "unknown command: RENDER\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Cli, ValuesJsonText) {
    Result r = run({"--values-json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> l = lines(r.out);
    // 6 header lines, 59 descriptor lines (indices 6 to 64) and the two closing lines make 67.
    ASSERT_EQ(l.size(), 67u);
    EXPECT_EQ(r.out.back(), '\n');
    // rfind with position 0 succeeds only at the start: the output begins with this header.
    EXPECT_EQ(r.out.rfind("{\n  \"uid\": \"quilvane.engine\",\n  \"name\": \"QUILVANE\",\n"
                          "  \"version\": 1,\n  \"state_bytes\": 33696,\n  \"values\": [\n",
                          0),
              0u);
    EXPECT_EQ(l[6], kFirstDescriptor);
    EXPECT_EQ(l[64], kLastDescriptor);
    EXPECT_EQ(l[65], "  ]");
    EXPECT_EQ(l[66], "}");
    int withChoices = 0;
    for (int i = 6; i < 65; ++i) {
        const std::string prefix = "    {\"id\": " + std::to_string(i - 6) + ", \"key\": \"";
        EXPECT_EQ(l[i].rfind(prefix, 0), 0u) << l[i];
        EXPECT_EQ(l[i].back() == ',', i < 64) << l[i];
        if (l[i].find("\"choices\": [") != std::string::npos) ++withChoices;
    }
    // Seven descriptors list choices.
    EXPECT_EQ(withChoices, 7);
    // Six significant digits of the single-precision values.
    EXPECT_NE(r.out.find("\"key\": \"flt_cutoff\", \"name\": \"Cutoff\", \"label\": \"CUTOFF\", "
                         "\"kind\": \"cont\", \"min\": 20, \"max\": 20000, \"def\": 0.85, "
                         "\"def_real\": 7096.27, \"curve\": \"exp\", \"unit\": \"hz\"}"),
              std::string::npos);
    // Only six significant digits are printed, so the default real value shows as 0.72478.
    EXPECT_NE(r.out.find("\"min\": 0.05, \"max\": 40, \"def\": 0.4, \"def_real\": 0.72478,"),
              std::string::npos);
    EXPECT_NE(r.out.find("\"choices\": [\"SINE\", \"TRI\", \"SAW\", \"SQUARE\", \"S&H\"]}"),
              std::string::npos);
}

TEST(Cli, ValuesJsonToFileTruncates) {
    const std::string expected = run({"--values-json"}).out;
    const std::string path = tempPath("values.json");
    // A 100000-byte file far longer than the output: equality afterwards proves truncation, and
    // the trailing argument is ignored.
    writeAll(path, std::string(100000, 'x'));
    Result r = run({"--values-json", path, "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readAll(path), expected);
    std::remove(path.c_str());
}

TEST(Cli, ValuesJsonWriteFailures) {
    const std::string missingDir = tempPath("no_such_dir/values.json");
    // A missing parent directory, a device where writes fail and a directory all give the same
    // message and status 1.
    for (const std::string& path : {missingDir, std::string("/dev/full"), testing::TempDir()}) {
        Result r = run({"--values-json", path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cannot write " + path + "\n");
    }
}

TEST(Cli, RenderReadFailures) {
    const std::string missing = tempPath("missing.json");
    const std::string dir = testing::TempDir();
    // A missing file and a directory both fail as unreadable.
    for (const std::string& path : {missing, dir}) {
        Result r = run({"render", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cannot read " + path + "\n");
    }
}

TEST(Cli, RenderRejectsInvalidDocuments) {
    const std::string path = tempPath("bad.json");
    // A non-object root, empty and whitespace-only text, a trailing comma, a leading byte-order
    // mark, and three kinds of deep nesting up to a million levels must all fail the same way.
    const std::vector<std::string> docs = {"[1, 2]",
                                           "",
                                           " \n\t",
                                           "{\"a\": 1,}",
                                           "\xef\xbb\xbf{}",
                                           std::string(1000000, '['),
                                           std::string(1000000, '{'),
                                           [] {
                                               std::string s;
                                               for (int i = 0; i < 200000; ++i) s += "{\"a\":[";
                                               return s;
                                           }()};
    for (const std::string& doc : docs) {
        writeAll(path, doc);
        Result r = run({"render", path});
        EXPECT_EQ(r.status, 1) << doc.substr(0, 20);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "invalid JSON in " + path + "\n");
    }
    std::remove(path.c_str());
}

// Documents that render nothing: a batch without jobs (what follows its
// object is never read) succeeds, a job without "out" fails.
TEST(Cli, RenderDocumentsThatWriteNothing) {
    const struct {
        const char* doc;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"{\"jobs\": [], \"out\": \"never.wav\"} trailing {", 0,
         "{\"ok\": true, \"rendered\": 0}\n", ""},
        {"{\"jobs\": {\"out\": \"a.wav\"}}", 1, "", "job missing 'out'\n"},
    };
    const std::string path = tempPath("writes_nothing.json");
    for (const auto& c : cases) {
        writeAll(path, c.doc);
        Result r = run({"render", path});
        EXPECT_EQ(r.status, c.status) << c.doc;
        EXPECT_EQ(r.out, c.out) << c.doc;
        EXPECT_EQ(r.err, c.err) << c.doc;
    }
    std::remove(path.c_str());
}

// Real rendering through the program: the batch stops at its failing second
// job, keeps the first job's file, never starts the third and prints no line.
TEST(Cli, BatchStopsAtTheFailingJob) {
    const std::string path = tempPath("batch.json");
    const std::string first = tempPath("first.wav");
    const std::string third = tempPath("third.wav");
    // Removed first, so an empty read afterwards shows that the third job wrote nothing.
    std::remove(third.c_str());
    // The second job's empty "out" counts as missing; beats 0 still renders one frame for the
    // first job.
    writeAll(path, "{\"rate\": 44100, \"beats\": 0, \"jobs\": [{\"out\": \"" + first +
                       "\", \"beats\": 0}, {\"out\": \"\"}, {\"out\": \"" + third + "\"}]}");
    Result r = run({"render", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "job missing 'out'\n");
    const std::string wav = readAll(first);
    ASSERT_EQ(wav.size(), 44u + 8u);  // one frame of two float samples
    // WAV header bytes 24 to 27 hold the sample rate little-endian: 44100 is 0xAC44.
    EXPECT_EQ(wav.substr(24, 4), std::string("\x44\xac\x00\x00", 4));  // inherited 44100
    EXPECT_EQ(readAll(third), "");
    std::remove(first.c_str());
    std::remove(path.c_str());
}

TEST(Cli, RenderSingleJob) {
    const std::string path = tempPath("single.json");
    const std::string wav = tempPath("single.wav");
    // One note with every field left at its default.
    writeAll(path, "{\"out\": \"" + wav + "\", \"beats\": 0.01, \"notes\": [{}]}");
    Result r = run({"render", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"ok\": true, \"rendered\": 1}\n");
    EXPECT_EQ(r.err, "");
    // 0.01 beats at 120 bpm and 48000 Hz: 240 frames.
    EXPECT_EQ(readAll(wav).size(), 44u + 8u * 240u);
    std::remove(wav.c_str());
    std::remove(path.c_str());
}

}  // namespace
