/*
 * Streams a rendered job into a WAV file. begin writes and hashes the header. write meters each
 * stereo frame and stages it as two little-endian 32-bit floats in a fixed block. flushStaged
 * hashes and writes a full block, and end flushes the remainder. renderWavFile runs these steps in
 * that order on an AtomicFile; it commits only when the render, the sink and the file all succeed,
 * and otherwise aborts and reports the error.
 */
#include "apps/common/wav_output.h"

#include <cstring>

#include "job/wav_writer.h"

namespace qvn_apps {

using qvn_job::Status;

namespace {

// Little-endian whatever the host, as the WAV writer stores samples.
void putF32(uint8_t* at, float v) {
    uint32_t bits;
    // memcpy takes the float's bit pattern without an aliasing cast, and the shifts then fix the
    // byte order.
    std::memcpy(&bits, &v, sizeof bits);
    at[0] = static_cast<uint8_t>(bits);
    at[1] = static_cast<uint8_t>(bits >> 8);
    at[2] = static_cast<uint8_t>(bits >> 16);
    at[3] = static_cast<uint8_t>(bits >> 24);
}

}  // namespace

bool WavOutputSink::begin(qvn_job::AtomicFile& file, double rate, int32_t frames) {
    file_ = &file;
    failed_ = false;
    staged_ = 0;
    // All state is reset, so one sink can serve another file.
    hash_.reset();
    samplesHash_.reset();
    meter_.reset();
    const auto header = qvn_job::wavHeader(frames, rate);
    // The header goes into hash_ alone, so samplesHash_ covers only the sample bytes.
    hash_.update(header.data(), header.size());
    failed_ = !file.write(header.data(), header.size());
    return !failed_;
}

bool WavOutputSink::write(const float* left, const float* right, int32_t frames) {
    if (failed_ || file_ == nullptr) return false;
    meter_.add(left, right, frames);
    for (int32_t i = 0; i < frames; ++i) {
        // A full block is flushed before the next frame is staged, so block_ never overflows:
        // 10000 frames at 4096 per block write two blocks here and leave 1808 staged for end.
        if (staged_ == kBlockFrames && !flushStaged()) return false;
        // Each frame takes 8 bytes, with left at offset 0 and right at 4.
        uint8_t* at = &block_[static_cast<size_t>(staged_) * 8];
        putF32(at, left[i]);
        putF32(at + 4, right[i]);
        ++staged_;
    }
    return true;
}

bool WavOutputSink::flushStaged() {
    const size_t bytes = static_cast<size_t>(staged_) * 8;
    // staged_ is zeroed before the write, so a failed write drops the block instead of retrying
    // it.
    staged_ = 0;
    if (bytes == 0) return !failed_;
    hash_.update(block_.data(), bytes);
    samplesHash_.update(block_.data(), bytes);
    if (!file_->write(block_.data(), bytes)) failed_ = true;
    return !failed_;
}

bool WavOutputSink::end() {
    if (file_ == nullptr) return false;
    // After a failure nothing more is written, and only the result reports it.
    if (!failed_) flushStaged();
    return !failed_;
}

Status renderWavFile(const qvn_job::PreparedJob& prepared, qvn_engine::EngineState& engine,
                     const std::string& path, WrittenWav& written, std::string& message) {
    qvn_job::AtomicFile file;
    WavOutputSink sink;
    const int32_t frames = prepared.settings.totalFrames;
    bool ok = file.open(path) && sink.begin(file, prepared.settings.rate, frames);
    // The same frame count goes to the header and to the render.
    if (ok) ok = qvn_job::renderPrepared(prepared, engine, sink, frames) == Status::Ok;
    ok = ok && sink.end() && file.commit();
    if (!ok) {
        // error is read before abort; when it is zero, the message names only the path.
        const int error = file.error();
        file.abort();
        message = "cannot write " + path;
        if (error != 0) message += std::string(": ") + std::strerror(error);
        return Status::WriteFailed;
    }
    written.sha256 = sink.sha256();
    written.samplesSha256 = sink.samplesSha256();
    written.left = sink.levels().left();
    written.right = sink.levels().right();
    message.clear();
    return Status::Ok;
}

}  // namespace qvn_apps
