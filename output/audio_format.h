#pragma once
// How the companion programs and the Python module store a rendered sound:
// the file format, the number of channels and an optional peak level. The
// engine always renders stereo float; these settings are applied afterwards,
// in this order and in float:
//   1. mono (channels 1): m = (l + r) * 0.5f, per frame;
//   2. peak normalisation: every sample times one float gain, chosen so the
//      largest finite magnitude sits at the target level; a silent sound (no
//      finite sample other than zero) keeps gain 1 and is flagged;
//   3. integer formats: round(x * 2^(bits-1)) to nearest, ties to even, no
//      dither; results beyond the integer range (x >= 1 - 2^-bits or
//      x < -1 - 2^-bits) and NaN are clipped (NaN to 0) and counted.
// Everything here is the same on every machine, so the samples and the
// integers a file holds do not depend on the encoder that writes them.
#include <cstdint>
#include <string>
#include <vector>

namespace qvn_json {
struct Json;
}

namespace qvn_job {

enum class AudioFormat { WavFloat, WavPcm16, WavPcm24, Flac16, Flac24 };

// "wav-float", "wav-pcm16", "wav-pcm24", "flac16", "flac24".
const char* formatName(AudioFormat format);
bool parseFormat(const std::string& name, AudioFormat& format);
// All names, comma-separated, for messages.
const char* formatNames();
// ".wav" or ".flac".
const char* formatExtension(AudioFormat format);
// 16 or 24 for the integer formats, 0 for float.
int formatBits(AudioFormat format);

struct OutputSettings {
    AudioFormat format = AudioFormat::WavFloat;
    int channels = 2;  // 1 or 2
    bool normalize = false;
    double peakDbfs = 0.0;  // the target when normalize

    // The 32-bit float stereo WAV qvn-render writes, samples untouched.
    bool plain() const { return format == AudioFormat::WavFloat && channels == 2 && !normalize; }
    bool operator==(const OutputSettings& o) const {
        return format == o.format && channels == o.channels && normalize == o.normalize &&
               (!normalize || peakDbfs == o.peakDbfs);
    }
};

// The lowest and highest normalisation targets accepted, in dBFS.
constexpr double kMinPeakDbfs = -120.0;
constexpr double kMaxPeakDbfs = 0.0;

// What shaping did to one sound.
struct Shaping {
    float gain = 1.0f;    // the normalisation gain applied (1 when none)
    bool silent = false;  // no finite sample other than zero
    int64_t clipped = 0;  // samples the integer conversion clipped (0 for float)
};

// Mono sum and normalisation of interleaved stereo `stereo` (2 x frames
// floats) into `out` (settings.channels x frames floats, interleaved); the
// clip count for the format is filled in too.
void shapeSamples(const float* stereo, int64_t frames, const OutputSettings& settings,
                  std::vector<float>& out, Shaping& shaping);

// Step 1 for one block of frames: stereo into `out` as settings.channels
// interleaved floats.
void mixChannels(const float* left, const float* right, int32_t frames,
                 const OutputSettings& settings, float* out);

// Steps 2 and 3 on samples already mixed (settings.channels interleaved),
// in place: normalisation, then the clip count for the format.
void finishShaping(std::vector<float>& samples, const OutputSettings& settings, Shaping& shaping);

// One sample to a `bits`-bit integer by the rule above; `clipped` counts.
int32_t toPcm(float x, int bits, int64_t& clipped);

// The settings and what shaping did, as one JSON object:
// {"format": "flac16", "channels": 1, "normalize_peak_dbfs": -1 (null when
// off), "gain": 1.25, "gain_db": 1.94, "silent": false, "clipped": 0}.
std::string outputJson(const OutputSettings& settings, const Shaping& shaping);

// The settings such an object records (its format, channels 1 or 2, and
// normalize_peak_dbfs, a number or null); false when it does not hold them.
bool readOutputSettings(const qvn_json::Json& output, OutputSettings& settings);

}  // namespace qvn_job
