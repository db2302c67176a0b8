// The command-line conventions every companion program keeps, checked on
// each through one table: --help and --version on standard output with
// status 0, --opt=value as --opt value, an unknown option named with the
// nearest valid one (status 2), output folders made as needed, and an
// unreadable input as one line "PROGRAM: what: OS reason" (status 1).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;
using qvn_test::ProgramResult;

struct Program {
    std::string name;
    std::string bin;
    std::vector<std::string> run;         // a small run whose outputs go to folders not yet made
    std::vector<std::string> outputs;     // what that run writes
    std::vector<std::string> unreadable;  // the same run with a missing input
};

ProgramResult runIn(const fs::path& dir, const std::string& bin,
                    const std::vector<std::string>& args) {
    const std::string out = (dir / ".stdout").string(), err = (dir / ".stderr").string();
    return qvn_test::finishProgram(qvn_test::startProgram(bin, args, out, err, dir.string()), out,
                                   err);
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.begin(), more.begin(), more.end());
    return args;
}

TEST(Conventions, EveryCompanionProgramKeepsThem) {
    qvn_test::TempDir dir("conventions");
    qvn_test::writeAll((dir.path / "job.json").string(),
                       R"({"out": "renders/deep/one.wav", "beats": 1, "notes": [{"pitch": 60}]})");
    qvn_test::writeAll((dir.path / "recipe.json").string(),
                       R"({"seed": 1, "size": 2, "note": {"pitch": 60, "seconds": 0.05}})");
    const Program programs[] = {
        {"qvn-batch",
         QVN_BATCH_BIN,
         {"--workers=2", "--stats=logs/deep/stats.jsonl", "job.json"},
         {"renders/deep/one.wav", "logs/deep/stats.jsonl"},
         {"--workers=2", "missing.json"}},
        {"qvn-dataset",
         QVN_DATASET_BIN,
         {"--workers=2", "recipe.json", "sets/deep/small"},
         {"sets/deep/small/manifest.json"},
         {"--workers=2", "missing.json", "sets/other"}},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string hint = " (" + p.name + " --help lists the options)\n";

        ProgramResult r = runIn(dir.path, p.bin, {"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: " + p.name + " ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--workers N"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");

        r = runIn(dir.path, p.bin, {"--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(p.name + " ", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        EXPECT_EQ(r.err, "");

        // A misspelt option, and an unknown one in the --opt=value form.
        r = runIn(dir.path, p.bin, with(p.run, {"--wrokers", "2"}));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  p.name + ": unknown option '--wrokers' (did you mean '--workers'?)" + hint);
        EXPECT_EQ(r.out, "");
        r = runIn(dir.path, p.bin, with(p.run, {"--progres=y"}));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  p.name + ": unknown option '--progres' (did you mean '--progress'?)" + hint);
        r = runIn(dir.path, p.bin, with(p.run, {"--workers=0"}));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, p.name + ": --workers: takes a whole number from 1 to 4096" + hint);

        // Nothing written before here; --opt=value works and every output
        // folder is made.
        for (const std::string& o : p.outputs) EXPECT_FALSE(fs::exists(dir.path / o)) << o;
        r = runIn(dir.path, p.bin, p.run);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& o : p.outputs) EXPECT_TRUE(fs::is_regular_file(dir.path / o)) << o;

        r = runIn(dir.path, p.bin, p.unreadable);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, p.name + ": cannot read missing.json: No such file or directory\n");
    }
}

}  // namespace
