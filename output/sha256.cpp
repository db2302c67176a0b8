/*
 * Implements Sha256 over libcrypto's EVP digest interface when QVN_HAVE_LIBCRYPTO is defined, and
 * over PortableSha256 otherwise, with Context hiding which one a build holds. Both variants reset
 * when constructed, take bytes through update() and end with hex(), which passes the 32 raw bytes
 * to digestHex. sha256Hex and sha256OfFile are single-use wrappers around one Sha256.
 */
#include "output/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#ifdef QVN_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#else
#include "output/sha256_portable.h"
#endif

namespace qvn_job {

#ifdef QVN_HAVE_LIBCRYPTO

namespace {

// Fetched once: a fetch per digest would look the algorithm up each time.
const EVP_MD* sha256Method() {
    // A function-local static, so the fetch runs once, even when threads call this together; a
    // failed fetch falls back to EVP_sha256().
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return md;
}

}  // namespace

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

// A throwing constructor runs no destructor, so context_ is deleted here before the throw.
Sha256::Sha256() : context_(new Context) {
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr) {
        delete context_;
        throw std::bad_alloc();
    }
    reset();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_->md);
    delete context_;
}

// The digest functions fail only when libcrypto cannot allocate.
void Sha256::reset() {
    if (EVP_DigestInit_ex(context_->md, sha256Method(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::update(const void* data, size_t size) {
    // An empty update makes no libcrypto call, so `data` may be null when `size` is 0.
    if (size > 0 && EVP_DigestUpdate(context_->md, data, size) != 1) throw std::bad_alloc();
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Any digest length other than 32 is treated as a failure.
    if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1 || length != 32)
        throw std::bad_alloc();
    return digestHex(digest);
}

const char* Sha256::implementation() { return "libcrypto"; }

#else

struct Sha256::Context {
    PortableSha256 sha;
};

Sha256::Sha256() : context_(new Context) {}
Sha256::~Sha256() { delete context_; }
void Sha256::reset() { context_->sha.reset(); }
void Sha256::update(const void* data, size_t size) { context_->sha.update(data, size); }

std::string Sha256::hex() {
    unsigned char digest[32];
    context_->sha.finish(digest);
    return digestHex(digest);
}

const char* Sha256::implementation() { return "portable"; }

#endif

std::string digestHex(const unsigned char* digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 32; ++i) {
        // High nibble first, e.g. byte 0xa7 becomes "a7".
        out[size_t(2 * i)] = kHex[digest[i] >> 4];
        out[size_t(2 * i + 1)] = kHex[digest[i] & 0xfu];
    }
    return out;
}

std::string sha256Hex(const void* data, size_t size) {
    Sha256 sha;
    sha.update(data, size);
    return sha.hex();
}

std::string sha256OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    Sha256 sha;
    constexpr size_t kChunk = size_t(1) << 20;
    const auto buffer = std::make_unique<unsigned char[]>(kChunk);
    ssize_t n;
    // Reads 1 MiB at a time and retries a read cut short by a signal; a read error leaves n at -1,
    // so the result is "".
    while ((n = ::read(fd, buffer.get(), kChunk)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        sha.update(buffer.get(), size_t(n));
    }
    ::close(fd);
    return n == 0 ? sha.hex() : std::string();
}

}  // namespace qvn_job
