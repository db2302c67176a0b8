#pragma once
// Small file helpers shared by the test programs.
#include <fstream>
#include <sstream>
#include <string>

namespace qvn_test {

// The whole file as bytes; empty when it cannot be read.
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content with `text`.
inline void writeAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace qvn_test
