// A whole render of an arbitrary job file through the command-line front end:
// the file is read and parsed by the driver and every job is rendered through
// the job layer into a sink that checks each sample and discards it. Frames
// are capped per input, so a document asking for hours of audio costs
// milliseconds, and no output file is ever created.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/driver.h"
#include "json/json.h"
#include "job/frame_sink.h"
#include "job/render_job.h"

namespace {

// Frames rendered per input, over all jobs of a batch.
constexpr int32_t kFrameBudget = 8192;

int32_t framesLeft = 0;
std::string jobPath;

// Every sample leaving the master section is finite and below 1e20.
class CheckingSink final : public qvn_job::FrameSink {
  public:
    bool write(const float* left, const float* right, int32_t frames) override {
        if (frames < 1 || frames > framesLeft) std::abort();
        for (int32_t i = 0; i < frames; ++i) {
            if (!(std::fabs(left[i]) < 1e20f) || !(std::fabs(right[i]) < 1e20f)) std::abort();
        }
        framesLeft -= frames;
        return true;
    }
};

bool renderCapped(const qvn_json::Json& job, double rate, double bpm, bool rawValues) {
    CheckingSink sink;
    return qvn_job::renderOneJobInto(job, rate, bpm, rawValues, sink, framesLeft);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The result lines of the driver are of no interest here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    const char* dir = std::getenv("TMPDIR");
    std::string templ =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qvn-render-fuzz-XXXXXX";
    const int fd = mkstemp(templ.data());
    if (fd < 0) std::abort();
    close(fd);
    jobPath = templ;
    std::atexit([] { std::remove(jobPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(jobPath.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    framesLeft = kFrameBudget;
    qvn_cli::renderFile(jobPath.c_str(), renderCapped);
    return 0;
}
