#pragma once
// A job rendered to its WAV file the way qvn-render writes it, byte for byte,
// while the same bytes are hashed (SHA-256) and the samples metered, so a
// companion program learns the file's digest and levels without reading it
// back. The file appears whole or not at all (AtomicFile).
#include <array>
#include <cstdint>
#include <string>

#include "engine/engine_state.h"
#include "job/frame_sink.h"
#include "job/render_job.h"
#include "job/status.h"
#include "output/atomic_file.h"
#include "output/levels.h"
#include "output/sha256.h"

namespace qvn_apps {

// Streams WAV bytes into an AtomicFile, hashing and metering as it goes.
// Memory is a fixed block whatever the length of the file.
class WavOutputSink final : public qvn_job::FrameSink {
  public:
    // Writes the header for `frames` frames at `rate`.
    bool begin(qvn_job::AtomicFile& file, double rate, int32_t frames);
    bool write(const float* left, const float* right, int32_t frames) override;
    // Writes what is staged; false when any write failed.
    bool end();

    std::string sha256() { return hash_.hex(); }
    // Of the samples alone: the bytes after the header.
    std::string samplesSha256() { return samplesHash_.hex(); }
    const qvn_job::LevelMeter& levels() const { return meter_; }

  private:
    bool flushStaged();

    static constexpr int32_t kBlockFrames = 4096;

    qvn_job::AtomicFile* file_ = nullptr;
    bool failed_ = false;
    int32_t staged_ = 0;
    qvn_job::Sha256 hash_;
    qvn_job::Sha256 samplesHash_;
    qvn_job::LevelMeter meter_;
    std::array<uint8_t, kBlockFrames * 8> block_{};
};

// What a rendered file holds.
struct WrittenWav {
    std::string sha256;
    std::string samplesSha256;
    qvn_job::ChannelLevels left{};
    qvn_job::ChannelLevels right{};
};

// Renders a prepared job to `path` through `engine`. WriteFailed
// ("cannot write PATH: reason") when the file cannot be created or written; the
// target is then untouched.
qvn_job::Status renderWavFile(const qvn_job::PreparedJob& prepared, qvn_engine::EngineState& engine,
                              const std::string& path, WrittenWav& written, std::string& message);

}  // namespace qvn_apps
