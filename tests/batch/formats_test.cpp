// qvn-batch's output formats as a user gets them: every format reads back
// through libsndfile to the engine's samples (exactly for float, within half
// a step for integers), the samples hash in the stats line is the hash of the
// same job rendered in memory, mono is the sum rule, normalisation reaches
// its target and a silent job is flagged.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/common/audio_output.h"
#include "common/test_util.h"
#include "engine/engine_state.h"
#include "job/frame_sink.h"
#include "job/job_file.h"
#include "job/render_job.h"
#include "json/json.h"
#include "output/audio_format.h"
#include "output/sha256.h"

namespace {

namespace fs = std::filesystem;

using qvn_test::TempDir;

// Two jobs: a stereo sound whose channels differ, and one without notes.
const char kJobs[] = R"({"rate": 48000, "bpm": 120, "jobs": [
  {"out": "tone.wav", "beats": 2,
   "values": {"osc1_unison": 5, "osc1_spread": 90, "osc1_detune": 40, "level": 0.7},
   "notes": [{"start": 0, "duration": 1, "pitch": 57, "vel": 0.9}]},
  {"out": "quiet", "beats": 1, "notes": []}]})";

// Per-channel sample buffers in render order. The tests index right by left's size, so both
// vectors are taken to have the same length.
struct Stereo {
    std::vector<float> left, right;
};

// Frame sink that appends each block to a Stereo, so blocks of any size join into the whole
// render. write always returns true, so collecting never asks the renderer to stop.
class Collect final : public qvn_job::FrameSink {
  public:
    explicit Collect(Stereo& s) : s_(s) {}
    bool write(const float* l, const float* r, int32_t frames) override {
        s_.left.insert(s_.left.end(), l, l + frames);
        s_.right.insert(s_.right.end(), r, r + frames);
        return true;
    }

  private:
    // Held by reference, so the Stereo must outlive the sink. In renderInMemory both are locals of
    // the same scope.
    Stereo& s_;
};

// Job `index` of kJobs rendered in this process.
Stereo renderInMemory(size_t index) {
    // Parses kJobs afresh on each call, so every in-memory render starts from its own JobFile and
    // a new EngineState. EXPECT is used instead of ASSERT because ASSERT cannot return from a
    // function that returns a value, so a failure is reported and the render still goes on.
    qvn_job::JobFile file;
    EXPECT_EQ(qvn_job::parseJobFile(kJobs, file), qvn_job::Status::Ok);
    qvn_job::PreparedJob prepared;
    std::string message;
    EXPECT_EQ(
        qvn_job::prepareJob(*file.jobs[index], file.inherited, nullptr, false, prepared, message),
        qvn_job::Status::Ok);
    Stereo s;
    Collect sink(s);
    auto engine = std::make_unique<qvn_engine::EngineState>();
    // Asks for prepared.settings.totalFrames, the job's whole length, so the collected Stereo can
    // be compared frame for frame with the files qvn-batch writes.
    EXPECT_EQ(qvn_job::renderPrepared(prepared, *engine, sink, prepared.settings.totalFrames),
              qvn_job::Status::Ok);
    return s;
}

// Hashes the samples as interleaved 32-bit floats, left then right for each frame, each written as
// its four bytes from lowest to highest. For example 1.0f, whose bits are 0x3F800000, adds 00 00
// 80 3F. The tests expect this value in samples_sha256.
std::string samplesHash(const Stereo& s) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < s.left.size(); ++i) {
        for (float v : {s.left[i], s.right[i]}) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(bits >> (8 * b)));
        }
    }
    return qvn_job::sha256Hex(bytes.data(), bytes.size());
}

// What libsndfile reports for a file: the channel count, the major and subtype format bits, and
// every sample as a float. For integer files, reading as float divides by 2^(bits-1), so a 16-bit
// value of 16384 reads as 0.5.
struct Decoded {
    int channels = 0;
    int format = 0;
    std::vector<float> samples;  // interleaved, integers over 2^(bits-1)
};

Decoded decode(const fs::path& path) {
    SF_INFO info{};
    Decoded d;
    // If the open fails, the EXPECT records libsndfile's last open error and an empty Decoded is
    // returned. The callers' channel and size assertions then reject it.
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(sf, nullptr) << path << ": " << sf_strerror(nullptr);
    if (sf == nullptr) return d;
    d.channels = info.channels;
    d.format = info.format;
    d.samples.resize(size_t(info.frames) * size_t(info.channels));
    // Reads all info.frames frames into the interleaved buffer, sized frames times channels. A
    // short read shows as a failed EXPECT, not a crash.
    EXPECT_EQ(sf_readf_float(sf, d.samples.data(), info.frames), info.frames);
    sf_close(sf);
    return d;
}

// Runs qvn-batch in `dir` on kJobs with `options`; the stats lines by "out".
std::map<std::string, qvn_json::Json> runBatch(const fs::path& dir, const std::string& options) {
    // Writes kJobs into the run folder first, so every run reads the same jobs and the relative
    // output names land in dir.
    std::ofstream(dir / "jobs.json") << kJobs;
    // The command changes into dir, so output names and stats.jsonl are relative to it, and stderr
    // goes to errors.txt. A non-zero exit fails the EXPECT, but whatever stats exist are still
    // read.
    const std::string command = "cd '" + dir.string() + "' && '" QVN_BATCH_BIN "' " + options +
                                " --stats stats.jsonl jobs.json 2> errors.txt";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::map<std::string, qvn_json::Json> lines;
    std::ifstream in(dir / "stats.jsonl");
    // One JSON object per line. Lines without "out" are dropped, and a later line with the same
    // out replaces an earlier one in the map.
    for (std::string text; std::getline(in, text);) {
        qvn_json::Json j;
        qvn_json::Parser parser(text);
        EXPECT_TRUE(parser.parse(j)) << text;
        if (const qvn_json::Json* out = j.get("out")) lines[out->text] = j;
    }
    return lines;
}

// Dereferences without a check, so the line must carry an "output" object.
const qvn_json::Json& outputOf(const qvn_json::Json& line) { return *line.get("output"); }

TEST(BatchFormats, EveryFormatReadsBackToTheRenderedSamples) {
    // Job 0's unison spread makes left and right differ. The ASSERT_NE guards this, since
    // identical channels would let a file with swapped or duplicated channels pass.
    const Stereo tone = renderInMemory(0);
    ASSERT_GT(tone.left.size(), 1000u);
    ASSERT_NE(tone.left, tone.right);
    const std::string hash = samplesHash(tone);
    struct Case {
        const char* format;
        const char* file;
        int sndfile;
        int bits;  // 0: float, exact
    };
    // Each case gives the --format value, the name qvn-batch gives tone.wav's output in that
    // format, and the format bits libsndfile should report.
    const Case cases[] = {
        {"wav-float", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {"wav-pcm16", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
        {"wav-pcm24", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
        {"flac16", "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
        {"flac24", "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // A fresh TempDir for each case keeps one format's files out of the next run.
        TempDir dir;
        auto lines = runBatch(dir.path, std::string("--format ") + c.format);
        ASSERT_EQ(lines.count(c.file), 1u);
        const qvn_json::Json& line = lines[c.file];
        EXPECT_EQ(line.get("status")->text, "ok");
        // samples_sha256 equals the in-memory hash in every format, so it describes the rendered
        // floats, not the encoded file. The sha256 field is the hash of the file's own bytes.
        EXPECT_EQ(line.get("samples_sha256")->text, hash);
        EXPECT_EQ(line.get("sha256")->text, qvn_job::sha256OfFile((dir.path / c.file).string()));
        EXPECT_EQ(outputOf(line).get("format")->text, c.format);
        EXPECT_EQ(outputOf(line).get("channels")->number, 2);
        const Decoded d = decode(dir.path / c.file);
        EXPECT_EQ(d.format, c.sndfile);
        ASSERT_EQ(d.channels, 2);
        ASSERT_EQ(d.samples.size(), tone.left.size() * 2);
        // The allowed error is half of one integer step: 0.5/32768 ≈ 1.53e-5 for 16 bits,
        // 0.5/8388608 ≈ 5.96e-8 for 24 bits, and 0 for float, which must read back exactly.
        const double halfStep = c.bits == 0 ? 0.0 : 0.5 / double(1 << (c.bits - 1));
        double worst = 0.0;
        // Decoded samples are interleaved, so frame i has its left sample at 2i and its right at
        // 2i+1. The largest absolute difference over both channels is kept.
        for (size_t i = 0; i < tone.left.size(); ++i) {
            worst = std::fmax(worst, std::fabs(double(d.samples[2 * i]) - tone.left[i]));
            worst = std::fmax(worst, std::fabs(double(d.samples[2 * i + 1]) - tone.right[i]));
        }
        EXPECT_LE(worst, halfStep);
        // The same run again writes the same bytes.
        TempDir again;
        // The second run writes to a separate folder and has no --resume, so none of the first
        // run's files can be reused.
        runBatch(again.path, std::string("--format ") + c.format);
        EXPECT_EQ(qvn_job::sha256OfFile((again.path / c.file).string()), line.get("sha256")->text);
    }
}

TEST(BatchFormats, MonoIsTheSumRuleAndNormalisationReachesItsPeak) {
    const Stereo tone = renderInMemory(0);
    TempDir dir;
    // No --format is given. The exact equality below relies on the default output being float.
    auto lines = runBatch(dir.path, "--channels 1 --normalize-peak -3");
    const qvn_json::Json& line = lines["tone.wav"];
    // Even with mono output and a gain, samples_sha256 is still the hash of the stereo render, so
    // shaping is not part of it.
    EXPECT_EQ(line.get("samples_sha256")->text, samplesHash(tone));
    const qvn_json::Json& output = outputOf(line);
    EXPECT_EQ(output.get("channels")->number, 1);
    EXPECT_EQ(output.get("normalize_peak_dbfs")->number, -3);
    EXPECT_FALSE(output.get("silent")->boolean);
    // The reported gain is applied in float, after the mono sum, so the decoded samples can be
    // compared for exact equality.
    const float gain = static_cast<float>(output.get("gain")->number);
    const Decoded d = decode(dir.path / "tone.wav");
    ASSERT_EQ(d.channels, 1);
    ASSERT_EQ(d.samples.size(), tone.left.size());
    float peak = 0.0f;
    for (size_t i = 0; i < d.samples.size(); ++i) {
        // Float output: exactly the rule, mono first, then the gain.
        ASSERT_EQ(d.samples[i], ((tone.left[i] + tone.right[i]) * 0.5f) * gain) << i;
        peak = std::fmax(peak, std::fabs(d.samples[i]));
    }
    // -3 dBFS is a peak of about 0.708. The 0.01 dB tolerance covers measuring that peak on float
    // samples.
    EXPECT_NEAR(20.0 * std::log10(peak), -3.0, 0.01);
    EXPECT_NEAR(output.get("gain_db")->number, 20.0 * std::log10(double(gain)), 1e-12);

    // The job without notes is left as it is and flagged.
    const qvn_json::Json& quiet = outputOf(lines["quiet"]);
    EXPECT_TRUE(quiet.get("silent")->boolean);
    // A gain of 1 means normalising leaves the job without notes unscaled.
    EXPECT_EQ(quiet.get("gain")->number, 1);
}

TEST(BatchFormats, OutputNamesFollowTheFormatAndResumeKeepsTheSettings) {
    TempDir dir;
    // With flac24, both jobs' files take the .flac extension: quiet, whose out had none, becomes
    // quiet.flac, and tone.wav's .wav is replaced.
    auto lines = runBatch(dir.path, "--format flac24");
    EXPECT_TRUE(fs::exists(dir.path / "tone.flac"));
    EXPECT_TRUE(fs::exists(dir.path / "quiet.flac"));
    EXPECT_FALSE(fs::exists(dir.path / "tone.wav"));
    // Resumed with the same settings: nothing is rendered again.
    auto resumed = runBatch(dir.path, "--format flac24 --resume");
    // A skipped entry still carries the samples hash of the earlier render.
    EXPECT_EQ(resumed["tone.flac"].get("status")->text, "skipped");
    EXPECT_EQ(resumed["tone.flac"].get("samples_sha256")->text,
              lines["tone.flac"].get("samples_sha256")->text);
    // Other settings for the same file: rendered again.
    auto renormalised = runBatch(dir.path, "--format flac24 --normalize-peak -6 --resume");
    EXPECT_EQ(renormalised["tone.flac"].get("status")->text, "ok");
    EXPECT_NE(renormalised["tone.flac"].get("sha256")->text,
              lines["tone.flac"].get("sha256")->text);
}

// Without normalisation, qvn-batch shapes and encodes a sound as it is
// rendered (memory of one chunk, whatever the length): its files are byte
// for byte those of the whole sound shaped and encoded at once, and the
// stats record what shaping the whole sound records.
TEST(BatchFormats, StreamedFilesEqualTheWholeSoundEncodedAtOnce) {
    // Reference renders of both jobs, made once and reused for every format and channel
    // combination.
    const Stereo sounds[] = {renderInMemory(0), renderInMemory(1)};
    const char* names[] = {"tone.wav", "quiet"};  // the jobs' "out"
    for (const char* format : {"wav-float", "wav-pcm16", "wav-pcm24", "flac16", "flac24"}) {
        for (int channels : {1, 2}) {
            qvn_job::OutputSettings settings;
            ASSERT_TRUE(qvn_job::parseFormat(format, settings.format));
            settings.channels = channels;
            if (settings.plain()) continue;  // qvn-render's own writer
            SCOPED_TRACE(std::string(format) + " x" + std::to_string(channels));
            TempDir dir;
            auto lines = runBatch(dir.path, std::string("--format ") + format + " --channels " +
                                                std::to_string(channels));
            for (int k = 0; k < 2; ++k) {
                const Stereo& s = sounds[k];
                // Interleaves the reference render into left, right pairs, the layout shapeSamples
                // takes.
                std::vector<float> stereo;
                for (size_t i = 0; i < s.left.size(); ++i) {
                    stereo.push_back(s.left[i]);
                    stereo.push_back(s.right[i]);
                }
                std::vector<float> shaped;
                qvn_job::Shaping shaping;
                const int64_t frames = int64_t(s.left.size());
                // Shapes the whole sound in one call. This gives the mono or stereo samples to
                // encode, plus a Shaping record of silence and clipping to compare with the stats
                // line.
                qvn_job::shapeSamples(stereo.data(), frames, settings, shaped, shaping);
                // Maps the job's out and the format to the name qvn-batch writes; for example
                // quiet with flac24 gives quiet.flac, as the previous test found.
                const std::string out = qvn_apps::outputPath(names[k], settings.format);
                // The "whole-" prefix keeps this copy from overwriting the streamed file in the
                // same folder.
                const std::string whole = (dir.path / ("whole-" + out)).string();
                std::string sha256, error;
                // 48000 is the rate kJobs sets.
                ASSERT_TRUE(qvn_apps::writeAudioFile(whole, settings, shaped.data(), frames, 48000,
                                                     sha256, error))
                    << error;
                ASSERT_EQ(lines.count(out), 1u) << out;
                EXPECT_EQ(qvn_test::readAll((dir.path / out).string()), qvn_test::readAll(whole))
                    << out;
                EXPECT_EQ(lines[out].get("sha256")->text, sha256);
                EXPECT_EQ(outputOf(lines[out]).get("silent")->boolean, shaping.silent);
                EXPECT_EQ(outputOf(lines[out]).get("clipped")->number, double(shaping.clipped));
            }
        }
    }
}

}  // namespace
