/*
 * Describes the five output formats, converts float samples to 16- or 24-bit integers while
 * counting the ones that clip, and prepares a job's output samples. shapeSamples mixes or copies
 * interleaved stereo into the output layout, then finishShaping optionally normalizes to a peak
 * level and counts the samples that PCM would clip, without converting them. outputJson records
 * the settings along with the resulting gain and counts, and readOutputSettings reads the format,
 * channels and peak fields of such a record back.
 */
#include "output/audio_format.h"

#include <cmath>

#include "dsp/math.h"
#include "json/json.h"
#include "json/json_text.h"
#include "output/levels.h"

namespace qvn_job {

namespace {

// A bits value of 0 marks the float format, which finishShaping skips when counting clipped
// samples.
struct FormatInfo {
    AudioFormat format;
    const char* name;
    const char* extension;
    int bits;
};

constexpr FormatInfo kFormats[] = {
    {AudioFormat::WavFloat, "wav-float", ".wav", 0},
    {AudioFormat::WavPcm16, "wav-pcm16", ".wav", 16},
    {AudioFormat::WavPcm24, "wav-pcm24", ".wav", 24},
    {AudioFormat::Flac16, "flac16", ".flac", 16},
    {AudioFormat::Flac24, "flac24", ".flac", 24},
};

// An AudioFormat outside the table falls back to the first entry, wav-float.
const FormatInfo& info(AudioFormat format) {
    for (const FormatInfo& f : kFormats)
        if (f.format == format) return f;
    return kFormats[0];
}

}  // namespace

const char* formatName(AudioFormat format) { return info(format).name; }
const char* formatExtension(AudioFormat format) { return info(format).extension; }
int formatBits(AudioFormat format) { return info(format).bits; }
const char* formatNames() { return "wav-float, wav-pcm16, wav-pcm24, flac16, flac24"; }

bool parseFormat(const std::string& name, AudioFormat& format) {
    for (const FormatInfo& f : kFormats) {
        if (name == f.name) {
            format = f.format;
            return true;
        }
    }
    return false;
}

int32_t toPcm(float x, int bits, int64_t& clipped) {
    // Any depth other than 16 is scaled as 24-bit, by 2^23.
    const double full = bits == 16 ? 32768.0 : 8388608.0;
    // NaN counts as clipped and becomes 0.
    if (std::isnan(x)) {
        ++clipped;
        return 0;
    }
    // Exact: a float times a power of two. nearbyint rounds ties to even in
    // the default rounding mode, which nothing here changes.
    const double y = std::nearbyint(static_cast<double>(x) * full);
    // The range is asymmetric: at 16 bits 1.0 scales to 32768 and clips to 32767, while -1.0 gives
    // -32768 unclipped.
    if (y > full - 1.0) {
        ++clipped;
        return static_cast<int32_t>(full - 1.0);
    }
    if (y < -full) {
        ++clipped;
        return static_cast<int32_t>(-full);
    }
    return static_cast<int32_t>(y);
}

void mixChannels(const float* left, const float* right, int32_t frames,
                 const OutputSettings& settings, float* out) {
    // Mono averages the two channels; stereo interleaves them, so out needs room for 2 × frames
    // floats.
    if (settings.channels == 1) {
        for (int32_t i = 0; i < frames; ++i) out[i] = (left[i] + right[i]) * 0.5f;
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

void finishShaping(std::vector<float>& samples, const OutputSettings& settings, Shaping& shaping) {
    shaping = Shaping();
    float peak = 0.0f;
    for (float x : samples)
        if (std::isfinite(x) && std::fabs(x) > peak) peak = std::fabs(x);
    shaping.silent = peak == 0.0f;
    if (settings.normalize && !shaping.silent) {
        const double target = qvn_dsp::math::pow(10.0, settings.peakDbfs / 20.0);
        // gain = pow(10, peakDbfs / 20) / peak; with peakDbfs -6 and a peak of 0.25, the target is
        // about 0.501 and the gain about 2.0.
        shaping.gain = static_cast<float>(target / static_cast<double>(peak));
        for (float& x : samples) x = x * shaping.gain;
    }
    if (const int bits = formatBits(settings.format)) {
        // toPcm runs here only for its clip count: the integers are discarded and the samples stay
        // float.
        for (float x : samples) toPcm(x, bits, shaping.clipped);
    }
}

void shapeSamples(const float* stereo, int64_t frames, const OutputSettings& settings,
                  std::vector<float>& out, Shaping& shaping) {
    // stereo holds frames interleaved pairs; out ends up with frames × channels samples.
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(settings.channels);
    out.resize(n);
    if (settings.channels == 1) {
        for (int64_t i = 0; i < frames; ++i)
            out[size_t(i)] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = stereo[i];
    }
    finishShaping(out, settings, shaping);
}

std::string outputJson(const OutputSettings& s, const Shaping& shaping) {
    using qvn_json::doubleText;
    return std::string("{\"format\": \"") + formatName(s.format) +
           "\", \"channels\": " + std::to_string(s.channels) +
           ", \"normalize_peak_dbfs\": " + (s.normalize ? doubleText(s.peakDbfs) : "null") +
           ", \"gain\": " + qvn_json::floatText(shaping.gain) +
           ", \"gain_db\": " + doubleText(toDbfs(shaping.gain)) +
           ", \"silent\": " + (shaping.silent ? "true" : "false") +
           ", \"clipped\": " + std::to_string(shaping.clipped) + "}";
}

bool readOutputSettings(const qvn_json::Json& output, OutputSettings& settings) {
    using qvn_json::JsonTag;
    const qvn_json::Json* format = output.get("format");
    const qvn_json::Json* channels = output.get("channels");
    const qvn_json::Json* peak = output.get("normalize_peak_dbfs");
    // On a false return, settings may already hold the parsed format, because parseFormat writes
    // it before channels is checked.
    if (format == nullptr || format->tag != JsonTag::String ||
        !parseFormat(format->text, settings.format) || channels == nullptr ||
        channels->tag != JsonTag::Number || (channels->number != 1 && channels->number != 2) ||
        peak == nullptr)
        return false;
    settings.channels = static_cast<int>(channels->number);
    // A present value that is not a number, such as null, turns normalization off and sets
    // peakDbfs to 0.
    settings.normalize = peak->tag == JsonTag::Number;
    settings.peakDbfs = settings.normalize ? peak->number : 0.0;
    return true;
}

}  // namespace qvn_job
