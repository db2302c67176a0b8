#pragma once
// Where rendered frames go. The render loop hands every finished chunk to a
// sink as soon as it is mixed, so the loop itself holds no job-length buffer:
// a WAV file today, memory or another consumer elsewhere.
#include <cstdint>

namespace qvn_job {

class FrameSink {
  public:
    // Takes the next `frames` (at least 1) frames of both channels, in order.
    // False reports a failure; the loop then stops and the job fails.
    virtual bool write(const float* left, const float* right, int32_t frames) = 0;

  protected:
    ~FrameSink() = default;
};

}  // namespace qvn_job
