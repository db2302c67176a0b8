#pragma once
// SHA-256, streamed: outputs and data sets are hashed block by block as they
// are written, without holding a whole file. Through libcrypto's EVP
// interface, which uses the processor's SHA instructions where it has them
// (about 1 GB/s against 160 MB/s for portable code); a build without
// libcrypto uses PortableSha256 (output/sha256_portable.h), whose digests are
// the same.
#include <cstddef>
#include <string>

namespace qvn_job {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    // The digest as 64 lower-case hex digits. Ends the stream: call
    // nothing else afterwards but reset().
    std::string hex();
    void reset();

    // "libcrypto" or "portable": which implementation this build hashes with.
    static const char* implementation();

  private:
    struct Context;
    Context* context_;
};

// The digest of a byte string, and of a whole file ("" when it cannot be read).
std::string sha256Hex(const void* data, size_t size);
std::string sha256OfFile(const std::string& path);

// 32 digest bytes as 64 lower-case hex digits.
std::string digestHex(const unsigned char* digest);

}  // namespace qvn_job
