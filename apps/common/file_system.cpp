#include "apps/common/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace qvn_apps {

namespace fs = std::filesystem;

bool makeFolders(const std::string& folder, std::string& error) {
    std::error_code code;
    fs::create_directories(folder, code);
    // create_directories reports no error for an existing folder, and an
    // error for an existing file of that name only on some library versions.
    if (!code && fs::is_directory(folder, code)) return true;
    if (!code) code = std::make_error_code(std::errc::not_a_directory);
    error = "cannot create folder " + folder + ": " + code.message();
    return false;
}

bool makeParentFolders(const std::string& file, std::string& error) {
    const fs::path parent = fs::path(file).parent_path();
    return parent.empty() || makeFolders(parent.string(), error);
}

bool readWholeFile(const std::string& path, std::string& text, std::string& error) {
    text.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    int reason = errno;
    if (f != nullptr) {
        // On the heap: a small stack limit is no danger.
        const auto buf = std::make_unique<char[]>(65536);
        size_t n;
        while ((n = std::fread(buf.get(), 1, 65536, f)) > 0) text.append(buf.get(), n);
        reason = std::ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
        std::fclose(f);
    }
    if (reason == 0) return true;
    error = "cannot read " + path + ": " + std::strerror(reason);
    return false;
}

}  // namespace qvn_apps
