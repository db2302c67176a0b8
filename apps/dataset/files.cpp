#include "apps/dataset/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace qvn_dataset {

namespace {

constexpr char kTempMark[] = ".qvn-tmp-";

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::function<bool(const Put&)>& fill,
                         std::string& error) {
    static std::atomic<uint64_t> counter{0};
    const std::string temp = folderOf(path) + "." + nameOf(path) + kTempMark +
                             std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(temp.c_str());
        error = "cannot write " + path;
        return false;
    }
    // A write error is the first errno after a short write; fill's own
    // failures come with their message.
    int writeErrno = 0;
    const std::string before = error;
    const bool filled = fill([&](const void* data, size_t size) {
        if (std::fwrite(data, 1, size, file) == size) return true;
        if (writeErrno == 0) writeErrno = errno;
        return false;
    });
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    if (writeErrno == 0 && !flushed) writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (writeErrno == 0 && !closed) writeErrno = errno;
    const bool renamed =
        filled && flushed && closed && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!renamed) {
        if (writeErrno == 0) writeErrno = errno;
        if (filled || error == before)
            error = "cannot write " + path + ": " + std::strerror(writeErrno);
        unlink(temp.c_str());
        return false;
    }
    return true;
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
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    text.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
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
    if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && isDirectory(path))) return true;
    error = "cannot create folder " + path + ": " + std::strerror(errno);
    return false;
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
