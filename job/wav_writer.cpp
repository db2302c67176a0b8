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
    std::memcpy(&bits, &v, sizeof bits);
    putU32(at, bits);
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> wavHeader(int32_t frames, double rate) {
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

WavWriter::~WavWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

bool WavWriter::open(const std::string& path, double rate, int32_t frames) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    failed_ = false;
    staged_ = 0;
    const std::array<uint8_t, kWavHeaderBytes> header = wavHeader(frames, rate);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) failed_ = true;
    return !failed_;
}

bool WavWriter::write(const float* left, const float* right, int32_t frames) {
    if (failed_ || file_ == nullptr) return false;
    for (int32_t i = 0; i < frames; ++i) {
        if (staged_ == kBlockFrames && !flushStaged()) return false;
        uint8_t* at = &block_[static_cast<size_t>(staged_) * 8];
        putF32(at, left[i]);
        putF32(at + 4, right[i]);
        ++staged_;
    }
    return true;
}

bool WavWriter::flushStaged() {
    const size_t bytes = static_cast<size_t>(staged_) * 8;
    staged_ = 0;
    if (bytes > 0 && std::fwrite(block_.data(), 1, bytes, file_) != bytes) failed_ = true;
    return !failed_;
}

bool WavWriter::close() {
    if (file_ == nullptr) return false;
    if (!failed_) flushStaged();
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace qvn_job
