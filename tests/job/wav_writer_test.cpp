/*
 * Checks the 44-byte stereo float WAV header built by wavHeader, the WavWriter that streams
 * samples after it, and the render program run end to end. The WavOutput fixture gives each test a
 * fresh directory from mkdtemp. Its render() writes a job file there, runs the binary through the
 * shell with stdout and stderr sent to files, and keeps both texts for the assertions. Byte fields
 * are read back with the little-endian helpers u32 and u16, and expectHeader derives every size
 * field from the rate and frame count.
 */
#include "job/wav_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace qvn_job {
namespace {

// Reads a little-endian 32-bit value from bytes[at..at+3]. Each char goes through uint8_t first,
// so a byte of 0x80 or more does not sign-extend into the upper bits.
uint32_t u32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// Reads a little-endian 16-bit value, widened to uint32_t so it compares directly with the
// unsigned literals in expectHeader.
uint32_t u16(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Checks every field of a stereo float header against its rate and length.
void expectHeader(const std::string& bytes, uint32_t rate, uint32_t frames) {
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its own field: 36 header bytes plus 8 data bytes per
    // frame. For example, 192000 frames give 36 + 1536000 = 1536036. The product wraps at 2^32,
    // just like the 32-bit field it is compared with.
    EXPECT_EQ(u32(bytes, 4), 36u + frames * 8u);
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    EXPECT_EQ(bytes.substr(12, 4), "fmt ");
    EXPECT_EQ(u32(bytes, 16), 16u);
    // Format code 3 is IEEE float in the WAV format, followed by two channels.
    EXPECT_EQ(u16(bytes, 20), 3u);
    EXPECT_EQ(u16(bytes, 22), 2u);
    EXPECT_EQ(u32(bytes, 24), rate);
    // Byte rate and block align follow from two 32-bit channels, which is 8 bytes per frame, so
    // 48000 Hz gives 384000.
    EXPECT_EQ(u32(bytes, 28), rate * 8u);
    EXPECT_EQ(u16(bytes, 32), 8u);
    EXPECT_EQ(u16(bytes, 34), 32u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(bytes, 40), frames * 8u);
}

class WavOutput : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvn_wav_test_XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created directory's
        // name.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Removes the directory through the shell; the single quotes keep the path as one word.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs `render` on a job file holding `job`; keeps both output streams.
    int render(const std::string& job) {
        const std::string jobPath = path("job.json");
        std::ofstream(jobPath, std::ios::binary) << job;
        // Every path is single-quoted for the shell, and both output streams go to files in the
        // test directory so they can be read back after the run.
        const std::string cmd = std::string("'") + QVN_RENDER_BIN + "' render '" + jobPath +
                                "' >'" + path("stdout") + "' 2>'" + path("stderr") + "'";
        const int status = std::system(cmd.c_str());
        out_ = readFile(path("stdout"));
        err_ = readFile(path("stderr"));
        // A run ended by a signal gives -1, which no expected exit code matches.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir_;
    std::string out_;
    std::string err_;
};

TEST(WavHeader, FieldsForCommonRates) {
    const std::array<uint8_t, 44> h = wavHeader(192000, 48000.0);
    const std::string bytes(h.begin(), h.end());
    // With 192000 frames at 48000 Hz, the fields below are the worked values 36 + 192000 * 8,
    // 48000 * 8 and 192000 * 8.
    expectHeader(bytes, 48000, 192000);
    EXPECT_EQ(u32(bytes, 4), 1536036u);
    EXPECT_EQ(u32(bytes, 28), 384000u);
    EXPECT_EQ(u32(bytes, 40), 1536000u);

    // With a fractional rate, the header carries 44100.6 rounded to 44101.
    const std::array<uint8_t, 44> f = wavHeader(176403, 44100.6);
    expectHeader(std::string(f.begin(), f.end()), 44101, 176403);
}

TEST(WavHeader, RateFieldIsTheRoundedRateModulo2To32) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A negative rate wraps, so -48000 becomes 2^32 - 48000 = 0xFFFF4480. NaN and 1e12 both give
    // 0x80000000, the bit pattern of INT32_MIN. 0.4 rounds to 0 and 44100.5 rounds up.
    const struct {
        double rate;
        uint32_t field;
    } cases[] = {
        {500.0, 500u},      {44100.5, 44101u},   {-48000.0, 0xFFFF4480u},
        {nan, 0x80000000u}, {1e12, 0x80000000u}, {0.4, 0u},
    };
    for (const auto& c : cases) {
        const std::array<uint8_t, 44> h = wavHeader(1, c.rate);
        const std::string bytes(h.begin(), h.end());
        EXPECT_EQ(u32(bytes, 24), c.field) << c.rate;
        // The byte rate is the rate field times 8 modulo 2^32, so 0x80000000 yields 0 there.
        EXPECT_EQ(u32(bytes, 28), c.field * 8u) << c.rate;
    }
}

TEST(WavHeader, LargestDescribableLengthStillFits) {
    // kMaxWavFrames is the largest count whose sizes fit 32 bits. The checks below give data =
    // 4294967256 = 8 * 536870907 and RIFF = 4294967292, only 3 below 2^32 - 1, so one more frame
    // would overflow the RIFF size.
    const std::array<uint8_t, 44> h = wavHeader(kMaxWavFrames, 48000.0);
    const std::string bytes(h.begin(), h.end());
    EXPECT_EQ(u32(bytes, 40), 4294967256u);
    EXPECT_EQ(u32(bytes, 4), 4294967292u);
}

TEST_F(WavOutput, StreamedFramesAreInterleavedLittleEndianFloats) {
    // Pieces of odd sizes that cross the writer's internal block boundaries.
    const int frames = 10007;
    std::vector<float> left(frames), right(frames);
    for (int i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(i) * 0.5f;
        right[i] = -static_cast<float>(i) / 3.0f;
    }
    right[5] = -0.0f;
    left[6] = std::numeric_limits<float>::infinity();

    WavWriter wav;
    ASSERT_TRUE(wav.open(path("s.wav"), 48000.0, frames));
    // The loop writes 29-frame pieces: 345 full ones, then a last piece of 10007 - 10005 = 2
    // frames.
    for (int at = 0; at < frames; at += 29) {
        const int n = std::min(29, frames - at);
        ASSERT_TRUE(wav.write(&left[at], &right[at], n));
    }
    ASSERT_TRUE(wav.close());

    const std::string bytes = readFile(path("s.wav"));
    ASSERT_EQ(bytes.size(), 44u + 8u * frames);
    expectHeader(bytes, 48000, frames);
    // Each frame is left then right. Comparing raw bits rather than float values means -0.0 and
    // infinity pass only when written exactly.
    for (int i = 0; i < frames; ++i) {
        uint32_t l, r;
        std::memcpy(&l, &left[i], 4);
        std::memcpy(&r, &right[i], 4);
        ASSERT_EQ(u32(bytes, 44 + 8 * i), l) << i;
        ASSERT_EQ(u32(bytes, 48 + 8 * i), r) << i;
    }
}

TEST_F(WavOutput, WriterReportsUnopenableAndFullOutputs) {
    WavWriter missing;
    // The parent directory does not exist, so open fails.
    EXPECT_FALSE(missing.open(path("no/such/dir.wav"), 48000.0, 1));

    // Everything fits the stream's buffer: the error shows only on flush.
    WavWriter full;
    // /dev/full opens normally, but every write to it fails for lack of space.
    ASSERT_TRUE(full.open("/dev/full", 48000.0, 4));
    const float zeros[4] = {};
    EXPECT_TRUE(full.write(zeros, zeros, 4));
    EXPECT_FALSE(full.close());
}

TEST_F(WavOutput, DefaultJobWritesEightSilentBeats) {
    // Only 'out' is given, so the defaults produce 192000 frames at 48000 Hz: 1536000 data bytes
    // after the 44-byte header.
    ASSERT_EQ(render(R"({"out": ")" + path("a.wav") + R"("})"), 0) << err_;
    EXPECT_EQ(out_, "{\"ok\": true, \"rendered\": 1}\n");
    EXPECT_EQ(err_, "");
    const std::string bytes = readFile(path("a.wav"));
    ASSERT_EQ(bytes.size(), 1536044u);
    expectHeader(bytes, 48000, 192000);
    // Every byte after the header is zero, so all samples are +0.0.
    EXPECT_EQ(bytes.find_first_not_of('\0', 44), std::string::npos);
}

TEST_F(WavOutput, HeaderRateIsTheJobRateRounded) {
    const struct {
        const char* rate;
        uint32_t field;
        uint32_t frames;
    } cases[] = {{"44100.6", 44101, 176403}, {"500", 500, 2000}};
    for (const auto& c : cases) {
        // Each case overwrites the same r.wav.
        ASSERT_EQ(render(R"({"out": ")" + path("r.wav") + R"(", "rate": )" + c.rate + "}"), 0)
            << err_;
        const std::string bytes = readFile(path("r.wav"));
        ASSERT_EQ(bytes.size(), 44u + 8u * c.frames) << c.rate;
        expectHeader(bytes, c.field, c.frames);
    }
}

TEST_F(WavOutput, WriteErrorAtFlushFailsTheJobSilently) {
    // A hundredth of a beat keeps the output small enough to stay buffered, so the /dev/full error
    // appears only at flush and the job ends with status 1 and no text.
    ASSERT_EQ(render(R"({"out": "/dev/full", "beats": 0.01})"), 1);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
}

TEST_F(WavOutput, UnopenableOutputFailsTheJobSilently) {
    ASSERT_EQ(render(R"({"out": ")" + path("missing/a.wav") + R"("})"), 1);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
    ASSERT_EQ(render(R"({"out": ")" + dir_ + R"("})"), 1);  // a directory
    EXPECT_EQ(err_, "");
}

TEST_F(WavOutput, MissingOutIsReported) {
    // An empty 'out' is reported as missing, with one line on stderr and nothing on stdout.
    ASSERT_EQ(render(R"({"out": ""})"), 1);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "job missing 'out'\n");
}

TEST_F(WavOutput, JobTooLongForTheHeaderIsRefusedBeforeWriting) {
    // One frame per beat: the frame count is the beat count.
    for (const char* frames : {"536870908", "536870912", "2000000000"}) {
        const std::string out = path("long.wav");
        // A file already at the path must still read 'keep' afterwards, which shows the refusal
        // happens before the output is opened.
        std::ofstream(out, std::ios::binary) << "keep";
        ASSERT_EQ(
            render(R"({"out": ")" + out + R"(", "rate": 1, "bpm": 60, "beats": )" + frames + "}"),
            1);
        EXPECT_EQ(out_, "");
        EXPECT_NE(err_.find(out), std::string::npos) << err_;
        EXPECT_NE(err_.find(frames), std::string::npos) << err_;
        // The only newline is the last character, so the message is a single line.
        EXPECT_EQ(err_.find('\n'), err_.size() - 1) << "one line: " << err_;
        EXPECT_EQ(readFile(out), "keep");
    }
}

TEST_F(WavOutput, BatchStopsAtTheFailingJob) {
    // Three jobs, the middle one writing to /dev/full.
    const std::string job = R"({"beats": 0.01, "jobs": [{"out": ")" + path("1.wav") +
                            R"("}, {"out": "/dev/full"}, {"out": ")" + path("3.wav") + R"("}]})";
    ASSERT_EQ(render(job), 1);
    EXPECT_EQ(out_, "");
    // The job before the failure keeps its file, and the one after it never runs.
    EXPECT_TRUE(exists(path("1.wav")));
    EXPECT_FALSE(exists(path("3.wav")));
}

}  // namespace
}  // namespace qvn_job
