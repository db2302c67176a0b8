#pragma once
// SHA-256 (FIPS 180-4), streamed: outputs and data sets are hashed block by
// block as they are written, without holding a whole file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvn_job {

class Sha256 {
  public:
    Sha256();
    void update(const void* data, size_t size);
    // The digest as 64 lower-case hex digits. Ends the stream: call
    // nothing else afterwards but reset().
    std::string hex();
    void reset();

  private:
    void compress(const uint8_t* block);

    uint32_t h_[8];
    uint64_t length_;     // bytes hashed so far
    uint8_t buffer_[64];  // a partial block
    size_t buffered_;     // bytes in buffer_
};

// The digest of a byte string, and of a whole file ("" when it cannot be read).
std::string sha256Hex(const void* data, size_t size);
std::string sha256OfFile(const std::string& path);

}  // namespace qvn_job
