// qvn-batch run as a user runs it: outputs byte for byte against the golden
// hashes and against qvn-render, shards, kill -9 and --resume, failures that
// stay with their job, refusals, exit statuses and --check from the command
// line.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/golden.h"
#include "common/test_util.h"
#include "json/json.h"
#include "output/sha256.h"

namespace {

namespace fs = std::filesystem;
using qvn_test::goldenDir;
using qvn_test::goldenHashes;

using Result = qvn_test::ProgramResult;

std::string readAll(const fs::path& path) { return qvn_test::readAll(path.string()); }

void writeAll(const fs::path& path, const std::string& text) {
    qvn_test::writeAll(path.string(), text);
}

using qvn_test::TempDir;

// Starts `program` with `args` in folder `cwd`, its output streams sent to
// files in that folder.
pid_t start(const char* program, const std::vector<std::string>& args, const fs::path& cwd) {
    const pid_t pid = qvn_test::startProgram(program, args, (cwd / ".stdout").string(),
                                             (cwd / ".stderr").string(), cwd.string());
    EXPECT_GE(pid, 0) << program;
    return pid;
}

Result finish(pid_t pid, const fs::path& cwd) {
    Result r = qvn_test::finishProgram(pid, (cwd / ".stdout").string(), (cwd / ".stderr").string());
    fs::remove(cwd / ".stdout");
    fs::remove(cwd / ".stderr");
    return r;
}

Result batch(const std::vector<std::string>& args, const fs::path& cwd) {
    return finish(start(QVN_BATCH_BIN, args, cwd), cwd);
}

// File name -> SHA-256 of every file in `dir` (the program's own stream
// files excluded).
std::map<std::string, std::string> digestsIn(const fs::path& dir) {
    std::map<std::string, std::string> digests;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == ".stdout" || name == ".stderr" || e.path().extension() != ".wav") continue;
        digests[name] = qvn_job::sha256OfFile(e.path().string());
    }
    return digests;
}

std::vector<qvn_json::Json> jsonLines(const std::string& text) {
    std::vector<qvn_json::Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        qvn_json::Json j;
        qvn_json::Parser parser(line);
        EXPECT_TRUE(parser.parse(j)) << line;
        lines.push_back(j);
    }
    return lines;
}

// The golden corpus as one run, at one worker and at eight: every file
// matches its stored hash, and each result line records the digest of the
// file it wrote.
TEST(BatchProgram, GoldenCorpusMatchesAtOneAndEightWorkers) {
    const auto expected = goldenHashes();
    ASSERT_FALSE(expected.empty());
    for (const char* workers : {"1", "8"}) {
        TempDir dir;
        const Result r =
            batch({"--workers", workers, "--stats", "stats.jsonl", goldenDir().string()}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(digestsIn(dir.path), expected) << workers << " workers";
        const auto lines = jsonLines(readAll(dir.path / "stats.jsonl"));
        ASSERT_EQ(lines.size(), expected.size() + 1);
        std::set<double> indices;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string out = lines[i].get("out")->text;
            EXPECT_EQ(lines[i].get("status")->text, "ok") << out;
            EXPECT_EQ(lines[i].get("sha256")->text, expected.at(out)) << out;
            indices.insert(lines[i].get("index")->number);
        }
        EXPECT_EQ(indices.size(), expected.size());
        EXPECT_EQ(*indices.rbegin(), double(expected.size() - 1));
        const qvn_json::Json& totals = lines.back();
        EXPECT_TRUE(totals.get("totals")->boolean);
        EXPECT_EQ(totals.num("ok", -1), double(expected.size()));
        // The release that rendered them, from the source tree's VERSION file.
        std::string version = readAll(std::filesystem::path(QVN_SOURCE_DIR) / "VERSION");
        version.erase(version.find_last_not_of("\n") + 1);
        ASSERT_NE(totals.get("engine_version"), nullptr);
        EXPECT_EQ(totals.get("engine_version")->text, version);
    }
}

// Three shards, run one after another into one folder, write exactly the
// files of the full run, and their result lines cover every index once.
TEST(BatchProgram, UnionOfThreeShardsIsTheFullRun) {
    TempDir full, shards;
    ASSERT_EQ(batch({goldenDir().string()}, full.path).status, 0);
    std::multiset<double> indices;
    for (int i = 0; i < 3; ++i) {
        const std::string stats = "stats" + std::to_string(i) + ".jsonl";
        const Result r = batch({"--shard", std::to_string(i) + "/3", "--workers", "3", "--stats",
                                stats, goldenDir().string()},
                               shards.path);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& line : jsonLines(readAll(shards.path / stats))) {
            if (line.get("totals") != nullptr) continue;
            EXPECT_EQ(int(line.num("index", -1)) % 3, i);
            indices.insert(line.num("index", -1));
        }
    }
    const auto all = digestsIn(full.path);
    EXPECT_EQ(digestsIn(shards.path), all);
    EXPECT_EQ(indices.size(), all.size());
    EXPECT_EQ(std::set<double>(indices.begin(), indices.end()).size(), all.size());
}

// Temporaries in a folder.
std::vector<std::string> temporariesIn(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.find(".qvn-tmp-") != std::string::npos) found.push_back(name);
    }
    return found;
}

// A batch of long jobs stopped part way, by SIGTERM and by SIGKILL: no output
// is partial; SIGTERM leaves no temporary, and --resume skips what the stats
// file records, renders the rest and removes the temporaries SIGKILL left.
TEST(BatchProgram, ResumeAfterInterruptionCompletesTheRun) {
    std::string jobs = "{\"rate\": 48000, \"jobs\": [";
    const int count = 24;
    for (int i = 0; i < count; ++i) {
        jobs += std::string(i ? ", " : "") + "{\"out\": \"k" + std::to_string(i) +
                ".wav\", \"bpm\": 60, \"beats\": 6, \"values\": {\"osc1_type\": 1, "
                "\"osc1_unison\": 7, \"flt_type\": 6}, \"notes\": [{\"pitch\": " +
                std::to_string(36 + i) + ", \"start\": 0, \"duration\": 5}]}";
    }
    TempDir reference;
    writeAll(reference.path / "long.json", jobs + "]}");
    ASSERT_EQ(batch({"long.json"}, reference.path).status, 0);
    const auto expected = digestsIn(reference.path);
    ASSERT_EQ(expected.size(), size_t(count));

    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        writeAll(dir.path / "long.json", jobs + "]}");
        const pid_t pid =
            start(QVN_BATCH_BIN, {"--workers", "2", "--stats", "s.jsonl", "long.json"}, dir.path);
        // Stopped once a few jobs have finished, with others in the middle.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::istringstream lines(readAll(dir.path / "s.jsonl"));
            int n = 0;
            for (std::string line; std::getline(lines, line);) ++n;
            if (n >= 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, sig);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig)
            << "the run ended before it was stopped";

        // Every output there is whole.
        const auto before = digestsIn(dir.path);
        EXPECT_LT(before.size(), size_t(count));
        for (const auto& [name, digest] : before) EXPECT_EQ(digest, expected.at(name)) << name;
        if (sig == SIGTERM) {
            EXPECT_EQ(temporariesIn(dir.path), std::vector<std::string>{});
        }

        const Result r = batch({"--resume", "--stats", "s.jsonl", "long.json"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(digestsIn(dir.path), expected);
        int skipped = 0;
        for (const auto& line : jsonLines(readAll(dir.path / "s.jsonl"))) {
            const qvn_json::Json* status = line.get("status");
            if (status != nullptr && status->text == "skipped") ++skipped;
        }
        EXPECT_GE(skipped, 3);
        EXPECT_EQ(temporariesIn(dir.path), std::vector<std::string>{});
    }
}

// A resumed run renders again an output whose bytes no longer match the
// recorded digest.
TEST(BatchProgram, ResumeRendersAChangedOutputAgain) {
    TempDir dir;
    writeAll(dir.path / "two.json",
             R"({"jobs": [{"out": "a.wav", "beats": 1, "notes": [{"pitch": 60}]},
                          {"out": "b.wav", "beats": 1, "notes": [{"pitch": 64}]}]})");
    ASSERT_EQ(batch({"--stats", "s.jsonl", "two.json"}, dir.path).status, 0);
    const auto good = digestsIn(dir.path);
    writeAll(dir.path / "b.wav", "damaged");
    ASSERT_EQ(batch({"--resume", "--stats", "s.jsonl", "two.json"}, dir.path).status, 0);
    EXPECT_EQ(digestsIn(dir.path), good);
    std::map<std::string, std::string> statusOf;
    for (const auto& line : jsonLines(readAll(dir.path / "s.jsonl")))
        if (line.get("out") != nullptr) statusOf[line.get("out")->text] = line.get("status")->text;
    EXPECT_EQ(statusOf["a.wav"], "skipped");
    EXPECT_EQ(statusOf["b.wav"], "ok");
}

// A job that cannot be written fails alone: the others are rendered, the
// status is 1 and one line names the file, the job, its output and why.
// Duplicate outputs and an output that is an input are refused the same way.
TEST(BatchProgram, FailuresAndRefusalsStayWithTheirJob) {
    TempDir dir;
    writeAll(dir.path / "mixed.json",
             R"({"jobs": [{"out": "good0.wav", "beats": 1, "notes": [{"pitch": 60}]},
                          {"out": "mixed.json/sub/x.wav", "beats": 1},
                          {"out": "good0.wav", "beats": 1},
                          {"out": "mixed.json", "beats": 1},
                          {"beats": 1},
                          {"out": "good1.wav", "beats": 1, "notes": [{"pitch": 67}]}]})");
    const std::string original = readAll(dir.path / "mixed.json");
    const Result r = batch({"--workers", "4", "mixed.json"}, dir.path);
    EXPECT_EQ(r.status, 1);
    // Its folder cannot be made: a file holds the name.
    EXPECT_NE(r.err.find("qvn-batch: mixed.json job 1 (#1, mixed.json/sub/x.wav): cannot create "
                         "folder mixed.json/sub: Not a directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("mixed.json job 2 (#2, good0.wav): output good0.wav is also the output "
                         "of mixed.json job 0 (#0): refused"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("mixed.json job 3 (#3, mixed.json): output mixed.json is the input file "
                         "mixed.json: refused"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("mixed.json job 4 (#4, no out): job missing 'out'"), std::string::npos)
        << r.err;
    EXPECT_EQ(readAll(dir.path / "mixed.json"), original);
    const auto written = digestsIn(dir.path);
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written.count("good0.wav") + written.count("good1.wav"), 2u);
}

// Each output is the file qvn-render writes for the job, here for a single
// job file given directly and with a path relative to the current folder.
TEST(BatchProgram, SingleJobFileMatchesQvnRender) {
    TempDir a, b;
    const std::string job =
        R"({"out": "sub/one.wav", "rate": 44100, "bpm": 97, "beats": 2,
            "values": {"osc1_type": 3, "osc1_fm_index": 4}, "notes": [{"pitch": 50, "vel": 90}]})";
    for (const TempDir* d : {&a, &b}) {
        writeAll(d->path / "one.json", job);
        fs::create_directory(d->path / "sub");
    }
    ASSERT_EQ(batch({"one.json"}, a.path).status, 0);
    ASSERT_EQ(finish(start(QVN_RENDER_BIN, {"render", "one.json"}, b.path), b.path).status, 0);
    EXPECT_EQ(readAll(a.path / "sub" / "one.wav"), readAll(b.path / "sub" / "one.wav"));
    EXPECT_FALSE(readAll(a.path / "sub" / "one.wav").empty());
}

// Usage errors end with status 2, unreadable or invalid inputs with status
// 1, both before anything is rendered.
TEST(BatchProgram, UsageAndInputErrorsRenderNothing) {
    TempDir dir;
    writeAll(dir.path / "bad.json", "{\"out\": ");
    writeAll(dir.path / "good.json", R"({"out": "g.wav", "beats": 1})");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"--workers", "0", "good.json"}, 2},
        {{"--shard", "3/3", "good.json"}, 2},
        {{"--resume", "good.json"}, 2},
        {{"--bogus", "good.json"}, 2},
        {{"--stats", "good.json", "good.json"}, 2},
        {{"missing.json"}, 1},
        {{"good.json", "bad.json"}, 1},
    };
    for (const auto& c : cases) {
        const Result r = batch(c.args, dir.path);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, c.status) << joined;
        EXPECT_EQ(r.err.rfind("qvn-batch: ", 0), 0u) << joined << r.err;
    }
    EXPECT_EQ(batch({"--check", "bad.json"}, dir.path).err,
              "qvn-batch: invalid JSON in bad.json at line 1, column 9\n");
    EXPECT_FALSE(fs::exists(dir.path / "g.wav"));
    EXPECT_EQ(readAll(dir.path / "good.json"), R"({"out": "g.wav", "beats": 1})");
}

// --check from the command line: exit 0 when clean and 1 with problems; with
// --stats each problem is a JSON line with its pointer. Rendering prints the
// same problems as warnings and still renders, unless --strict.
TEST(BatchProgram, CheckWarningsAndStrict) {
    TempDir dir;
    writeAll(dir.path / "clean.json", R"({"out": "c.wav", "beats": 1, "notes": [{"pitch": 60}]})");
    writeAll(dir.path / "typo.json",
             R"({"jobs": [{"out": "t.wav", "beats": 1, "values": {"flt_cutof": 300}},
                          {"out": "c.wav", "beats": 1}]})");
    EXPECT_EQ(batch({"--check", "clean.json"}, dir.path).status, 0);
    const Result check = batch({"--check", "--stats", "-", "clean.json", "typo.json"}, dir.path);
    EXPECT_EQ(check.status, 1);
    const auto lines = jsonLines(check.out);
    ASSERT_EQ(lines.size(), 3u) << check.out;
    EXPECT_EQ(lines[0].get("pointer")->text, "/jobs/0/values/flt_cutof");
    EXPECT_NE(lines[0].get("problem")->text.find("did you mean 'flt_cutoff'"), std::string::npos);
    EXPECT_EQ(lines[1].get("pointer")->text, "/jobs/1/out");
    EXPECT_EQ(lines[1].num("index", -1), 2.0);
    EXPECT_EQ(lines[2].num("problems", -1), 2.0);
    EXPECT_FALSE(fs::exists(dir.path / "t.wav"));

    const Result warned = batch({"typo.json"}, dir.path);
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("warning: typo.json#/jobs/0/values/flt_cutof"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path / "t.wav"));
    fs::remove(dir.path / "t.wav");

    const Result strict = batch({"--strict", "typo.json"}, dir.path);
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("refused by --strict"), std::string::npos) << strict.err;
    EXPECT_FALSE(fs::exists(dir.path / "t.wav"));
}

}  // namespace
