// qvn-batch at the edges a user meets: a resume killed part way and a second
// run sharing the stats file, outputs the system will not write (each error
// with its reason), more workers than jobs or than the system will start,
// and entries of an input folder that are not files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/common/audio_output.h"
#include "common/child_program.h"
#include "common/test_util.h"
#include "json/json.h"
#include "output/audio_format.h"

// AddressSanitizer's shadow memory needs terabytes of address space.
#if defined(__SANITIZE_ADDRESS__)
#define QVN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVN_TEST_SANITIZED 1
#endif
#endif
#ifndef QVN_TEST_SANITIZED
#define QVN_TEST_SANITIZED 0
#endif

namespace {

namespace fs = std::filesystem;

using qvn_test::ProgramResult;
using qvn_test::readAll;
using qvn_test::TempDir;
using qvn_test::writeAll;

ProgramResult batch(const std::vector<std::string>& args, const fs::path& cwd,
                    qvn_test::ChildOptions o = {}) {
    o.cwd = cwd.string();
    const std::string out = (cwd / ".stdout").string(), err = (cwd / ".stderr").string();
    ProgramResult r;
    qvn_test::finishChild(qvn_test::startChild(QVN_BATCH_BIN, args, out, err, o), out, err, &r);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// `count` short jobs writing j0.wav, j1.wav, ...
std::string shortJobs(int count) {
    std::string jobs = "{\"jobs\": [";
    for (int i = 0; i < count; ++i)
        jobs += std::string(i ? ", " : "") + "{\"out\": \"j" + std::to_string(i) +
                ".wav\", \"beats\": 1, \"notes\": [{\"pitch\": " + std::to_string(40 + i) + "}]}";
    return jobs + "]}";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

bool parses(const std::string& line, qvn_json::Json& j) {
    qvn_json::Parser parser(line);
    return parser.parse(j) && j.tag == qvn_json::JsonTag::Object;
}

// "out" -> "status" of the job lines of a stats file.
std::map<std::string, std::string> statuses(const std::string& text) {
    std::map<std::string, std::string> found;
    for (const std::string& line : lines(text)) {
        qvn_json::Json j;
        if (parses(line, j) && j.get("out") != nullptr)
            found[j.get("out")->text] = j.get("status")->text;
    }
    return found;
}

bool anyTemporary(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".qvn-tmp-") != std::string::npos) return true;
    return false;
}

// A resume killed while it renders keeps every line the earlier run wrote,
// so the next resume skips what was finished; while it runs, other runs
// naming its stats file are refused and change nothing.
TEST(BatchLimits, KilledResumeKeepsTheStatsAndOtherRunsAreRefused) {
    TempDir dir;
    writeAll((dir.path / "jobs.json").string(), shortJobs(8));
    ASSERT_EQ(batch({"--workers", "2", "--stats", "s.jsonl", "jobs.json"}, dir.path).status, 0);
    for (int i = 4; i < 8; ++i) fs::remove(dir.path / ("j" + std::to_string(i) + ".wav"));
    // As a run killed in the middle of a line leaves it.
    const std::string earlier = readAll((dir.path / "s.jsonl").string()) + "{\"out\": \"j";
    writeAll((dir.path / "s.jsonl").string(), earlier);

    // The resume skips j0-j3 and pauses its two workers in j4 and j5.
    qvn_test::ChildOptions paused;
    paused.cwd = dir.path.string();
    const std::string marker = (dir.path / "paused").string();
    paused.env = {{"QVN_TEST_PAUSE_AFTER_TEMP", marker}};
    const std::string out = (dir.path / "a.out").string(), err = (dir.path / "a.err").string();
    const pid_t pid = qvn_test::startChild(
        QVN_BATCH_BIN, {"--resume", "--workers", "2", "--stats", "s.jsonl", "jobs.json"}, out, err,
        paused);
    ASSERT_GT(pid, 0);
    if (!qvn_test::waitForLines(pid, marker, 2)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the resume did not pause: " << readAll(err);
    }
    const std::vector<std::vector<std::string>> others = {
        {"--stats", "s.jsonl", "jobs.json"},
        {"--resume", "--stats", "s.jsonl", "jobs.json"},
        {"--check", "--stats", "s.jsonl", "jobs.json"},
    };
    for (const auto& args : others) {
        const ProgramResult r = batch(args, dir.path);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("s.jsonl is the stats file of another run"), std::string::npos)
            << r.err;
    }
    kill(pid, SIGKILL);
    EXPECT_EQ(qvn_test::finishChild(pid, out, err), 128 + SIGKILL);

    // Everything earlier is still there; the resume's own lines follow on
    // lines of their own.
    const std::string kept = readAll((dir.path / "s.jsonl").string());
    ASSERT_EQ(kept.compare(0, earlier.size(), earlier), 0) << kept;
    const std::vector<std::string> own = lines(kept.substr(earlier.size()));
    ASSERT_EQ(own.size(), 5u) << kept;  // the end of the half line, then j0-j3 skipped
    EXPECT_EQ(own[0], "");
    for (size_t i = 1; i < own.size(); ++i) {
        qvn_json::Json j;
        EXPECT_TRUE(parses(own[i], j) && j.get("status")->text == "skipped") << own[i];
    }

    // The next resume finishes the run; its stats hold each job once.
    ASSERT_EQ(batch({"--resume", "--stats", "s.jsonl", "jobs.json"}, dir.path).status, 0);
    const std::string final = readAll((dir.path / "s.jsonl").string());
    EXPECT_EQ(lines(final).size(), 9u) << final;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 8; ++i)
        expected["j" + std::to_string(i) + ".wav"] = i < 4 ? "skipped" : "ok";
    EXPECT_EQ(statuses(final), expected);
    EXPECT_FALSE(anyTemporary(dir.path));
}

// Every output that cannot be written fails its job alone, with the path and
// the system's reason, in each writer: wav-float (streamed as qvn-render
// writes it), PCM and FLAC.
TEST(BatchLimits, WriteErrorsGiveTheReason) {
    const std::string longName(300, 'n');
    struct Case {
        const char* out;
        int error;
    };
    const Case cases[] = {
        {"folder.wav", EISDIR},
        {"full.wav", ENOSPC},
        {"big.wav", EFBIG},
        {nullptr, ENAMETOOLONG},
    };
    for (const char* format : {"wav-float", "wav-pcm16", "flac16"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        fs::create_directory(dir.path / "folder.wav");
        fs::create_directory(dir.path / "folder.flac");
        fs::create_symlink("/dev/full", dir.path / "full.wav");
        fs::create_symlink("/dev/full", dir.path / "full.flac");
        std::string jobs = "{\"jobs\": [";
        for (const Case& c : cases) {
            const std::string out = c.out != nullptr ? c.out : longName + ".wav";
            // Ten seconds of sound for big.wav, beyond the file-size limit in
            // every format; the others would fit.
            const std::string beats = c.error == EFBIG ? "20" : "0.05";
            jobs += std::string(jobs.back() == '[' ? "" : ", ") + "{\"out\": \"" + out +
                    "\", \"beats\": " + beats +
                    ", \"values\": {\"osc1_type\": 4}, \"notes\": [{\"pitch\": 40, "
                    "\"duration\": " +
                    beats + "}]}";
        }
        writeAll((dir.path / "jobs.json").string(), jobs + "]}");
        qvn_test::ChildOptions o;
        o.fileSizeLimit = 64 << 10;
        const ProgramResult r =
            batch({"--format", format, "--workers", "2", "jobs.json"}, dir.path, o);
        EXPECT_EQ(r.status, 1) << r.err;
        qvn_job::AudioFormat f;
        ASSERT_TRUE(qvn_job::parseFormat(format, f));
        for (const Case& c : cases) {
            const std::string out =
                qvn_apps::outputPath(c.out != nullptr ? c.out : longName + ".wav", f);
            const std::string message =
                "cannot write " + out + ": " + std::strerror(c.error) + "\n";
            EXPECT_NE(r.err.find(message), std::string::npos) << message << r.err;
        }
        EXPECT_FALSE(fs::exists(dir.path / qvn_apps::outputPath("big.wav", f)));
        EXPECT_FALSE(anyTemporary(dir.path));
    }
}

// At most one thread per job, and a thread the system will not start (here
// an address-space limit that holds a few dozen) leaves the run to the
// threads that did start.
TEST(BatchLimits, WorkersBeyondJobsOrTheSystemsLimit) {
#if QVN_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
    struct Case {
        int jobs;
        const char* workers;
        bool allStart;
    };
    for (const Case c : {Case{20, "900", true}, Case{300, "300", false}}) {
        SCOPED_TRACE(c.workers);
        TempDir dir;
        std::string jobs = "{\"jobs\": [";
        for (int i = 0; i < c.jobs; ++i)
            jobs += std::string(i ? ", " : "") + "{\"out\": \"t" + std::to_string(i) +
                    ".wav\", \"beats\": 0.1}";
        writeAll((dir.path / "jobs.json").string(), jobs + "]}");
        qvn_test::ChildOptions o;
        o.addressSpaceLimit = rlim_t{2} << 30;
        const ProgramResult r =
            batch({"--workers", c.workers, "--stats", "-", "jobs.json"}, dir.path, o);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> all = lines(r.out);
        ASSERT_EQ(all.size(), size_t(c.jobs) + 1);
        qvn_json::Json totals;
        ASSERT_TRUE(parses(all.back(), totals));
        EXPECT_EQ(totals.num("ok", -1), c.jobs);
        const double workers = totals.num("workers", -1);
        if (c.allStart) {
            EXPECT_EQ(workers, c.jobs);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_GE(workers, 1);
            EXPECT_LT(workers, c.jobs);
            EXPECT_NE(r.err.find("qvn-batch: cannot start worker thread "), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("going on with " + std::to_string(int(workers))),
                      std::string::npos)
                << r.err;
        }
    }
}

// A FIFO (or any entry that is not a file) named *.json in an input folder
// is skipped with a notice, in rendering and in --check, instead of waiting
// for a writer forever.
TEST(BatchLimits, NonRegularEntriesOfAFolderAreSkipped) {
    TempDir dir;
    fs::create_directory(dir.path / "in");
    writeAll((dir.path / "in" / "a.json").string(), R"({"out": "a.wav", "beats": 0.5})");
    ASSERT_EQ(mkfifo((dir.path / "in" / "pipe.json").c_str(), 0600), 0);
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "--check" : "render");
        std::vector<std::string> args = {"in"};
        if (check) args.insert(args.begin(), "--check");
        const ProgramResult r = batch(args, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("qvn-batch: skipping in/pipe.json: not a regular file"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_TRUE(fs::exists(dir.path / "a.wav"));
}

}  // namespace
