// WAV output with digest and levels, and the result line built from it: a
// fixture of known samples (a peak above full scale, a DC offset, NaN and
// infinity, which the engine itself never lets out) gives known figures, and
// the bytes are those the library's WAV writer writes.
#include "apps/common/wav_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "apps/batch/stats.h"
#include "common/test_util.h"
#include "job/wav_writer.h"
#include "json/json.h"
#include "output/atomic_file.h"
#include "output/sha256.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using qvn_test::TempDir;

TEST(WavOutputSink, KnownSamplesGiveKnownBytesDigestAndLevels) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Left: peak 2 (one sample over full scale), mean of the finite samples
    // (0.5 - 2 + 0.5 + 0.5 + 0.5) / 5 = 0, two non-finite samples.
    const float left[] = {0.5f, -2.0f, nan, 0.5f, inf, 0.5f, 0.5f};
    // Right: a constant 0.25: DC 0.25, RMS and peak -12.04 dBFS.
    const float right[] = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    TempDir dir;
    const std::string ours = (dir.path / "ours.wav").string();
    const std::string theirs = (dir.path / "theirs.wav").string();

    qvn_job::AtomicFile file;
    qvn_apps::WavOutputSink sink;
    ASSERT_TRUE(file.open(ours));
    ASSERT_TRUE(sink.begin(file, 48000.0, 7));
    ASSERT_TRUE(sink.write(left, right, 3));
    ASSERT_TRUE(sink.write(left + 3, right + 3, 4));
    ASSERT_TRUE(sink.end());
    EXPECT_FALSE(fs::exists(ours));  // nothing at the target before the commit
    ASSERT_TRUE(file.commit());

    qvn_job::WavWriter writer;
    ASSERT_TRUE(writer.open(theirs, 48000.0, 7));
    ASSERT_TRUE(writer.write(left, right, 7));
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(readAll(ours), readAll(theirs));
    EXPECT_EQ(sink.sha256(), qvn_job::sha256OfFile(theirs));

    qvn_batch::JobResult r;
    r.file = "f.json";
    r.out = "ours.wav";
    r.frames = 7;
    r.rate = 48000.0;
    r.metered = true;
    r.left = sink.levels().left();
    r.right = sink.levels().right();
    qvn_json::Json line;
    const std::string text = qvn_batch::statsLine(r);
    qvn_json::Parser parser(text);
    ASSERT_TRUE(parser.parse(line)) << text;
    const qvn_json::Json& channels = *line.get("channels");
    ASSERT_EQ(channels.items.size(), 2u);
    const qvn_json::Json& l = channels.items[0];
    const qvn_json::Json& rt = channels.items[1];
    EXPECT_EQ(l.num("peak", -1), 2.0);
    EXPECT_NEAR(l.num("peak_dbfs", -1), 6.0206, 1e-4);
    EXPECT_EQ(l.num("dc", -1), 0.0);
    EXPECT_EQ(l.num("over", -1), 1.0);
    EXPECT_EQ(l.num("non_finite", -1), 2.0);
    EXPECT_NEAR(l.num("rms_dbfs", -1), 10 * std::log10((4 * 0.25 + 4.0) / 5), 1e-9);
    EXPECT_EQ(rt.num("dc", -1), 0.25);
    EXPECT_NEAR(rt.num("rms_dbfs", 0), -12.0412, 1e-4);
    EXPECT_EQ(rt.num("over", -1), 0.0);
    EXPECT_EQ(rt.num("non_finite", -1), 0.0);
    EXPECT_EQ(line.get("status")->text, "ok");
    EXPECT_EQ(line.num("frames", -1), 7.0);
}

// Silence has no level in dBFS: JSON has no -inf, so it is null.
TEST(WavOutputSink, SilenceIsNullDbfs) {
    qvn_batch::JobResult r;
    r.metered = true;
    qvn_job::LevelMeter meter;
    const float zero[4] = {};
    meter.add(zero, zero, 4);
    r.left = r.right = meter.left();
    const std::string text = qvn_batch::statsLine(r);
    EXPECT_NE(text.find("\"peak_dbfs\": null, \"rms_dbfs\": null"), std::string::npos) << text;
}

}  // namespace
