#pragma once
// Stereo 32-bit float WAV output: a 44-byte header (RIFF, one 16-byte IEEE
// float format block, one data chunk), then the frames as they are rendered,
// left sample then right sample, little-endian.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "job/frame_sink.h"
#include "output/atomic_file.h"

namespace qvn_job {

// The largest frame count the header can describe: above it the data size
// 8 x frames, or the RIFF size 36 + 8 x frames, no longer fits 32 bits.
constexpr int32_t kMaxWavFrames = 536870907;

constexpr int kWavHeaderBytes = 44;

// The header for `frames` frames at `rate` frames per second; the rate field
// holds the rate rounded to a whole number. Sizes are taken modulo 2^32.
std::array<uint8_t, kWavHeaderBytes> wavHeader(int32_t frames, double rate);

// Streams one WAV file. Frames are staged in a fixed buffer and written in
// blocks, so memory does not depend on the length of the file. The buffer is
// on the heap (taken by open(), before the file is created), so a writer on
// the stack needs little of it. The file is
// an AtomicFile: until close() succeeds an existing file at the path is
// untouched, and a failed or abandoned file leaves nothing behind.
class WavWriter final : public FrameSink {
  public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter() = default;

    // Starts the file for `path` and stages the header. False when the file
    // cannot be created; std::bad_alloc when the buffer cannot be had.
    bool open(const std::string& path, double rate, int32_t frames);

    bool write(const float* left, const float* right, int32_t frames) override;

    // Writes what is staged and commits the file in place of `path`. True
    // only when no write failed at any point, including the final one and
    // the close, so an error the system reports late (a full disk) still
    // fails the job.
    bool close();

    // Drops the file: `path` stays as it was before open().
    void abort() { file_.abort(); }

  private:
    bool flushStaged();

    static constexpr int32_t kBlockFrames = 4096;

    AtomicFile file_;
    bool failed_ = false;
    size_t staged_ = 0;  // bytes: the header goes out with the first frames
    static constexpr size_t kBlockBytes = kWavHeaderBytes + kBlockFrames * 8;
    std::unique_ptr<uint8_t[]> block_;
};

}  // namespace qvn_job
