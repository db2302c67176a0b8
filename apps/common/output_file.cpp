/*
 * Writes a file so that its target path changes only once the content is complete. open creates a
 * uniquely named temporary beside the target, write appends to it, and commit closes it and
 * renames it over the target. failed_ records a failed write so that commit refuses the rename.
 * abandon is also called by open and by the destructor; it closes the descriptor and unlinks any
 * temporary. temporary_ holds a name only while this object has created a file under it that is
 * not yet renamed or removed.
 */
#include "apps/common/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace qvn_apps {

namespace {

// Process-wide and atomic, so two files opened at once on different threads get different names.
std::atomic<unsigned> gSerial{0};

// "dir/.name.qvn-tmp-PID-N" beside "dir/name", so the rename stays in one file system.
std::string temporaryFor(const std::string& target) {
    // For "out/a.wav" the slash is at 3, giving dir "out/" and name "a.wav", so the temporary is
    // "out/.a.wav.qvn-tmp-PID-N". With no slash, dir is empty and the temporary is made in the
    // current folder.
    const size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + name + ".qvn-tmp-" + std::to_string(getpid()) + "-" +
           std::to_string(gSerial.fetch_add(1));
}

}  // namespace

bool OutputFile::open(const std::string& target) {
    abandon();
    target_ = target;
    failed_ = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = temporaryFor(target);
        // 0666 less the umask, as fopen(..., "wb") would create the target.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL refuses a name that exists with EEXIST, so the loop tries up to 100 fresh
        // serials; any other errno ends the loop at once.
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    // Clearing the name keeps abandon from unlinking a file this object did not create.
    if (fd_ < 0) temporary_.clear();
    return fd_ >= 0;
}

bool OutputFile::write(const void* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A zero return counts as a failure like an error, so the loop cannot spin; failed_ then
        // refuses every later write and blocks commit's rename.
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        // A partial write moves past the bytes taken and loops for the rest.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::commit() {
    if (fd_ < 0) return false;
    const bool closed = ::close(fd_) == 0;
    // The descriptor is cleared before abandon can run, so it is not closed twice; a failed close
    // also blocks the rename.
    fd_ = -1;
    if (failed_ || !closed || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        abandon();
        return false;
    }
    // After the rename the name belongs to the target, so it is forgotten rather than unlinked.
    temporary_.clear();
    return true;
}

void OutputFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace qvn_apps
