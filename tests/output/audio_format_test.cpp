// The storing rules every writer shares: the integer rounding and clipping,
// the mono sum, peak normalisation and the recipe's output keys.
#include "output/audio_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dataset/recipe.h"
#include "json/json.h"

namespace {

using qvn_job::AudioFormat;
using qvn_job::OutputSettings;
using qvn_job::toPcm;

// Each case fixes what toPcm returns and how much it adds to the clip count. The expectations show
// x scaled by 2^(bits-1), which is 32768 at 16 bits and 8388608 at 24. The scaled value is rounded
// half to even and held to [-2^(bits-1), 2^(bits-1)-1], and NaN counts as one clip and yields 0.
TEST(AudioFormat, IntegerRuleRoundsToNearestTiesToEvenAndCountsClipping) {
    struct Case {
        float x;
        int bits;
        int32_t expected;
        int64_t clipped;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Traced through the rule: 1.5/32768 scales to 1.5, and the tie goes to even 2; -2.5 goes to
    // -2. 32767.5/32768 ties up to 32768, one above 32767, so it is held to 32767 and counted.
    // -1.0 scales to exactly -32768, the lowest code, so it is not counted.
    const Case cases[] = {
        {0.0f, 16, 0, 0},
        {0.5f / 32768.0f, 16, 0, 0},            // tie: to even
        {1.5f / 32768.0f, 16, 2, 0},            // tie: to even
        {-2.5f / 32768.0f, 16, -2, 0},          // tie: to even
        {0.49999997f / 32768.0f, 16, 0, 0},     // just below a tie
        {32767.0f / 32768.0f, 16, 32767, 0},    // largest that fits
        {32767.5f / 32768.0f, 16, 32767, 1},    // tie to 32768: clipped
        {1.0f, 16, 32767, 1},                   // full scale itself is clipped
        {-1.0f, 16, -32768, 0},                 // fits exactly
        {-32768.5f / 32768.0f, 16, -32768, 0},  // tie to even -32768: fits
        {-1.001f, 16, -32768, 1},
        {4.0f, 24, 8388607, 1},
        {-0.25f, 24, -2097152, 0},
        {1.5f / 8388608.0f, 24, 2, 0},
        {nan, 16, 0, 1},
        {inf, 24, 8388607, 1},
        {-inf, 16, -32768, 1},
    };
    for (const Case& c : cases) {
        // Reset for every case so the expected 0 or 1 is this one call's count alone.
        int64_t clipped = 0;
        EXPECT_EQ(toPcm(c.x, c.bits, clipped), c.expected) << c.x << " at " << c.bits;
        EXPECT_EQ(clipped, c.clipped) << c.x << " at " << c.bits;
    }
}

// The stereo input is four interleaved L,R frames. Mono output must equal (L + R) * 0.5 in float
// bit for bit, and without normalisation the gain stays 1.
TEST(AudioFormat, MonoIsHalfTheSumInFloatAndNormalisationHitsThePeak) {
    const std::vector<float> stereo = {0.1f, 0.3f, -0.7f, 0.2f, 0.25f, -0.5f, 0.3f, 0.3f};
    OutputSettings mono;
    mono.channels = 1;
    std::vector<float> out;
    qvn_job::Shaping shaping;
    // 4 counts frames, not floats: the vector holds 8 samples.
    qvn_job::shapeSamples(stereo.data(), 4, mono, out, shaping);
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f);
    EXPECT_EQ(shaping.gain, 1.0f);

    // The input peak is |-0.7|, so the gain must be 10^(target/20) / 0.7. At -1 dBFS that is about
    // 0.8913 / 0.7 ≈ 1.273, and at 0 dBFS it is 1/0.7 ≈ 1.429. out and shaping are reused, so each
    // pass must overwrite them.
    for (double target : {-1.0, -12.0, 0.0}) {
        OutputSettings s;
        s.format = AudioFormat::WavPcm24;
        s.normalize = true;
        s.peakDbfs = target;
        qvn_job::shapeSamples(stereo.data(), 4, s, out, shaping);
        float peak = 0.0f;
        for (float x : out) peak = std::fmax(peak, std::fabs(x));
        EXPECT_NEAR(20.0 * std::log10(peak), target, 0.01);
        // out[2] is the -0.7 peak sample, and it must equal one float multiply by the reported
        // gain.
        EXPECT_EQ(out[2], stereo[2] * shaping.gain);  // one gain, applied in float
        EXPECT_FALSE(shaping.silent);
        // At 0 dBFS the negative peak (-0.7) reaches -1.0, which fits.
        EXPECT_EQ(shaping.clipped, 0);
    }
}

// With all-zero input no gain can reach the target, so the gain stays 1, the output stays zeros
// and silent is set.
TEST(AudioFormat, SilenceIsLeftAloneAndFlagged) {
    const std::vector<float> silence(64, 0.0f);
    OutputSettings s;
    s.normalize = true;
    s.peakDbfs = -1.0;
    s.channels = 1;
    std::vector<float> out;
    qvn_job::Shaping shaping;
    qvn_job::shapeSamples(silence.data(), 32, s, out, shaping);
    EXPECT_TRUE(shaping.silent);
    EXPECT_EQ(shaping.gain, 1.0f);
    EXPECT_EQ(out, std::vector<float>(32, 0.0f));
    // A substring match, so it fixes the key order, the ", " separators and that a gain of 1 and 0
    // dB are written as integers.
    EXPECT_NE(qvn_job::outputJson(s, shaping).find("\"gain\": 1, \"gain_db\": 0, \"silent\": true"),
              std::string::npos);
}

TEST(AudioFormat, RecipeOutputKeys) {
    // An open recipe object; each case appends the rest, including the closing brace.
    const std::string head = R"({"seed": 1, "size": 2, )";
    qvn_job::Recipe r;
    std::string message;
    // Giving normalize_peak_dbfs both turns normalize on and sets peakDbfs.
    ASSERT_TRUE(qvn_job::parseRecipe(
        head + R"("output": {"format": "flac16", "channels": 1, "normalize_peak_dbfs": -1}})", r,
        message))
        << message;
    EXPECT_EQ(r.output.format, AudioFormat::Flac16);
    EXPECT_EQ(r.output.channels, 1);
    EXPECT_TRUE(r.output.normalize);
    EXPECT_EQ(r.output.peakDbfs, -1.0);
    // A top-level "format" key sets output.format, and with no output object channels stay 2 and
    // normalize stays off.
    ASSERT_TRUE(qvn_job::parseRecipe(head + R"("format": "wav-pcm24"})", r, message));
    EXPECT_EQ(r.output.format, AudioFormat::WavPcm24);
    EXPECT_TRUE(r.output.plain() == false && r.output.channels == 2 && !r.output.normalize);

    // Each pair is a recipe tail that must be refused and the prefix its message must start with.
    // The last pair refuses a format given both at top level and inside output.
    const std::pair<const char*, const char*> refused[] = {
        {R"("format": "mp3"})", "format: must be one of wav-float"},
        {R"("output": {"channels": 3}})", "output.channels: must lie in 1..2"},
        {R"("output": {"normalize_peak_dbfs": 3}})", "output.normalize_peak_dbfs: must lie in"},
        {R"("output": {"dither": true}})", "output.dither: unknown key"},
        {R"("format": "flac16", "output": {"format": "flac24"}})", "output.format: is also given"},
    };
    for (const auto& [tail, expected] : refused) {
        EXPECT_FALSE(qvn_job::parseRecipe(head + tail, r, message)) << tail;
        // rfind from position 0 can only match at index 0, so this is a starts-with test.
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    }
}

// Labels and stats lines carry the settings as outputJson writes them: they
// read back to the same settings, and an object that does not hold them
// (another format, channel count or a missing target) is refused.
TEST(AudioFormat, OutputObjectsReadBackToTheirSettings) {
    // Fields in order: format, channels, normalize, peakDbfs; the first row has normalisation off
    // with a target of 0.0.
    const OutputSettings written[] = {
        {AudioFormat::WavFloat, 2, false, 0.0},
        {AudioFormat::Flac16, 1, true, -1.5},
        {AudioFormat::WavPcm24, 2, true, -120.0},
    };
    for (const OutputSettings& s : written) {
        // A default Shaping is passed because only the settings are read back here.
        const std::string text = qvn_job::outputJson(s, qvn_job::Shaping());
        qvn_json::Json object;
        qvn_json::Parser parser(text);
        ASSERT_TRUE(parser.parse(object));
        OutputSettings read;
        ASSERT_TRUE(qvn_job::readOutputSettings(object, read));
        EXPECT_TRUE(read == s) << text;
        // peakDbfs must return bit-equal as well, including 0.0 from the row without
        // normalisation.
        EXPECT_EQ(read.peakDbfs, s.peakDbfs);
    }
    // Each object breaks one rule: channels out of range, an unknown format, channels as a string,
    // and the target key absent rather than null.
    for (const std::string text : {
             R"({"format": "flac16", "channels": 3, "normalize_peak_dbfs": null})",
             R"({"format": "mp3", "channels": 2, "normalize_peak_dbfs": null})",
             R"({"format": "flac16", "channels": "2", "normalize_peak_dbfs": null})",
             R"({"format": "flac16", "channels": 2})",
         }) {
        qvn_json::Json object;
        qvn_json::Parser parser(text);
        ASSERT_TRUE(parser.parse(object)) << text;
        OutputSettings read;
        EXPECT_FALSE(qvn_job::readOutputSettings(object, read)) << text;
    }
}

}  // namespace
