#pragma once
// Stereo 32-bit float WAV output: a 44-byte header (RIFF, one 16-byte IEEE
// float format block, one data chunk), then the frames as they are rendered,
// left sample then right sample, little-endian.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "job/frame_sink.h"

namespace qvn_job {

// The largest frame count the header can describe: above it the data size
// 8 x frames, or the RIFF size 36 + 8 x frames, no longer fits 32 bits.
constexpr int32_t kMaxWavFrames = 536870907;

constexpr int kWavHeaderBytes = 44;

// The header for `frames` frames at `rate` frames per second; the rate field
// holds the rate rounded to a whole number. Sizes are taken modulo 2^32.
std::array<uint8_t, kWavHeaderBytes> wavHeader(int32_t frames, double rate);

// Streams one WAV file. Frames are staged in a fixed buffer and written in
// blocks, so memory does not depend on the length of the file.
class WavWriter final : public FrameSink {
  public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    // Creates or truncates `path` and writes the header. False when the file
    // cannot be opened or the header cannot be written.
    bool open(const std::string& path, double rate, int32_t frames);

    bool write(const float* left, const float* right, int32_t frames) override;

    // Writes what is staged, flushes and closes the file. True only when no
    // write failed at any point, including the final flush and the close, so
    // an error the system reports late (a full disk) still fails the job.
    bool close();

  private:
    bool flushStaged();

    static constexpr int32_t kBlockFrames = 4096;

    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int32_t staged_ = 0;
    std::array<uint8_t, kBlockFrames * 8> block_{};
};

}  // namespace qvn_job
