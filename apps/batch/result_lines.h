#pragma once
// The stats file of a run: JSON lines written and flushed one at a time, so
// an interrupted run leaves complete lines behind. A file is locked (flock,
// exclusive) for the whole run, so a second run naming the same stats file
// is refused rather than mixing its lines in.
//
// A fresh run empties the file once it holds the lock. A resumed run keeps
// the earlier lines, which say what is already done, and appends its own
// after them; only when it finishes are the earlier lines dropped, by
// putting a copy of its own lines in the file's place (a temporary renamed
// over it). A resume killed at any point therefore loses no finished line.
// Standard output ("-") and files that are not regular (a pipe) are written
// as they are: no lock, nothing kept or dropped.
#include <cstdio>
#include <mutex>
#include <string>

namespace qvn_batch {

class ResultLines {
  public:
    enum class Opened { Ok, InUse, Failed };

    ResultLines() = default;
    ResultLines(const ResultLines&) = delete;
    ResultLines& operator=(const ResultLines&) = delete;
    ~ResultLines();

    // Starts writing `path` ("" for nowhere, "-" for standard output; the
    // folders above it are made as needed), keeping the earlier lines when
    // `resume`. Otherwise `message` is one line naming the file and why.
    Opened open(const std::string& path, bool resume, std::string& message);

    bool enabled() const { return file_ != nullptr; }
    // Appends one line (no newline in `line`); safe from any thread.
    void write(const std::string& line);
    // Finishes the file, dropping the earlier lines of a resume. False when
    // any line was lost; error() then holds the errno.
    bool close();

    // errno of the first failure, or 0.
    int error() const { return error_; }

  private:
    bool fail(int error);
    bool dropEarlierLines();

    std::mutex mutex_;
    std::string path_;
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
    long long ownStart_ = -1;  // where this run's lines begin, when earlier lines are kept
    int error_ = 0;
};

}  // namespace qvn_batch
