#include "apps/dataset/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "apps/common/file_system.h"
#include "output/atomic_file.h"

namespace qvn_dataset {

namespace {

// The mark in the temporaries' names that output/atomic_file.h gives them.
constexpr char kTempMark[] = ".qvn-tmp-";

}  // namespace

bool writeFileAtomically(const std::string& path, const std::function<bool(const Put&)>& fill,
                         std::string& error) {
    qvn_job::AtomicFile file;
    const std::string before = error;
    bool filled = file.open(path) &&
                  fill([&](const void* data, size_t size) { return file.write(data, size); });
    if (filled && file.commit()) return true;
    // fill's own failures come with their message; a write failure with errno.
    if (filled || error == before)
        error =
            "cannot write " + path + ": " + std::strerror(file.error() != 0 ? file.error() : EIO);
    file.abort();
    return false;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error) {
    return writeFileAtomically(
        path, [&](const Put& put) { return size == 0 || put(data, size); }, error);
}

bool isTemporaryName(const std::string& name) {
    return !name.empty() && name[0] == '.' && name.find(kTempMark) != std::string::npos;
}

bool readFile(const std::string& path, std::string& text) {
    std::string ignored;
    return qvn_apps::readWholeFile(path, text, ignored);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolder(const std::string& path, std::string& error) {
    return qvn_apps::makeFolders(path, error);
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qvn_dataset
