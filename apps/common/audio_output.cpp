/*
 * Writes a rendered job as an audio file in the chosen output format through libsndfile, and reads
 * or checks such files. renderAudioFile picks one of three routes. Plain settings go to
 * renderWavFile. Without normalisation, and with a regular or new target that has room for a
 * temporary, EncodingSink shapes and encodes each chunk through TemporaryIo straight into an
 * AtomicFile temporary. Otherwise the whole sound is rendered into memory, shaped, encoded into a
 * MemoryFile, and written at once. Each route fills WrittenAudio with the file digest, the digest
 * of the unshaped samples, the levels and the shaping.
 */
#include "apps/common/audio_output.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "apps/common/wav_output.h"
#include "job/frame_sink.h"
#include "output/atomic_file.h"
#include "output/sha256.h"

namespace qvn_apps {

using qvn_job::AudioFormat;
using qvn_job::OutputSettings;
using qvn_job::Status;

namespace {

// A growing file in memory for libsndfile's virtual I/O: the encoders seek
// back to finish their headers, which an AtomicFile cannot.
struct MemoryFile {
    // The encoded file so far and the current position in it. A write that runs past the end grows
    // the bytes.
    std::vector<uint8_t> bytes;
    sf_count_t at = 0;

    static MemoryFile& of(void* user) { return *static_cast<MemoryFile*>(user); }
    static sf_count_t length(void* user) { return sf_count_t(of(user).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        MemoryFile& f = of(user);
        // SEEK_END counts from the current length; any other whence is treated as SEEK_END.
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.at : length(user);
        // Negative positions are refused. Seeking past the end is allowed, and a later write there
        // zero-fills the gap through resize.
        if (base + offset < 0) return -1;
        f.at = base + offset;
        return f.at;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user) {
        MemoryFile& f = of(user);
        // Clamped to the bytes that remain: with 10 bytes and at = 8, a count of 4 reads 2; at or
        // past the end it reads 0.
        const sf_count_t n =
            std::max<sf_count_t>(0, std::min<sf_count_t>(count, sf_count_t(f.bytes.size()) - f.at));
        if (n > 0) std::memcpy(ptr, f.bytes.data() + f.at, size_t(n));
        f.at += n;
        return n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user) {
        MemoryFile& f = of(user);
        const size_t end = size_t(f.at + count);
        if (end > f.bytes.size()) f.bytes.resize(end);
        std::memcpy(f.bytes.data() + f.at, ptr, size_t(count));
        f.at += count;
        return count;
    }
    static sf_count_t tell(void* user) { return of(user).at; }
};

// The container and sample type for each format, or 0 for any value outside the enumerators.
int sndfileFormat(AudioFormat format) {
    switch (format) {
        case AudioFormat::WavFloat:
            return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        case AudioFormat::WavPcm16:
            return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case AudioFormat::WavPcm24:
            return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        case AudioFormat::Flac16:
            return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case AudioFormat::Flac24:
            return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    }
    return 0;
}

// Encodes into memory. False with libsndfile's reason.
bool encode(const OutputSettings& s, const float* samples, int64_t frames, double rate,
            MemoryFile& file, std::string& why) {
    SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                     &MemoryFile::tell};
    SF_INFO info{};
    // libsndfile takes an integer rate, so the job's rate is rounded: 44100.4 becomes 44100.
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = s.channels;
    info.format = sndfileFormat(s.format);
    SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (sf == nullptr) {
        why = sf_strerror(nullptr);
        return false;
    }
    // The PEAK chunk carries the time of writing: the same samples must
    // make the same file.
    sf_command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // n counts samples rather than frames: `samples` holds s.channels interleaved values per
    // frame.
    const size_t n = size_t(frames) * size_t(s.channels);
    const int bits = qvn_job::formatBits(s.format);
    sf_count_t written = 0;
    int64_t clipped = 0;
    // A bits value of 0 means a float format, which is written unconverted; the integer formats go
    // through toPcm, which also counts clipped samples.
    if (bits == 0) {
        written = sf_write_float(sf, samples, sf_count_t(n));
    } else if (bits == 16) {
        std::vector<short> ints(n);
        for (size_t i = 0; i < n; ++i)
            ints[i] = static_cast<short>(qvn_job::toPcm(samples[i], 16, clipped));
        written = sf_write_short(sf, ints.data(), sf_count_t(n));
    } else {
        // libsndfile takes the top 24 bits of a 32-bit integer.
        std::vector<int> ints(n);
        // Shifting left by 8 puts the 24-bit value in the top bits: 8388607 becomes 2147483392.
        for (size_t i = 0; i < n; ++i) ints[i] = qvn_job::toPcm(samples[i], 24, clipped) * 256;
        written = sf_write_int(sf, ints.data(), sf_count_t(n));
    }
    if (written != sf_count_t(n)) why = sf_strerror(sf);
    // A close failure is reported only when no write error was recorded first.
    if (sf_close(sf) != 0 && why.empty()) why = "the encoder failed to finish the file";
    return why.empty();
}

// libsndfile's virtual I/O over an AtomicFile's temporary, so an encoder
// that goes back to finish its header writes straight to the disk.
struct TemporaryIo {
    qvn_job::AtomicFile* file;
    // `length` is the furthest byte written so far, which libsndfile sees as the file size; reads
    // go back to the temporary.
    sf_count_t at = 0;
    sf_count_t length = 0;

    static TemporaryIo& of(void* user) { return *static_cast<TemporaryIo*>(user); }
    static sf_count_t size(void* user) { return of(user).length; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        TemporaryIo& f = of(user);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.at : f.length;
        if (base + offset < 0) return -1;
        f.at = base + offset;
        return f.at;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user) {
        TemporaryIo& f = of(user);
        const int64_t n = f.file->readAt(ptr, size_t(count), uint64_t(f.at));
        // A read error looks like end of file to libsndfile.
        if (n < 0) return 0;
        f.at += n;
        return n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user) {
        TemporaryIo& f = of(user);
        // A failed write returns 0, which libsndfile sees as a short write.
        if (!f.file->writeAt(ptr, size_t(count), uint64_t(f.at))) return 0;
        f.at += count;
        f.length = std::max(f.length, f.at);
        return count;
    }
    static sf_count_t tell(void* user) { return of(user).at; }
};

// Shapes and encodes frames as they are rendered, the samples hashed and
// metered on the way: the same file as shaping the whole sound and encoding
// it at once, in memory of one chunk. Not for normalisation, whose gain
// depends on the whole sound.
class EncodingSink final : public qvn_job::FrameSink {
  public:
    // begin hands libsndfile the address of io_, so the sink must stay where it is until end or
    // its destructor closes the encoder.
    EncodingSink(qvn_job::AtomicFile& file, const OutputSettings& s) : io_{&file}, settings_(s) {}
    ~EncodingSink() {
        if (sf_ != nullptr) sf_close(sf_);
    }

    // False with libsndfile's reason.
    bool begin(double rate, std::string& why) {
        SF_VIRTUAL_IO io{&TemporaryIo::size, &TemporaryIo::seek, &TemporaryIo::read,
                         &TemporaryIo::write, &TemporaryIo::tell};
        SF_INFO info{};
        info.samplerate = static_cast<int>(std::lround(rate));
        info.channels = settings_.channels;
        info.format = sndfileFormat(settings_.format);
        sf_ = sf_open_virtual(&io, SFM_WRITE, &info, &io_);
        if (sf_ == nullptr) {
            why = sf_strerror(nullptr);
            return false;
        }
        sf_command(sf_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        return true;
    }

    bool write(const float* left, const float* right, int32_t frames) override {
        // The meter and the samples hash take the unshaped stereo frames as little-endian
        // left/right floats, the same bytes that samplesHash reads from a BufferSink, so both
        // routes give the same samples digest.
        meter_.add(left, right, frames);
        uint8_t bytes[8];
        for (int32_t i = 0; i < frames; ++i) {
            putFloat(bytes, left[i]);
            putFloat(bytes + 4, right[i]);
            samplesHash_.update(bytes, sizeof bytes);
        }
        shaped_.resize(size_t(frames) * size_t(settings_.channels));
        if (settings_.channels == 1) {
            // Mono is the mean of the two channels: 0.5 and -0.1 give 0.2.
            for (int32_t i = 0; i < frames; ++i) shaped_[size_t(i)] = (left[i] + right[i]) * 0.5f;
        } else {
            for (int32_t i = 0; i < frames; ++i) {
                shaped_[2 * size_t(i)] = left[i];
                shaped_[2 * size_t(i) + 1] = right[i];
            }
        }
        // The peak counts only finite values; shaping() reports silence when it stays 0.
        for (float x : shaped_)
            if (std::isfinite(x) && std::fabs(x) > peak_) peak_ = std::fabs(x);
        const sf_count_t n = sf_count_t(shaped_.size());
        const int bits = qvn_job::formatBits(settings_.format);
        if (bits == 0) return sf_write_float(sf_, shaped_.data(), n) == n;
        ints_.resize(shaped_.size());
        // libsndfile takes the top 24 bits of a 32-bit integer.
        const int scale = bits == 16 ? 1 : 256;
        for (size_t i = 0; i < shaped_.size(); ++i)
            ints_[i] = qvn_job::toPcm(shaped_[i], bits, clipped_) * scale;
        if (bits == 24) return sf_write_int(sf_, ints_.data(), n) == n;
        // 16-bit samples are converted in ints_ first and then narrowed into shorts_.
        shorts_.assign(ints_.begin(), ints_.end());
        return sf_write_short(sf_, shorts_.data(), n) == n;
    }

    // Finishes the encoding. False with a reason.
    bool end(std::string& why) {
        // The error is read before sf_close frees the handle. Setting sf_ to null keeps the
        // destructor from closing it a second time.
        const int error = sf_error(sf_);
        const bool closed = sf_close(sf_) == 0;
        sf_ = nullptr;
        if (error != 0 || !closed) why = "the encoder failed to finish the file";
        return why.empty();
    }

    std::string samplesSha256() { return samplesHash_.hex(); }
    const qvn_job::LevelMeter& levels() const { return meter_; }
    // Only silent and clipped are set here; the gain stays at its default because this route never
    // normalises.
    qvn_job::Shaping shaping() const {
        qvn_job::Shaping s;
        s.silent = peak_ == 0.0f;
        s.clipped = clipped_;
        return s;
    }

  private:
    // Writes the float as little-endian bytes whatever the host's byte order, so the samples
    // digest does not depend on the machine.
    static void putFloat(uint8_t* at, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) at[b] = static_cast<uint8_t>(bits >> (8 * b));
    }

    TemporaryIo io_;
    OutputSettings settings_;
    SNDFILE* sf_ = nullptr;
    std::vector<float> shaped_;
    std::vector<int> ints_;
    std::vector<short> shorts_;
    float peak_ = 0.0f;
    int64_t clipped_ = 0;
    qvn_job::Sha256 samplesHash_;
    qvn_job::LevelMeter meter_;
};

// The hash of the bytes written so far, read back from the temporary.
bool hashWritten(qvn_job::AtomicFile& file, std::string& sha256) {
    // Reads the temporary from its first byte in 64 KiB blocks. Called after the encoder has
    // finished, it hashes the complete file.
    qvn_job::Sha256 hash;
    std::vector<uint8_t> block(1 << 16);
    for (uint64_t at = 0;;) {
        const int64_t n = file.readAt(block.data(), block.size(), at);
        if (n < 0) return false;
        if (n == 0) break;
        hash.update(block.data(), size_t(n));
        at += uint64_t(n);
    }
    sha256 = hash.hex();
    return true;
}

// Whether `path` names a regular file or nothing yet, which a temporary
// then replaces; a pipe or a device is written in place, in one go.
bool replacedThroughTemporary(const std::string& path) {
    struct stat st;
    // A stat failure other than the file not existing, such as a permission error, returns false
    // and sends the job to the whole-sound route.
    return stat(path.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
}

// Renders into `file`, a temporary opened for `path`.
Status streamAudioFile(const qvn_job::PreparedJob& prepared, qvn_engine::EngineState& engine,
                       qvn_job::AtomicFile& file, const std::string& path,
                       const OutputSettings& settings, WrittenAudio& written,
                       std::string& message) {
    EncodingSink sink(file, settings);
    std::string why;
    // The order is begin, render, end, hash, commit; end runs even after a failed render so the
    // encoder is closed.
    bool ok = sink.begin(prepared.settings.rate, why);
    if (ok) {
        const Status s =
            qvn_job::renderPrepared(prepared, engine, sink, prepared.settings.totalFrames);
        ok = sink.end(why);
        // A render failure without a file error is reported as a render failure. If the file has
        // an error, the write message below is used instead.
        if (s != Status::Ok && file.error() == 0) {
            file.abort();
            message = "cannot render " + path;
            return s;
        }
        ok = ok && s == Status::Ok;
    }
    // The digest is taken from the temporary before commit, so it describes exactly the bytes that
    // are renamed into place.
    ok = ok && hashWritten(file, written.sha256) && file.commit();
    if (!ok) {
        const int error = file.error();
        file.abort();
        // The file's errno text is preferred over the encoder's reason.
        message = "cannot write " + path + ": " + (error != 0 ? std::strerror(error) : why);
        return Status::WriteFailed;
    }
    written.samplesSha256 = sink.samplesSha256();
    written.left = sink.levels().left();
    written.right = sink.levels().right();
    written.shaping = sink.shaping();
    message.clear();
    return Status::Ok;
}

// Frames into one interleaved stereo buffer, hashed and metered on the way.
class BufferSink final : public qvn_job::FrameSink {
  public:
    // Two floats per frame, reserved up front so that rendering the whole sound does not
    // reallocate.
    explicit BufferSink(int32_t frames) { samples_.reserve(size_t(frames) * 2u); }
    bool write(const float* left, const float* right, int32_t frames) override {
        meter_.add(left, right, frames);
        for (int32_t i = 0; i < frames; ++i) {
            samples_.push_back(left[i]);
            samples_.push_back(right[i]);
        }
        return true;
    }
    const std::vector<float>& samples() const { return samples_; }
    const qvn_job::LevelMeter& levels() const { return meter_; }

  private:
    std::vector<float> samples_;
    qvn_job::LevelMeter meter_;
};

// Little-endian floats, as the WAV data and the samples hash hold them.
std::string samplesHash(const std::vector<float>& samples) {
    qvn_job::Sha256 hash;
    uint8_t block[4096];
    size_t used = 0;
    for (float v : samples) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) block[used++] = static_cast<uint8_t>(bits >> (8 * b));
        if (used == sizeof block) hash.update(block, used), used = 0;
    }
    hash.update(block, used);
    return hash.hex();
}

// Only `text` is lowered, so `tail` must be given in lower case.
bool endsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i])
            return false;
    return true;
}

}  // namespace

// Float WAV keeps `out` exactly as given. A path that already ends in the format's extension is
// kept. One ending in .wav or .flac, in any case, has that ending replaced, so "take.WAV" becomes
// "take" plus the extension. Anything else gets the extension appended.
std::string outputPath(const std::string& out, AudioFormat format) {
    const char* ext = qvn_job::formatExtension(format);
    if (format == AudioFormat::WavFloat || endsWith(out, ext)) return out;
    for (const char* other : {".wav", ".flac"}) {
        if (endsWith(out, other)) return out.substr(0, out.size() - std::strlen(other)) + ext;
    }
    return out + ext;
}

bool writeAudioFile(const std::string& path, const OutputSettings& s, const float* samples,
                    int64_t frames, double rate, std::string& sha256, std::string& error,
                    qvn_job::Links links) {
    // The whole file is encoded before the target is opened, so an encoder failure leaves nothing
    // on disk.
    MemoryFile memory;
    std::string why;
    if (!encode(s, samples, frames, rate, memory, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    qvn_job::AtomicFile file;
    if (!file.open(path, qvn_job::Sync::No, links) ||
        !file.write(memory.bytes.data(), memory.bytes.size()) || !file.commit()) {
        error =
            "cannot write " + path + ": " + std::strerror(file.error() != 0 ? file.error() : EIO);
        file.abort();
        return false;
    }
    // The digest is of the encoded bytes in memory, which are the bytes that were committed.
    sha256 = qvn_job::sha256Hex(memory.bytes.data(), memory.bytes.size());
    return true;
}

bool readAudioFile(const std::string& path, int& channels, std::vector<float>& samples,
                   std::string& error) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    channels = info.channels;
    // The buffer is sized for interleaved samples: frames times channels.
    samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(sf, samples.data(), info.frames);
    sf_close(sf);
    // A short read counts as failure, and `samples` keeps its full size.
    if (got != info.frames) {
        error = "cannot read " + path + ": the file ends early";
        return false;
    }
    return true;
}

bool fileHolds(const std::string& path, const OutputSettings& s, const float* shaped,
               int64_t frames, std::string& why) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        why = std::string("unreadable: ") + sf_strerror(nullptr);
        return false;
    }
    const int bits = qvn_job::formatBits(s.format);
    const size_t n = size_t(frames) * size_t(s.channels);
    // The container and sample type must both match the settings, along with the channel count and
    // the frame count, before any samples are compared.
    bool same =
        info.channels == s.channels && info.frames == frames &&
        (info.format & SF_FORMAT_TYPEMASK) == (sndfileFormat(s.format) & SF_FORMAT_TYPEMASK) &&
        (info.format & SF_FORMAT_SUBMASK) == (sndfileFormat(s.format) & SF_FORMAT_SUBMASK);
    if (!same) {
        why = "another format, channel count or length";
    } else if (bits == 0) {
        std::vector<float> got(n);
        // Float files must hold bit-for-bit the same values.
        same = sf_read_float(sf, got.data(), sf_count_t(n)) == sf_count_t(n) &&
               std::memcmp(got.data(), shaped, n * sizeof(float)) == 0;
    } else {
        std::vector<int> got(n);
        int64_t clipped = 0;
        same = sf_read_int(sf, got.data(), sf_count_t(n)) == sf_count_t(n);
        const int shift = 32 - bits;
        for (size_t i = 0; same && i < n; ++i)
            same = got[i] / (1 << shift) == qvn_job::toPcm(shaped[i], bits, clipped);
    }
    if (!same && why.empty()) why = "holds other samples";
    sf_close(sf);
    return same;
}

namespace {

// Float stereo WAV, as qvn-render writes it: digests and levels, no shaping.
Status renderPlain(const qvn_job::PreparedJob& prepared, qvn_engine::EngineState& engine,
                   const std::string& path, WrittenAudio& written, std::string& message) {
    WrittenWav wav;
    const Status s = renderWavFile(prepared, engine, path, wav, message);
    if (s != Status::Ok) return s;
    written.sha256 = wav.sha256;
    written.samplesSha256 = wav.samplesSha256;
    written.left = wav.left;
    written.right = wav.right;
    // Silent unless a peak is above 0; a NaN peak also counts as silent, because the comparison is
    // false.
    written.shaping.silent = !(std::max(wav.left.peak, wav.right.peak) > 0.0);
    return Status::Ok;
}

// Rendered whole into memory, shaped (normalisation needs the whole peak),
// then encoded and written at once.
Status renderWhole(const qvn_job::PreparedJob& prepared, qvn_engine::EngineState& engine,
                   const std::string& path, const OutputSettings& settings, WrittenAudio& written,
                   std::string& message) {
    const int32_t frames = prepared.settings.totalFrames;
    BufferSink sink(frames);
    Status s = qvn_job::renderPrepared(prepared, engine, sink, frames);
    if (s != Status::Ok) {
        message = "cannot render " + path;
        return s;
    }
    std::vector<float> shaped;
    // Shaping sees the whole buffer, so normalisation can use the peak of the entire sound.
    qvn_job::shapeSamples(sink.samples().data(), frames, settings, shaped, written.shaping);
    if (!writeAudioFile(path, settings, shaped.data(), frames, prepared.settings.rate,
                        written.sha256, message))
        return Status::WriteFailed;
    // The samples digest is taken from the unshaped buffer, as on the streaming route.
    written.samplesSha256 = samplesHash(sink.samples());
    written.left = sink.levels().left();
    written.right = sink.levels().right();
    message.clear();
    return Status::Ok;
}

}  // namespace

Status renderAudioFile(const qvn_job::PreparedJob& prepared, qvn_engine::EngineState& engine,
                       const std::string& path, const OutputSettings& settings,
                       WrittenAudio& written, std::string& message) {
    // Reset first, so the routes that set only some shaping fields leave the rest at their
    // defaults.
    written.shaping = qvn_job::Shaping();
    if (settings.plain()) return renderPlain(prepared, engine, path, written, message);
    // Streaming is used only without normalisation and only when the target is a regular file or
    // does not exist yet; any other target falls through to renderWhole.
    if (!settings.normalize && replacedThroughTemporary(path)) {
        qvn_job::AtomicFile file;
        if (!file.open(path)) {
            message = "cannot write " + path + ": " + std::strerror(file.error());
            return Status::WriteFailed;
        }
        // Without room for a temporary in its folder, a file is written in
        // place, which an encoder going back to its header cannot read: whole.
        if (!file.inPlace())
            return streamAudioFile(prepared, engine, file, path, settings, written, message);
    }
    return renderWhole(prepared, engine, path, settings, written, message);
}

}  // namespace qvn_apps
