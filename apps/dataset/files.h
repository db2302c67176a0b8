#pragma once
// File-system steps of qvn-dataset. Every file of a data set is written by
// writeFileAtomically, so a path holds its old content or its complete new
// content, never a part, whatever interrupts the run.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qvn_dataset {

// Hands the content on piece by piece; false once a write failed.
using Put = std::function<bool(const void* data, size_t size)>;

// Writes `path` through a hidden temporary file in the same folder, then
// renames it over `path`; a symbolic link or other non-file at `path` is
// replaced itself, never written through. `fill` writes the content through its Put and
// returns false on a failure (one of its own sets `error` first). On any
// failure the temporary file is removed and `path` is left as it was.
bool writeFileAtomically(const std::string& path, const std::function<bool(const Put&)>& fill,
                         std::string& error);
bool writeFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error);

// Whether a file name is one of writeFileAtomically's temporary files: a run
// killed outright leaves them, and --resume removes them.
bool isTemporaryName(const std::string& name);

// Reads an open descriptor to its end, handing each piece to `sink` (one
// buffer per thread, reused); false on a read error.
bool readAllOf(int fd, const std::function<void(const char* data, size_t size)>& sink);

bool readFile(const std::string& path, std::string& text);
// Inside a data-set folder, which another user may have planted links in:
// the content of a regular file that is not a symbolic link (false
// otherwise), and its SHA-256 ("" otherwise).
bool readOwnFile(const std::string& path, std::string& text);
std::string ownFileSha256(const std::string& path);
bool isLink(const std::string& path);

// A file of lines (labels.jsonl) read one line at a time, so no more than a
// line is held however long the file is.
class LineReader {
  public:
    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();
    // False when the file cannot be opened.
    bool open(const std::string& path);
    // The next line without its newline; false at the end, where `line`
    // holds what follows the last newline (empty for a file that ends with
    // one).
    bool next(std::string& line);

  private:
    std::FILE* file_ = nullptr;
    char* buffer_ = nullptr;  // getline's
    size_t capacity_ = 0;
};

// Takes the exclusive lock of a data-set folder (flock on OUT/.qvn-dataset.lock,
// created when missing) for the life of the process, so a second run into
// the same folder is refused instead of mixing items. False with a message
// naming the folder in use.
bool lockFolder(const std::string& out, std::string& error);
constexpr char kLockFile[] = ".qvn-dataset.lock";
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// Creates the folder, and missing folders above it, unless it exists; false
// with a message otherwise.
bool makeFolder(const std::string& path, std::string& error);
// The entries of a folder, sorted, without "." and ".."; empty when unreadable.
std::vector<std::string> listFolder(const std::string& path);
// Calls `visit` with each entry's name as it is read, in no order, holding
// none of them: for folders of one file per item.
void forEachEntry(const std::string& path, const std::function<void(const std::string&)>& visit);

}  // namespace qvn_dataset
