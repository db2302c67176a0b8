// Golden renders: every job file in tests/golden is rendered by the built
// program and the SHA-256 of each WAV file it writes is compared with the
// stored manifest tests/golden/hashes.txt ("<sha256>  <wav name>" per line).
// Any change in output, however small, names the jobs whose files changed.
// After a deliberate change, scripts/update_golden.sh rewrites the manifest.
#include "common/golden.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "json/json.h"
#include "output/sha256.h"

namespace {

namespace fs = std::filesystem;
using qvn_test::goldenDir;

std::string sha256Hex(const std::string& bytes) {
    return qvn_job::sha256Hex(bytes.data(), bytes.size());
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The corpus: the job files of tests/golden by name, without ".json".
std::vector<std::string> corpusJobFiles() {
    std::vector<std::string> stems;
    for (const auto& entry : fs::directory_iterator(goldenDir())) {
        if (entry.path().extension() == ".json") stems.push_back(entry.path().stem().string());
    }
    std::sort(stems.begin(), stems.end());
    return stems;
}

// The "out" names a job file asks for: one per element of "jobs", or the
// root's own when it is a single job.
std::vector<std::string> outputsOf(const std::string& stem) {
    const std::string text = readFile(goldenDir() / (stem + ".json"));
    qvn_json::Json root;
    qvn_json::Parser parser(text);
    std::vector<std::string> outs;
    if (!parser.parse(root)) return outs;
    const qvn_json::Json* jobs = root.get("jobs");
    std::vector<const qvn_json::Json*> list;
    if (jobs != nullptr && jobs->tag == qvn_json::JsonTag::Array) {
        for (const auto& job : jobs->items) list.push_back(&job);
    } else {
        list.push_back(&root);
    }
    for (const qvn_json::Json* job : list) {
        const qvn_json::Json* out = job->get("out");
        if (out != nullptr && out->tag == qvn_json::JsonTag::String) outs.push_back(out->text);
    }
    return outs;
}

using qvn_test::TempDir;

// Every WAV name in the corpus is unique and has a stored hash, and every
// stored hash belongs to a job of the corpus.
TEST(GoldenManifest, MatchesTheCorpusOutputs) {
    const auto manifest = qvn_test::goldenHashes();
    ASSERT_FALSE(manifest.empty())
        << "no hashes in " << (goldenDir() / "hashes.txt") << "; run scripts/update_golden.sh";
    std::map<std::string, std::string> fileOf;
    for (const std::string& stem : corpusJobFiles()) {
        const auto outs = outputsOf(stem);
        EXPECT_FALSE(outs.empty()) << stem << ".json names no output";
        for (const std::string& out : outs) {
            EXPECT_EQ(out.find('/'), std::string::npos) << out << " in " << stem << ".json";
            const auto [at, fresh] = fileOf.emplace(out, stem);
            EXPECT_TRUE(fresh) << out << " is written by both " << at->second << ".json and "
                               << stem << ".json";
            EXPECT_EQ(manifest.count(out), 1u)
                << "no stored hash for " << out << " of " << stem << ".json";
        }
    }
    for (const auto& [name, hash] : manifest) {
        EXPECT_EQ(fileOf.count(name), 1u) << "stored hash for " << name << " belongs to no job";
        EXPECT_EQ(hash.size(), 64u) << name;
    }
}

class GoldenRender : public testing::TestWithParam<std::string> {};

// Renders one job file of the corpus and compares the hash of every WAV it
// writes; each changed job is named with the file it comes from.
TEST_P(GoldenRender, WavBytesMatchStoredHashes) {
    const std::string stem = GetParam();
    const auto manifest = qvn_test::goldenHashes();
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());

    const std::string command = "cd '" + dir.path.string() + "' && '" QVN_RENDER_BIN "' render '" +
                                (goldenDir() / (stem + ".json")).string() + "' > /dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << stem << ".json failed to render (status " << status << ")";

    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        written.insert(entry.path().filename().string());
    }
    for (const std::string& out : outputsOf(stem)) {
        written.erase(out);
        const fs::path wav = dir.path / out;
        if (!fs::exists(wav)) {
            ADD_FAILURE() << "job " << out << " in " << stem << ".json wrote no file";
            continue;
        }
        const std::string hash = sha256Hex(readFile(wav));
        const auto stored = manifest.find(out);
        if (stored == manifest.end()) {
            ADD_FAILURE() << "job " << out << " in " << stem << ".json has no stored hash";
        } else if (stored->second != hash) {
            ADD_FAILURE() << "job " << out << " in " << stem << ".json changed: rendered " << hash
                          << ", stored " << stored->second;
        }
    }
    for (const std::string& extra : written) {
        ADD_FAILURE() << stem << ".json wrote " << extra << ", which no job names";
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, GoldenRender, testing::ValuesIn(corpusJobFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& ch : name) {
                                 const bool alnum = (ch >= 'a' && ch <= 'z') ||
                                                    (ch >= 'A' && ch <= 'Z') ||
                                                    (ch >= '0' && ch <= '9');
                                 if (!alnum) ch = '_';
                             }
                             return name;
                         });

}  // namespace
