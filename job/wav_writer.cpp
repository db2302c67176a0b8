/*
 * Writes a stereo float WAV through one heap block: open copies the 44-byte header to its start,
 * write appends 8 bytes per frame and flushes the block when the next frame would not fit, and
 * close flushes the rest, then commits or aborts the AtomicFile. A failed write sets failed_,
 * which stays set until the next open.
 */
#include "job/wav_writer.h"

#include <cmath>
#include <cstring>

#include "job/job_schedule.h"

namespace qvn_job {

namespace {

void putU16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
}

void putF32(uint8_t* at, float v) {
    uint32_t bits;
    // memcpy reads the float's bits without breaking aliasing rules.
    std::memcpy(&bits, &v, sizeof bits);
    putU32(at, bits);
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> wavHeader(int32_t frames, double rate) {
    // 48000 frames give 384000 data bytes and a RIFF size of 384036; larger counts wrap modulo
    // 2^32.
    const uint32_t dataBytes = static_cast<uint32_t>(frames) * 8u;
    const uint32_t headerRate = static_cast<uint32_t>(toInt32(std::round(rate)));
    std::array<uint8_t, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    putU32(&h[4], 36u + dataBytes);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    putU32(&h[16], 16u);  // format block size, no extension
    putU16(&h[20], 3u);   // IEEE floating point
    putU16(&h[22], 2u);   // channels
    putU32(&h[24], headerRate);
    putU32(&h[28], headerRate * 8u);  // bytes per second
    putU16(&h[32], 8u);               // bytes per frame
    putU16(&h[34], 32u);              // bits per sample
    std::memcpy(&h[36], "data", 4);
    putU32(&h[40], dataBytes);
    return h;
}

bool WavWriter::open(const std::string& path, double rate, int32_t frames) {
    failed_ = false;
    staged_ = 0;
    // The block is taken once and kept for later opens, before the file is created, so a bad_alloc
    // leaves no file.
    if (block_ == nullptr) block_.reset(new uint8_t[kBlockBytes]);
    if (!file_.open(path)) return false;
    const std::array<uint8_t, kWavHeaderBytes> header = wavHeader(frames, rate);
    std::memcpy(block_.get(), header.data(), header.size());
    staged_ = header.size();
    return true;
}

bool WavWriter::write(const float* left, const float* right, int32_t frames) {
    if (failed_ || !file_.isOpen()) return false;
    for (int32_t i = 0; i < frames; ++i) {
        // The block holds 44 + 4096 x 8 = 32812 bytes, so the first flush carries the header and
        // 4096 frames, each later one 4101 frames (32808 bytes).
        if (staged_ + 8 > kBlockBytes && !flushStaged()) return false;
        uint8_t* at = &block_[staged_];
        putF32(at, left[i]);
        putF32(at + 4, right[i]);
        staged_ += 8;
    }
    return true;
}

bool WavWriter::flushStaged() {
    const size_t bytes = staged_;
    // staged_ resets even when the write fails; failed_ then makes every later write and close
    // fail.
    staged_ = 0;
    if (bytes > 0 && !file_.write(block_.get(), bytes)) failed_ = true;
    return !failed_;
}

bool WavWriter::close() {
    if (!file_.isOpen()) return false;
    if (!failed_) flushStaged();
    if (failed_) {
        file_.abort();
        return false;
    }
    // The commit's own result decides, so an error reported only at close still fails.
    return file_.commit();
}

}  // namespace qvn_job
