#pragma once
// The one way the programs write an output file, so that a failed or
// interrupted write never destroys a good file or leaves a half-written one.
//
//   AtomicFile f;
//   if (!f.open(path)) ...;            // nothing has touched `path` yet
//   f.write(bytes, n) ...;             // false once any write failed
//   if (!f.commit()) ...;              // the whole new file, or the old one
//
// A regular file, or a path where nothing exists yet, is written to a hidden
// temporary in the same folder, `.NAME.qvn-tmp-XXXXXX`, and renamed over the
// path by commit(). Until then the old file, if any, is untouched; abort(),
// a failed commit() and the destructor remove the temporary. The temporary
// is created exclusively, with the mode of the file it replaces, or the mode
// a new file would get (0666 less the umask). A symbolic link is followed:
// the file it points to is replaced and the link stays a link. Other hard
// links to the old file keep the old contents.
//
// Written in place, as a plain open with truncation would: devices, FIFOs
// and other files that are not regular (/dev/null, a pipe), names of this
// process's descriptors (/dev/stdout, /dev/fd/N, /proc/...), and a regular
// file in a folder where no temporary can be created (not writable, or the
// name too long) though the file itself may be writable.
//
// Nothing is flushed to the disk unless Sync::Yes is asked for: a power loss
// may lose a file that was just committed. Temporaries are recorded for
// installInterruptCleanup() (output/interrupt_cleanup.h), so a program that
// installs it loses none on SIGINT, SIGTERM, SIGHUP or SIGPIPE; SIGKILL leaves
// the temporary.
// One AtomicFile is used by one thread at a time; any number may be open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvn_job {

// Sync::Yes flushes the file to the disk before the rename and the folder
// after it; it costs a disk round trip per file.
enum class Sync { No, Yes };

// Links::Follow treats the target as described above. Links::Replace, for a
// folder the program owns (a data set), never writes through what it finds
// at the target: a symbolic link, a FIFO or a device there is replaced by
// the new file itself, never in place, and a folder that cannot hold a
// temporary is an error.
enum class Links { Follow, Replace };

class AtomicFile {
  public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() { abort(); }

    // Starts writing `target` (aborting whatever this object had open).
    // False when the file cannot be created; error() then says why.
    bool open(const std::string& target, Sync sync = Sync::No, Links links = Links::Follow);

    // Appends `size` bytes. False when this or any earlier write failed.
    bool write(const void* data, size_t size);

    // Writes `size` bytes at byte `offset`, for an encoder that goes back to
    // finish a header. False when this or any earlier write failed; a file
    // written in place that cannot seek (a pipe) fails here.
    bool writeAt(const void* data, size_t size, uint64_t offset);

    // Reads back up to `size` bytes at `offset` of what was written: the
    // count, 0 at the end, or -1 (error() says why).
    int64_t readAt(void* data, size_t size, uint64_t offset);

    // Closes the file and, for a temporary, renames it over the target. True
    // only when every write, the close and the rename succeeded; otherwise
    // the temporary is removed and the target left as it was.
    bool commit();

    // Closes the file and removes the temporary; the target stays as it was
    // (a file written in place keeps what was written). Safe to call twice.
    void abort();

    bool isOpen() const { return fd_ >= 0; }
    // True when the file is written in place rather than through a temporary.
    bool inPlace() const { return inPlace_; }
    // errno of the first failure since open(), or 0.
    int error() const { return error_; }

  private:
    bool openInPlace(const std::string& target);
    bool fail(int error);

    int fd_ = -1;
    int slot_ = -1;  // the temporary's record for the signal handler
    bool inPlace_ = false;
    Sync sync_ = Sync::No;
    int error_ = 0;
    std::string target_;  // the file a commit replaces, symbolic links followed
    std::string temp_;    // the temporary, empty when writing in place
};

// Writes a whole small file through an AtomicFile: true when `path` now holds
// exactly `bytes`; on failure the old file, if any, is left as it was.
bool writeFileAtomically(const std::string& path, std::string_view bytes, Sync sync = Sync::No,
                         Links links = Links::Follow);

}  // namespace qvn_job
