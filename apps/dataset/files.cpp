/*
 * File-system helpers for qvn-dataset. They cover atomic writes through AtomicFile, reads of
 * regular files that refuse symbolic links and other kinds of file, a line reader over getline, an
 * exclusive flock on the data-set folder, and folder listing. The read helpers share readAllOf,
 * which streams a descriptor through one reused buffer into a callback, so hashing a file never
 * holds it whole.
 */
#include "apps/dataset/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "apps/common/file_system.h"
#include "output/atomic_file.h"
#include "output/sha256.h"

namespace qvn_dataset {

namespace {

// The mark in the temporaries' names that output/atomic_file.h gives them.
constexpr char kTempMark[] = ".qvn-tmp-";

}  // namespace

bool writeFileAtomically(const std::string& path, const std::function<bool(const Put&)>& fill,
                         std::string& error) {
    qvn_job::AtomicFile file;
    // A copy of error made before the call shows whether fill set its own message.
    const std::string before = error;
    // Links::Replace makes the rename replace a link at path instead of writing through it, and &&
    // skips fill when open fails.
    bool filled = file.open(path, qvn_job::Sync::No, qvn_job::Links::Replace) &&
                  fill([&](const void* data, size_t size) { return file.write(data, size); });
    if (filled && file.commit()) return true;
    // fill's own failures come with their message; a write failure with errno.
    if (filled || error == before)
        error =
            "cannot write " + path + ": " + std::strerror(file.error() != 0 ? file.error() : EIO);
    // abort removes the temporary, so path keeps its old content.
    file.abort();
    return false;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error) {
    return writeFileAtomically(
        path, [&](const Put& put) { return size == 0 || put(data, size); }, error);
}

bool isTemporaryName(const std::string& name) {
    // A name needs both a leading dot and the mark, so a visible name that merely contains the
    // mark is kept.
    return !name.empty() && name[0] == '.' && name.find(kTempMark) != std::string::npos;
}

bool readFile(const std::string& path, std::string& text) {
    std::string ignored;
    // readWholeFile's error text is dropped, and callers see only false.
    return qvn_apps::readWholeFile(path, text, ignored);
}

namespace {

// A regular file opened without following a link at its name; O_NONBLOCK so
// a FIFO planted there cannot hang the open. -1 otherwise.
int openOwnFile(const std::string& path) {
    // O_NOFOLLOW fails when the last part of the path is a symbolic link. fstat checks the
    // descriptor actually opened, so a swap of the name after the open cannot pass a directory or
    // device as a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool readAllOf(int fd, const std::function<void(const char*, size_t)>& sink) {
    // One buffer per thread, made once: zeroing a fresh megabyte for each
    // small audio file cost the merge more than reading the file.
    constexpr size_t kChunk = size_t(1) << 20;
    // thread_local gives each worker its own megabyte, allocated without zeroing on first use and
    // freed when the thread exits.
    thread_local const std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kChunk);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        // Any error other than EINTR ends the read with false, after the earlier pieces have
        // already gone to sink.
        if (n < 0) return false;
        sink(buffer.get(), size_t(n));
    }
}

bool readOwnFile(const std::string& path, std::string& text) {
    const int fd = openOwnFile(path);
    if (fd < 0) return false;
    // text is cleared only after the open succeeds, so a refused path leaves it unchanged.
    text.clear();
    const bool ok = readAllOf(fd, [&](const char* data, size_t n) { text.append(data, n); });
    ::close(fd);
    return ok;
}

std::string ownFileSha256(const std::string& path) {
    const int fd = openOwnFile(path);
    if (fd < 0) return std::string();
    qvn_job::Sha256 sha;
    const bool ok = readAllOf(fd, [&](const char* data, size_t n) { sha.update(data, n); });
    ::close(fd);
    // An empty string marks failure, since a real digest is 64 hex characters.
    return ok ? sha.hex() : std::string();
}

bool isLink(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a link to a missing target still counts.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

LineReader::~LineReader() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
}

bool LineReader::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    return file_ != nullptr;
}

bool LineReader::next(std::string& line) {
    // getline grows buffer_ as needed and keeps it across calls until the destructor frees it; it
    // returns -1 at end of file or on error.
    const ssize_t n = file_ != nullptr ? ::getline(&buffer_, &capacity_, file_) : -1;
    if (n <= 0) {
        line.clear();
        return false;
    }
    // A last line without a newline fills line but returns false: "a\nb" gives "a" with true, then
    // "b" with false.
    const bool whole = buffer_[n - 1] == '\n';
    line.assign(buffer_, size_t(n) - (whole ? 1 : 0));
    return whole;
}

bool lockFolder(const std::string& out, std::string& error) {
    const std::string path = out + "/" + kLockFile;
    // Deliberately never closed: the lock lasts until the process ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot lock " + out + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        error = why == EWOULDBLOCK
                    ? out + " is in use by another qvn-dataset run (it holds " + path + ")"
                    : "cannot lock " + out + ": " + std::strerror(why);
        return false;
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a missing target does not exist here, unlike in isLink.
    return stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolder(const std::string& path, std::string& error) {
    return qvn_apps::makeFolders(path, error);
}

void forEachEntry(const std::string& path, const std::function<void(const std::string&)>& visit) {
    DIR* dir = opendir(path.c_str());
    // An unreadable folder visits nothing and reports no error.
    if (dir == nullptr) return;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") visit(name);
    }
    closedir(dir);
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    forEachEntry(path, [&](const std::string& name) { names.push_back(name); });
    // Sorted, so callers get the same order whatever order readdir gives.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qvn_dataset
