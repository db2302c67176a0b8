// Reading a job file when memory runs out at the very first step: the
// stream's own allocation in fopen fails with ENOMEM, which is reported as
// running out of memory, not as an unreadable file.
#include "job/job_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QVN_OWN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVN_OWN_MALLOC 0
#endif
#endif
#ifndef QVN_OWN_MALLOC
#define QVN_OWN_MALLOC 1
#endif

#if QVN_OWN_MALLOC
// Every allocation of this program goes through here; the next one fails
// when asked. AddressSanitizer brings its own allocator, so such builds
// skip the test.
extern "C" void* __libc_malloc(size_t size);
namespace {
bool gFailNextAllocation = false;
}
extern "C" void* malloc(size_t size) {
    if (gFailNextAllocation) {
        gFailNextAllocation = false;
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
#endif

namespace qvn_job {
namespace {

TEST(LoadJobFile, StreamWithoutMemoryIsOutOfMemory) {
#if QVN_OWN_MALLOC
    const std::string path =
        testing::TempDir() + "job_file_test_" + std::to_string(getpid()) + ".json";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("{\"out\": \"a.wav\"}", f);
    std::fclose(f);

    JobFile file;
    std::string message;
    gFailNextAllocation = true;
    EXPECT_EQ(loadJobFile(path.c_str(), file, message), Status::OutOfMemory);
    EXPECT_FALSE(gFailNextAllocation) << "the read made no allocation";
    EXPECT_EQ(message, "out of memory reading " + path);

    EXPECT_EQ(loadJobFile(path.c_str(), file, message), Status::Ok);
    EXPECT_EQ(file.jobs.size(), 1u);
    std::remove(path.c_str());
#else
    GTEST_SKIP() << "AddressSanitizer's allocator cannot be replaced";
#endif
}

}  // namespace
}  // namespace qvn_job
