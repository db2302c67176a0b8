// Golden renders: every job file in tests/golden is rendered by the built
// program and the SHA-256 of each WAV file it writes is compared with the
// stored manifest tests/golden/hashes.txt ("<sha256>  <wav name>" per line).
// Any change in output, however small, names the jobs whose files changed.
// After a deliberate change, scripts/update_golden.sh rewrites the manifest.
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

#include "json/json.h"

namespace {

namespace fs = std::filesystem;

// SHA-256 of a byte string, as 64 lower-case hex digits.
std::string sha256Hex(const std::string& bytes) {
    static const uint32_t kRound[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    // Message, a 1 bit, zeros up to 56 mod 64 bytes, then the bit length.
    std::string msg = bytes;
    const uint64_t bitLength = uint64_t(bytes.size()) * 8u;
    msg.push_back(char(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    for (int i = 7; i >= 0; --i) msg.push_back(char((bitLength >> (8 * i)) & 0xffu));

    for (size_t block = 0; block < msg.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + block + 4 * i);
            w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                                ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
    }

    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : h) {
        for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kHex[(word >> shift) & 0xfu]);
    }
    return hex;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path goldenDir() { return fs::path(QVN_SOURCE_DIR) / "tests" / "golden"; }

// The corpus: the job files of tests/golden by name, without ".json".
std::vector<std::string> corpusJobFiles() {
    std::vector<std::string> stems;
    for (const auto& entry : fs::directory_iterator(goldenDir())) {
        if (entry.path().extension() == ".json") stems.push_back(entry.path().stem().string());
    }
    std::sort(stems.begin(), stems.end());
    return stems;
}

// The stored hashes by WAV name.
std::map<std::string, std::string> readManifest() {
    std::map<std::string, std::string> hashes;
    std::istringstream lines(readFile(goldenDir() / "hashes.txt"));
    std::string hash, name;
    while (lines >> hash >> name) hashes[name] = hash;
    return hashes;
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

// A fresh directory that removes itself.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "qvn-golden-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks: the padding no longer fits after 56 bytes.
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every WAV name in the corpus is unique and has a stored hash, and every
// stored hash belongs to a job of the corpus.
TEST(GoldenManifest, MatchesTheCorpusOutputs) {
    const auto manifest = readManifest();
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
    const auto manifest = readManifest();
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
