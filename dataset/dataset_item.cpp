/*
 * Makes an item as a loop of attempts. Each attempt draws, writes the item's job text, reparses it
 * as qvn-render would, sizes the buffers, renders through ItemSink, then meters the result against
 * the recipe's accept rules. The sink, the LevelMeter and both Sha256 objects are shared across
 * attempts. startBuffers, meter.reset and sink.start clear them before each render, so only the
 * last attempt's data is kept. finishItem then turns the kept attempt's hashes, shaping and levels
 * into the label through itemLabel.
 */
#include "dataset/dataset_item.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/param_mapping.h"
#include "job/job_file.h"
#include "job/render_job.h"
#include "job/wav_writer.h"
#include "json/json_text.h"
#include "output/levels.h"
#include "output/sha256.h"

namespace qvn_job {

using qvn_engine::kParamCount;
using qvn_engine::kValues;
using qvn_json::doubleText;
using qvn_json::floatText;

namespace {

// Takes each rendered block once, while it is in the cache: meters it,
// stores it as the item's file needs it (the WAV bytes after the header for
// plain output, the stored channels otherwise) and hashes its little-endian
// float bytes, into the samples hash and, for plain output, into the file
// hash, which began with the header.
class ItemSink final : public FrameSink {
  public:
    // The sink holds references only, so the item, meter and hashes must outlive it.
    ItemSink(DatasetItem& item, LevelMeter& meter, Sha256& fileHash, Sha256& samplesHash)
        : item_(item), meter_(meter), fileHash_(fileHash), samplesHash_(samplesHash) {}
    // Must run before each render so writes fill the buffers from frame 0 again.
    void start() { done_ = 0; }
    bool write(const float* left, const float* right, int32_t frames) override {
        // Returning false refuses a block that would run past the frame count startBuffers sized
        // the buffers for.
        if (frames > item_.frames - done_) return false;
        meter_.add(left, right, frames);
        const bool plain = item_.output.plain();
        uint8_t* bytes;
        if (plain) {
            // Each stereo frame is 8 bytes, two 32-bit floats, written straight into the WAV body;
            // frame 10 starts at header + 80.
            bytes = item_.wav.data() + kWavHeaderBytes + size_t(done_) * 8u;
        } else {
            // The staging buffer only grows and is reused across blocks and attempts.
            if (staging_.size() < size_t(frames) * 8u) staging_.resize(size_t(frames) * 8u);
            bytes = staging_.data();
            // Shaped output gets its channels from mixChannels at done_ × channels, while the raw
            // stereo floats still go to staging for the samples hash.
            mixChannels(left, right, frames, item_.output,
                        item_.shaped.data() + size_t(done_) * size_t(item_.output.channels));
        }
        for (int32_t i = 0; i < frames; ++i) {
            putF32(bytes + 8 * i, left[i]);
            putF32(bytes + 8 * i + 4, right[i]);
        }
        // The samples hash covers the float stereo bytes whatever the output format, so it names
        // the rendered sound apart from how it is stored.
        samplesHash_.update(bytes, size_t(frames) * 8u);
        if (plain) fileHash_.update(bytes, size_t(frames) * 8u);
        done_ += frames;
        return true;
    }

  private:
    // Writes little-endian on any host, so the WAV bytes and both hashes match across machines.
    static void putF32(uint8_t* at, float v) {
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            std::memcpy(at, &v, sizeof v);  // a plain store
        } else {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            // On a big-endian host the low byte is written first.
            for (int b = 0; b < 4; ++b) at[b] = static_cast<uint8_t>(bits >> (8 * b));
        }
    }
    DatasetItem& item_;
    LevelMeter& meter_;
    Sha256& fileHash_;
    Sha256& samplesHash_;
    std::vector<uint8_t> staging_;
    int32_t done_ = 0;
};

// Any non-finite sample fails outright. The limits are checked on the louder channel, and the
// negated comparisons make a NaN level fail. With min_peak 0.5, peaks of 0.3 and 0.6 give 0.6 and
// pass.
bool passes(const Recipe& r, const ChannelLevels& left, const ChannelLevels& right) {
    if (left.nonFinite != 0 || right.nonFinite != 0) return false;
    const double peak = std::max(left.peak, right.peak);
    const double rms = std::max(left.rmsDbfs, right.rmsDbfs);
    if (r.hasMinRms && !(rms >= r.minRmsDbfs)) return false;
    if (r.hasMinPeak && !(peak >= r.minPeak)) return false;
    if (r.hasMaxPeak && !(peak <= r.maxPeak)) return false;
    return true;
}

// One JSON object holding every parameter by key, in id order: real values when `real` is set,
// stored values otherwise.
void appendByKey(std::string& out, const qvn_engine::ParamArray& stored, bool real) {
    out += '{';
    for (int id = 0; id < kParamCount; ++id) {
        if (id > 0) out += ", ";
        out += '"';
        out += kValues[id].key;
        out += "\": ";
        out += floatText(real ? qvn_engine::paramToReal(id, stored[id]) : stored[id]);
    }
    out += '}';
}

// The item's job read as qvn-render reads it, so the label's job makes the
// same samples.
Status prepareItemJob(const DatasetItem& item, PreparedJob& prepared, std::string& message) {
    JobFile file;
    Status s = parseJobFile(item.job, file);
    if (s == Status::Ok)
        s = prepareJob(*file.jobs[0], file.inherited, nullptr, false, prepared, message);
    // Keeps any message prepareJob set and adds a general one only when it left none.
    if (s != Status::Ok && message.empty())
        message = "item " + item.id + ": cannot read its own job";
    return s;
}

// Sizes the item's buffers for an attempt and restarts the hashes; plain
// output's file, and its hash, begin with the WAV header.
void startBuffers(DatasetItem& item, const JobSettings& settings, Sha256& fileHash,
                  Sha256& samplesHash) {
    // The frame count comes from the parsed job's settings, not from the recipe directly.
    item.frames = settings.totalFrames;
    fileHash.reset();
    samplesHash.reset();
    if (item.output.plain()) {
        const auto header = wavHeader(item.frames, settings.rate);
        // The body is 8 bytes per frame; the header was already fed to the file hash.
        item.wav.resize(kWavHeaderBytes + static_cast<size_t>(item.frames) * 8u);
        std::memcpy(item.wav.data(), header.data(), header.size());
        fileHash.update(header.data(), header.size());
        item.shaped.clear();
    } else {
        item.wav.clear();
        // Shaped output holds frames × channels floats, interleaved.
        item.shaped.resize(static_cast<size_t>(item.frames) * size_t(item.output.channels));
    }
}

// The rendered attempt's levels, and whether it passes the accept rules.
void takeLevels(const Recipe& recipe, const LevelMeter& meter, DatasetItem& item) {
    const ChannelLevels left = meter.left(), right = meter.right();
    // Recomputed on every attempt; the loop in makeDatasetItem stops once this turns false.
    item.failed = !passes(recipe, left, right);
    item.peakDbfs = std::max(left.peakDbfs, right.peakDbfs);
    item.rmsDbfs = std::max(left.rmsDbfs, right.rmsDbfs);
    item.dc[0] = left.dc;
    item.dc[1] = right.dc;
}

// The hashes, the shaping and the label of the kept attempt.
void finishItem(const Recipe& recipe, Sha256& fileHash, Sha256& samplesHash, DatasetItem& item) {
    const bool plain = item.output.plain();
    // The float WAV's own hash names a stored file only for plain output.
    item.sha256 = plain ? fileHash.hex() : std::string();
    item.samplesSha256 = samplesHash.hex();
    item.shaping = Shaping();
    if (plain) {
        // Plain output is never shaped; it counts as silent when the louder peak is -inf dBFS.
        item.shaping.silent = std::isinf(item.peakDbfs);
    } else {
        finishShaping(item.shaped, item.output, item.shaping);
    }
    // Only plain output has its file hash yet; for other output "sha256" stays null until a front
    // end calls itemLabel with the encoded file's hash.
    item.label = itemLabel(recipe, item, plain ? item.sha256 : std::string());
}

}  // namespace

// Builds the label as one JSON line by string joining, in a fixed key order. "failed", "group" and
// "preset" appear only when they apply. Pattern items write null pitch and velocity.
std::string itemLabel(const Recipe& r, const DatasetItem& item, const std::string& fileSha256) {
    const std::string& id = item.id;
    const ItemDraw& d = item.draw;
    std::string l = "{\"id\": \"" + id + "\", \"index\": " + std::to_string(d.index) +
                    ", \"attempts\": " + std::to_string(item.attempts);
    if (item.failed) l += ", \"failed\": true";
    l += ", \"split\": \"" + std::string(itemSplit(r, d.index)) + "\"";
    if (r.grid) l += ", \"group\": " + std::to_string(d.group);
    if (d.preset >= 0) l += ", \"preset\": " + qvn_json::quoted(r.presets[size_t(d.preset)].name);
    if (r.pattern) {
        l += ", \"pitch\": null, \"velocity\": null";
    } else {
        l += ", \"pitch\": " + std::to_string(d.pitch) +
             ", \"velocity\": " + std::to_string(d.velocity);
    }
    l += ", \"rate\": " + doubleText(r.rate) + ", \"frames\": " + std::to_string(item.frames);
    l += ", \"values\": ";
    appendByKey(l, d.stored, true);
    l += ", \"stored\": ";
    appendByKey(l, d.stored, false);
    l += ", \"sampled\": [";
    bool first = true;
    for (int i = 0; i < kParamCount; ++i) {
        // Lists the keys of the drawn parameters, in id order.
        if (!d.sampled.has(i)) continue;
        if (!first) l += ", ";
        first = false;
        l += '"';
        l += kValues[i].key;
        l += '"';
    }
    l += "], \"peak_dbfs\": " + doubleText(item.peakDbfs) +
         ", \"rms_dbfs\": " + doubleText(item.rmsDbfs) + ", \"dc\": [" + doubleText(item.dc[0]) +
         ", " + doubleText(item.dc[1]) + "], \"samples_sha256\": \"" + item.samplesSha256 +
         "\", \"output\": " + outputJson(item.output, item.shaping) +
         ", \"sha256\": " + (fileSha256.empty() ? "null" : "\"" + fileSha256 + "\"") +
         ", \"job\": " + item.job + "}";
    return l;
}

Status makeDatasetItem(const Recipe& recipe, int64_t index, qvn_engine::EngineState& engine,
                       DatasetItem& item, std::string& message) {
    // This form stores the item with the recipe's own output settings.
    return makeDatasetItem(recipe, index, recipe.output, engine, item, message);
}

Status makeDatasetItem(const Recipe& recipe, int64_t index, const OutputSettings& output,
                       qvn_engine::EngineState& engine, DatasetItem& item, std::string& message) {
    item.id = itemId(recipe, index);
    item.output = output;
    LevelMeter meter;
    Sha256 fileHash, samplesHash;
    ItemSink sink(item, meter, fileHash, samplesHash);
    // Starting as failed lets the loop run while attempts remain and no draw has yet passed.
    item.failed = true;
    for (int32_t attempt = 0; attempt < recipe.maxAttempts && item.failed; ++attempt) {
        // Each attempt is drawn from its own attempt number, so a redraw differs from the draw
        // before it.
        item.draw = drawItem(recipe, index, attempt);
        item.job = itemJobJson(recipe, item.draw, item.id + ".wav");
        PreparedJob prepared;
        Status s = prepareItemJob(item, prepared, message);
        // A job that cannot be prepared ends the whole item with an error, not with another
        // attempt.
        if (s != Status::Ok) return s;
        startBuffers(item, prepared.settings, fileHash, samplesHash);
        meter.reset();
        sink.start();
        s = renderPrepared(prepared, engine, sink, item.frames);
        if (s != Status::Ok) {
            message = "item " + item.id + ": render failed";
            return s;
        }
        // Counts the attempts rendered; it is 1 when the first draw passes.
        item.attempts = attempt + 1;
        takeLevels(recipe, meter, item);
    }
    // The item now holds the buffers of the last attempt rendered: the first one that passed, or
    // the last one tried.
    finishItem(recipe, fileHash, samplesHash, item);
    return Status::Ok;
}

}  // namespace qvn_job
