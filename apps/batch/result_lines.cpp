#include "apps/batch/result_lines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "apps/common/file_system.h"
#include "apps/common/messages.h"
#include "output/atomic_file.h"

namespace qvn_batch {

ResultLines::~ResultLines() { close(); }

bool ResultLines::fail(int error) {
    if (!failed_) error_ = error != 0 ? error : EIO;
    failed_ = true;
    return false;
}

namespace {

// A killed run may have left half a line at the end of `fd`: this run's
// lines start on a line of their own. False when the newline cannot be
// written.
bool startOnOwnLine(int fd) {
    char last = '\n';
    const off_t end = lseek(fd, 0, SEEK_END);
    return !(end > 0 && pread(fd, &last, 1, end - 1) == 1 && last != '\n' &&
             ::write(fd, "\n", 1) != 1);
}

}  // namespace

ResultLines::Opened ResultLines::open(const std::string& path, bool resume, std::string& message) {
    path_ = path;
    if (path.empty()) return Opened::Ok;
    if (path == "-") {
        file_ = stdout;
        return Opened::Ok;
    }
    if (!qvn_apps::makeParentFolders(path, message)) return Opened::Failed;
    const auto failed = [&](int fd) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        message = qvn_apps::withReason("cannot write " + path, error);
        return Opened::Failed;
    };
    // Not truncated here: the file may be another run's, which the lock
    // below finds out.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return failed(fd);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            message = path + " is the stats file of another run still going; give each run its own";
            return Opened::InUse;
        }
        if (!resume && ftruncate(fd, 0) != 0) return failed(fd);
        if (resume) {
            if (!startOnOwnLine(fd)) return failed(fd);
            ownStart_ = lseek(fd, 0, SEEK_END);
        }
    }
    file_ = fdopen(fd, "ab");
    if (file_ == nullptr) return failed(fd);
    owned_ = true;
    return Opened::Ok;
}

void ResultLines::write(const std::string& line) {
    if (file_ == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
        std::fputc('\n', file_) == EOF || std::fflush(file_) != 0)
        fail(errno);
}

bool ResultLines::dropEarlierLines() {
    // Without a writable folder there is no temporary to rename: the earlier
    // lines stay, which a later --resume reads as well as ever.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return true;
    qvn_job::AtomicFile copy;
    if (!copy.open(path_) || copy.inPlace()) {
        copy.abort();
        return true;
    }
    const int fd = fileno(file_);
    std::vector<char> block(1 << 16);
    for (off_t at = ownStart_;;) {
        const ssize_t n = pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        if (!copy.write(block.data(), size_t(n))) break;
        at += n;
    }
    if (!copy.commit()) return fail(copy.error());
    return true;
}

bool ResultLines::close() {
    if (owned_) {
        if (std::fflush(file_) != 0) fail(errno);
        if (!failed_ && ownStart_ > 0) dropEarlierLines();
        // Closing releases the lock.
        if (std::fclose(file_) != 0) fail(errno);
    }
    owned_ = false;
    file_ = nullptr;
    ownStart_ = -1;
    return !failed_;
}

}  // namespace qvn_batch
