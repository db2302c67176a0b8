#pragma once
// The one output writer of qvn-batch and qvn-dataset. Plain float stereo
// (wav-float, no mono, no normalisation) is written by WavOutputSink, byte
// for byte as qvn-render writes it, streamed. Every other setting buffers the
// whole sound, shapes it (output/audio_format.h: mono, normalisation, the
// integer rule) and encodes it with libsndfile into memory through its
// virtual I/O, then writes the bytes through an AtomicFile: a file appears
// whole or not at all. libsndfile is handed integers (or, for mono or
// normalised wav-float, floats into a float file), so its own float
// conversion never runs and the samples a file holds are ours.
//
// Each result carries two hashes: of the file as written, and of the
// engine's float samples as rendered (stereo interleaved, little-endian,
// before any shaping). An encoder of another version may write other bytes
// for the same samples; the samples hash and the samples the file decodes to
// stay the same.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "job/render_job.h"
#include "job/status.h"
#include "output/atomic_file.h"
#include "output/audio_format.h"
#include "output/levels.h"

namespace qvn_apps {

// The path an output goes to: the format's extension (.wav or .flac)
// replaces a ".wav" or ".flac" ending of any case and is appended to any
// other name, except that wav-float keeps every name as given, as
// qvn-render does.
std::string outputPath(const std::string& out, qvn_job::AudioFormat format);

// Encodes shaped, interleaved samples (settings.channels x frames) into
// `path`. `rate` is rounded to whole frames per second, as in qvn-render's
// header. Fills `sha256` with the file's hash; false with "cannot write
// PATH: reason" otherwise (the path then untouched).
bool writeAudioFile(const std::string& path, const qvn_job::OutputSettings& settings,
                    const float* samples, int64_t frames, double rate, std::string& sha256,
                    std::string& error, qvn_job::Links links = qvn_job::Links::Follow);

// Whether the file at `path` decodes (libsndfile) to exactly the samples
// `writeAudioFile` would store for `shaped`: the same floats for wav-float,
// the same integers otherwise. False with a reason.
bool fileHolds(const std::string& path, const qvn_job::OutputSettings& settings,
               const float* shaped, int64_t frames, std::string& why);

// A file read back through libsndfile as floats, interleaved (integers
// divided by 2^(bits-1)).
bool readAudioFile(const std::string& path, int& channels, std::vector<float>& samples,
                   std::string& error);

struct WrittenAudio {
    std::string sha256;         // of the file
    std::string samplesSha256;  // of the rendered float samples
    qvn_job::ChannelLevels left{};
    qvn_job::ChannelLevels right{};  // levels of the rendered stereo samples
    qvn_job::Shaping shaping;
};

// Renders a prepared job into `path` with `settings`. WriteFailed
// ("cannot write PATH...") when the file cannot be written; the target is
// then untouched.
qvn_job::Status renderAudioFile(const qvn_job::PreparedJob& prepared,
                                qvn_engine::EngineState& engine, const std::string& path,
                                const qvn_job::OutputSettings& settings, WrittenAudio& written,
                                std::string& message);

}  // namespace qvn_apps
