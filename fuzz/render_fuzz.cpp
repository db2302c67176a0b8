// A whole render of an arbitrary job file through the library: the text is
// parsed with the job-file rules and every job is rendered into a sink that
// checks each sample and discards it. Frames are capped per input, so a
// document asking for hours of audio costs milliseconds, and no output file
// is ever created.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/engine_state.h"
#include "job/frame_sink.h"
#include "job/job_file.h"
#include "job/render_job.h"

namespace {

// Frames rendered per input, over all jobs of a batch.
constexpr int32_t kFrameBudget = 8192;

// Every sample leaving the master section is finite and below 1e20.
class CheckingSink final : public qvn_job::FrameSink {
  public:
    int32_t framesLeft = kFrameBudget;

    bool write(const float* left, const float* right, int32_t frames) override {
        if (frames < 1 || frames > framesLeft) std::abort();
        for (int32_t i = 0; i < frames; ++i) {
            if (!(std::fabs(left[i]) < 1e20f) || !(std::fabs(right[i]) < 1e20f)) std::abort();
        }
        framesLeft -= frames;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto engine = std::make_unique<qvn_engine::EngineState>();
    qvn_job::JobFile file;
    if (qvn_job::parseJobFile(std::string(reinterpret_cast<const char*>(data), size), file) !=
        qvn_job::Status::Ok)
        return 0;
    CheckingSink sink;
    std::string message;
    for (const qvn_json::Json* job : file.jobs) {
        // A batch stops at its first failing job, as the program's does.
        if (qvn_job::renderJobInto(*job, file.inherited, *engine, sink, sink.framesLeft,
                                   message) != qvn_job::Status::Ok)
            break;
    }
    return 0;
}
