#pragma once
// An output file that appears whole or not at all: bytes go to a temporary
// file in the target's folder, which is renamed over the target only when
// every write, the flush and the close succeeded. A failed or abandoned file
// removes its temporary, so a good earlier file is never destroyed.
#include <cstddef>
#include <string>

namespace qvn_apps {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    // Creates the temporary for `target`. False when it cannot be created.
    bool open(const std::string& target);
    // False once any write failed.
    bool write(const void* data, size_t size);
    // Closes the temporary and renames it over the target; on any failure
    // the temporary is removed and the target left as it was.
    bool commit();
    // Removes the temporary (nothing when none is open).
    void abandon();

  private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace qvn_apps
