#pragma once
// The golden corpus, tests/golden: its folder and its stored manifest
// hashes.txt ("<sha256>  <wav name>" per line), for the tests that render
// the corpus through one path or another.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace qvn_test {

inline std::filesystem::path goldenDir() {
    return std::filesystem::path(QVN_SOURCE_DIR) / "tests" / "golden";
}

// The stored hashes by WAV name; empty when the manifest cannot be read.
inline std::map<std::string, std::string> goldenHashes() {
    std::ifstream in(goldenDir() / "hashes.txt");
    std::map<std::string, std::string> hashes;
    std::string hash, name;
    while (in >> hash >> name) hashes[name] = hash;
    return hashes;
}

}  // namespace qvn_test
