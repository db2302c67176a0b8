#pragma once
// SHA-256 (FIPS 180-4) in portable C++: the fallback of Sha256
// (output/sha256.h) on a system without libcrypto. Its digests are tested
// equal to libcrypto's, so a file's hash does not depend on which one a
// build has.
#include <cstddef>
#include <cstdint>

namespace qvn_job {

class PortableSha256 {
  public:
    PortableSha256() { reset(); }
    void reset();
    void update(const void* data, size_t size);
    // Writes the 32-byte digest. Ends the stream: call reset() before reuse.
    void finish(uint8_t digest[32]);

  private:
    void compress(const uint8_t* block);

    uint32_t h_[8];
    uint64_t length_;     // bytes hashed so far
    uint8_t buffer_[64];  // a partial block
    size_t buffered_;     // bytes in buffer_
};

}  // namespace qvn_job
