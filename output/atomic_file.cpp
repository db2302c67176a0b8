#include "output/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "output/interrupt_cleanup.h"

namespace qvn_job {

namespace {

// Enough for any chain of links a system resolves (Linux stops at 40).
constexpr int kMaxLinkHops = 40;
// The temporary's name repeats at most this many bytes of the target's
// name, so `.NAME.qvn-tmp-XXXXXX` stays within the 255-byte name limit.
constexpr size_t kMaxNameInTemporary = 200;
constexpr int kNameAttempts = 100;

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// /dev/stdout and its kind are links into /proc that name one of this
// process's descriptors; their text does not name a file to replace.
bool namesADescriptor(const std::string& path) {
    return startsWith(path, "/proc/") || startsWith(path, "/dev/fd/");
}

// The folder part of `path` with its final slash, or "" for a bare name.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// How the last component of a path resolved.
enum class Found { File, Nothing, NotAFile };

// Follows symbolic links in the last component of `path` to the first name
// that is not a link: a file (`st` describes it), or nothing (a dangling link
// names the file to create). NotAFile: a name of one of this process's
// descriptors, or a chain that could not be followed (a loop, a link changed
// meanwhile), which a plain open then handles as it always did.
Found followLinks(const std::string& path, std::string& at, struct stat& st) {
    at = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        if (namesADescriptor(at)) return Found::NotAFile;
        if (lstat(at.c_str(), &st) != 0) return Found::Nothing;
        if (!S_ISLNK(st.st_mode)) return S_ISREG(st.st_mode) ? Found::File : Found::NotAFile;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), &link[0], link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) return Found::NotAFile;
        link.resize(static_cast<size_t>(n));
        at = link[0] == '/' ? link : folderOf(at) + link;
    }
    return Found::NotAFile;
}

// Six letters or digits for a temporary's name. Uniqueness is what counts,
// and O_EXCL guarantees it; the names only need to differ from attempt to
// attempt and from process to process.
void fillSuffix(char* out) {
    static std::atomic<uint64_t> counter{0};
    uint64_t z = (static_cast<uint64_t>(getpid()) << 32) + counter.fetch_add(1) + 1;
    z *= 0x9E3779B97F4A7C15ull;  // SplitMix64
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 6; ++i) {
        out[i] = kChars[z % 62];
        z /= 62;
    }
}

// Where `target` leads: with Links::Follow through its symbolic links; else
// the name itself, whatever is not a regular file counting as nothing there
// (it is replaced).
Found resolveTarget(const std::string& target, Links links, std::string& resolved,
                    struct stat& st) {
    if (links == Links::Follow) return followLinks(target, resolved, st);
    resolved = target;
    return lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? Found::File : Found::Nothing;
}

// Creates the temporary `.NAME.qvn-tmp-XXXXXX` beside `resolved`, recorded
// for clean-up on signals in `slot`; its name goes to `temp`. -1 with errno
// set when none could be made.
int createTemporary(const std::string& resolved, mode_t mode, std::string& temp, int* slot) {
    const std::string folder = folderOf(resolved);
    temp = folder + "." + resolved.substr(folder.size(), kMaxNameInTemporary) + ".qvn-tmp-XXXXXX";
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        fillSuffix(&temp[temp.size() - 6]);
        fd = createTrackedTemporary(temp.c_str(), mode, slot);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

// Gives the temporary the replaced file's mode (the umask applied at
// creation) and, where this process may, its owner and group, or failing
// that its group; where neither is allowed the file becomes this process's,
// as any file it writes does. 0, or errno when the mode cannot be set.
int takeOverAttributes(int fd, const struct stat& st) {
    if (fchmod(fd, st.st_mode & 07777) != 0) return errno;
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
        fchown(fd, st.st_uid, st.st_gid) != 0) {
        const int groupOnly = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        (void)groupOnly;
    }
    return 0;
}

}  // namespace

bool AtomicFile::fail(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
    return false;
}

bool AtomicFile::openInPlace(const std::string& target) {
    inPlace_ = true;
    temp_.clear();
    // What fopen(target, "wb") does.
    fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0 || fail(errno);
}

bool AtomicFile::open(const std::string& target, Sync sync, Links links) {
    abort();
    error_ = 0;
    sync_ = sync;
    std::string resolved;
    struct stat st;
    const Found found = resolveTarget(target, links, resolved, st);
    if (found == Found::NotAFile) return openInPlace(target);
    const bool exists = found == Found::File;
    // A rename needs only the folder's permission; a file this process may
    // not write stays protected as it was.
    if (exists && faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno);

    std::string temp;
    const int fd = createTemporary(resolved, exists ? (st.st_mode & 07777) : 0666, temp, &slot_);
    if (fd < 0) {
        const int error = errno;
        // The folder cannot hold a temporary, but the file itself may be
        // writable: write it in place, as a plain open would, rather than
        // fail. The old contents are then not protected.
        if (links == Links::Follow && (error == EACCES || error == EPERM || error == ENAMETOOLONG))
            return openInPlace(target);
        return fail(error);
    }
    fd_ = fd;
    inPlace_ = false;
    target_ = std::move(resolved);
    temp_ = std::move(temp);
    if (exists) {
        if (const int error = takeOverAttributes(fd_, st)) {
            abort();
            return fail(error);
        }
    }
    return true;
}

bool AtomicFile::write(const void* data, size_t size) {
    if (fd_ < 0) return fail(EBADF);
    if (error_ != 0) return false;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, at, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::writeAt(const void* data, size_t size, uint64_t offset) {
    if (fd_ < 0) return fail(EBADF);
    if (error_ != 0) return false;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, at, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        at += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

int64_t AtomicFile::readAt(void* data, size_t size, uint64_t offset) {
    if (fd_ < 0) return fail(EBADF), -1;
    for (;;) {
        const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return fail(errno), -1;
    }
}

bool AtomicFile::commit() {
    if (fd_ < 0) return fail(EBADF);
    const bool temporary = !inPlace_;
    if (error_ == 0 && temporary && sync_ == Sync::Yes && fsync(fd_) != 0) fail(errno);
    // A full disk or a quota may only show at close on some file systems.
    if (::close(fd_) != 0) fail(errno);
    fd_ = -1;
    if (!temporary) return error_ == 0;
    if (error_ == 0 && rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
    if (error_ != 0) unlink(temp_.c_str());
    // Forgotten only now: a signal before the rename still removes the
    // temporary, and one after it finds nothing left to remove.
    untrackTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    if (error_ == 0 && sync_ == Sync::Yes) {
        const std::string folder = folderOf(target_);
        const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
        if (dir < 0 || fsync(dir) != 0) fail(errno);
        if (dir >= 0) ::close(dir);
    }
    return error_ == 0;
}

void AtomicFile::abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        untrackTemporary(slot_);
        slot_ = -1;
        temp_.clear();
    }
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, Sync sync, Links links) {
    AtomicFile file;
    return file.open(path, sync, links) && file.write(bytes.data(), bytes.size()) && file.commit();
}

}  // namespace qvn_job
