// qvn-dataset in a folder others can reach: merged shards whose labels the
// recipe does not make, links planted at the files of a set, a folder in use
// by another run, a folder that holds no run, damaged kept labels and
// running out of memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "output/sha256.h"

// AddressSanitizer's build (g++ says so by a macro, clang++ by a feature).
#if defined(__SANITIZE_ADDRESS__)
#define QVN_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVN_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using qvn_test::readAll;
using qvn_test::scratch;
using qvn_test::writeAll;
using Result = qvn_test::ProgramResult;

// The program's run, its output streams in a folder of their own.
Result runProgram(const std::string& program, const std::vector<std::string>& args) {
    return qvn_test::runProgram(scratch("output"), program, args);
}

Result dataset(const std::vector<std::string>& args) { return runProgram(QVN_DATASET_BIN, args); }

const char kRecipe[] = R"({"seed": 5, "size": 6, "note": {"pitch": [48, 60], "seconds": 0.1},
 "sample": {"flt_cutoff": {}, "flt_res": {}}, "accept": {"min_rms_dbfs": -60, "max_attempts": 4}})";

// Replaces the first `from` in `text`; from "STORED", puts a 1 before the
// first stored value, which the draw then no longer gives.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    if (from == "STORED") {
        const size_t value = text.find(": ", text.find("\"stored\": {\""));
        ASSERT_NE(value, std::string::npos);
        text.insert(value + 2, "1");
        return;
    }
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A finished set in `dir`/set from kRecipe; "" on success.
std::string makeSet(const std::string& dir, const std::vector<std::string>& extra = {}) {
    writeAll(dir + "/recipe.json", kRecipe);
    std::vector<std::string> args{dir + "/recipe.json", dir + "/set"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = dataset(args);
    return r.status == 0 ? std::string() : r.err;
}

// A shard's label line changed as an attacker would, its manifest updated to
// match, so only the labels themselves can give it away.
TEST(DatasetSafety, MergeRefusesShardLabelsTheRecipeDoesNotMake) {
    const struct {
        const char* name;
        std::string from, to;
    } cases[] = {
        {"id leaving the folder", "{\"id\": \"2\",", "{\"id\": \"../../escape\","},
        {"id of another item", "{\"id\": \"2\",", "{\"id\": \"4\","},
        {"index of another item", "\"index\": 2,", "\"index\": 4,"},
        {"attempts beyond any integer", "\"attempts\": ", "\"attempts\": 1e30, \"x\": "},
        {"split", "\"split\": \"train\"", "\"split\": \"test\""},
        {"stored values beyond the columns", "\"stored\": {\"", "\"stored\": {\"x\": 1, \""},
        {"a stored value the draw does not give", "STORED", ""},
        {"hash not hex", "\"sha256\": \"", "\"sha256\": \"zz"},
    };
    for (const auto& c : cases) {
        const std::string dir = scratch("merge");
        writeAll(dir + "/recipe.json", kRecipe);
        for (const char* shard : {"0/2", "1/2"}) {
            const Result r = dataset(
                {dir + "/recipe.json", dir + "/s" + std::string(1, shard[0]), "--shard", shard});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string shard = dir + "/s0";
        std::string labels = readAll(shard + "/labels.jsonl");
        const size_t line = labels.find("{\"id\": \"2\",");
        ASSERT_NE(line, std::string::npos);
        std::string second = labels.substr(line);
        replaceOnce(second, c.from, c.to);
        const std::string oldDigest = qvn_job::sha256Hex(labels.data(), labels.size());
        labels = labels.substr(0, line) + second;
        writeAll(shard + "/labels.jsonl", labels);
        std::string manifest = readAll(shard + "/manifest.json");
        replaceOnce(manifest, oldDigest, qvn_job::sha256Hex(labels.data(), labels.size()));
        writeAll(shard + "/manifest.json", manifest);
        // The file the moved id names, with the hash the label claims.
        std::rename((shard + "/audio/2.wav").c_str(), (dir + "/escape.wav").c_str());
        symlink((dir + "/escape.wav").c_str(), (shard + "/audio/2.wav").c_str());

        mkdir((dir + "/out").c_str(), 0777);
        const Result r = dataset({"--merge", dir + "/out/deep", dir + "/s0", dir + "/s1"});
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
        EXPECT_NE(r.err.find("is not a label the recipe makes"), std::string::npos)
            << c.name << ": " << r.err;
        struct stat st;
        EXPECT_NE(stat((dir + "/out/deep/manifest.json").c_str(), &st), 0) << c.name;
        // "audio/../../escape.wav" from OUT is beside OUT.
        EXPECT_NE(stat((dir + "/out/escape.wav").c_str(), &st), 0) << c.name;
    }
}

// A link planted at a file of a finished set, pointing outside it: --resume
// replaces the link or refuses, and never writes the file it names.
TEST(DatasetSafety, ResumeNeverWritesThroughPlantedLinks) {
    const struct {
        const char* name;
        bool folder;
    } planted[] = {{"audio/3.wav", false},   {"labels.jsonl", false},      {"params.npy", false},
                   {"manifest.json", false}, {"recipe.json", false},       {"audio.npy", false},
                   {".qvn-dataset", true},   {".qvn-dataset.lock", false}, {"audio", true}};
    for (const auto& [name, folder] : planted) {
        const std::string dir = scratch("links");
        ASSERT_EQ(makeSet(dir, {"--npy"}), "");
        const std::string victim = dir + "/victim";
        const std::string path = dir + "/set/" + name;
        if (folder) {
            mkdir(victim.c_str(), 0777);
            writeAll(victim + "/3.wav", "precious");
            writeAll(victim + "/3.json", "precious\n");
            std::system(("rm -rf '" + path + "'").c_str());
        } else {
            writeAll(victim, "precious");
            std::remove(path.c_str());
        }
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0) << name;
        const Result r = dataset({dir + "/recipe.json", dir + "/set", "--resume", "--npy"});
        if (folder) {
            EXPECT_EQ(readAll(victim + "/3.wav"), "precious") << name;
            EXPECT_EQ(readAll(victim + "/3.json"), "precious\n") << name;
        } else {
            EXPECT_EQ(readAll(victim), "precious") << name;
        }
        if (r.status == 0) {
            EXPECT_FALSE(isLink(path)) << name << " is still a link after a resume";
            EXPECT_EQ(dataset({"--verify", dir + "/set"}).status, 0) << name;
        } else {
            EXPECT_NE(r.err.find(dir + "/set"), std::string::npos) << name << ": " << r.err;
        }
    }
}

TEST(DatasetSafety, SecondRunIntoAFolderInUseIsRefused) {
    const std::string dir = scratch("lock");
    writeAll(dir + "/recipe.json", kRecipe);
    mkdir((dir + "/set").c_str(), 0777);
    // Another run's lock, held by this process while the program runs.
    const int fd = ::open((dir + "/set/.qvn-dataset.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{dir + "/recipe.json", dir + "/set"},
          std::vector<std::string>{dir + "/recipe.json", dir + "/set", "--resume"}}) {
        const Result r = dataset(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qvn-dataset: " + dir +
                             "/set is in use by another qvn-dataset run (it holds " + dir +
                             "/set/.qvn-dataset.lock)\n");
    }
    ::close(fd);
    const Result r = dataset({dir + "/recipe.json", dir + "/set"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(DatasetSafety, ResumeRefusesAFolderWithoutARun) {
    const std::string dir = scratch("foreign");
    writeAll(dir + "/recipe.json", kRecipe);
    mkdir((dir + "/mine").c_str(), 0777);
    mkdir((dir + "/mine/audio").c_str(), 0777);
    writeAll(dir + "/mine/notes.txt", "mine");
    writeAll(dir + "/mine/labels.jsonl", "mine");
    writeAll(dir + "/mine/audio/0.wav", "mine");
    writeAll(dir + "/mine/audio.npy", "mine");
    const Result r = dataset({dir + "/recipe.json", dir + "/mine", "--resume"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvn-dataset: " + dir +
                         "/mine holds no qvn-dataset run (no work folder and no data-set "
                         "manifest): refusing to resume into it\n");
    for (const char* name : {"notes.txt", "labels.jsonl", "audio/0.wav", "audio.npy"})
        EXPECT_EQ(readAll(dir + "/mine/" + name), "mine") << name;
}

// Kept labels with a damaged field are made again, so the resumed folder
// is the one a fresh run makes.
TEST(DatasetSafety, ResumeRemakesItemsWithDamagedLabels) {
    const std::string dir = scratch("damaged");
    ASSERT_EQ(makeSet(dir), "");
    const std::string fresh = readAll(dir + "/set/labels.jsonl");
    const struct {
        const char* name;
        std::string from, to;
    } cases[] = {
        {"attempts beyond any integer", "\"attempts\": 1,", "\"attempts\": 1e30,"},
        {"attempts beyond the recipe's", "\"attempts\": 1,", "\"attempts\": 5,"},
        {"frames negative", "\"frames\": ", "\"frames\": -1, \"x\": "},
        {"index of another item", "\"index\": 3,", "\"index\": 4,"},
        {"stored values beyond the columns", "\"stored\": {\"", "\"stored\": {\"x\": 1, \""},
        {"a stored value the draw does not give", "STORED", ""},
        {"split", "\"split\": \"train\"", "\"split\": \"valid\""},
    };
    for (const auto& c : cases) {
        std::string labels = fresh;
        const size_t line = labels.find("{\"id\": \"3\",");
        ASSERT_NE(line, std::string::npos);
        std::string rest = labels.substr(line);
        replaceOnce(rest, c.from, c.to);
        writeAll(dir + "/set/labels.jsonl", labels.substr(0, line) + rest);
        const Result r = dataset({dir + "/recipe.json", dir + "/set", "--resume"});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_NE(r.out.find("\"rendered\": 1, \"kept\": 5,"), std::string::npos)
            << c.name << ": " << r.out;
        EXPECT_TRUE(readAll(dir + "/set/labels.jsonl") == fresh) << c.name;
    }
}

// Items too long for the memory allowed: one line and status 1, not an abort.
TEST(DatasetSafety, OutOfMemoryIsAOneLineError) {
#ifdef QVN_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer cannot start under a limit on address space";
#endif
    const std::string dir = scratch("memory");
    writeAll(dir + "/recipe.json",
             R"({"seed": 1, "size": 2, "note": {"pitch": 60, "seconds": 3000}})");
    const Result r =
        runProgram("/bin/sh", {"-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"", QVN_DATASET_BIN,
                               dir + "/recipe.json", dir + "/set", "--workers", "1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("out of memory making item 0"), std::string::npos) << r.err;
}

}  // namespace
