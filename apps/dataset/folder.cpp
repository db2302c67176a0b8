#include "apps/dataset/folder.h"

#include <unistd.h>

#include <cstring>

#include "apps/common/audio_output.h"
#include "apps/dataset/files.h"
#include "apps/dataset/npy.h"
#include "dataset/recipe.h"
#include "engine/description.h"
#include "json/json.h"
#include "json/json_text.h"
#include "output/sha256.h"

namespace qvn_dataset {

using qvn_engine::kParamCount;
using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

// Writes and hashes in one pass.
struct HashingWriter {
    const Put& out;
    qvn_job::Sha256 hash;
    bool put(const void* data, size_t size) {
        hash.update(data, size);
        return out(data, size);
    }
};

void putF32(std::string& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) out += static_cast<char>((bits >> (8 * b)) & 0xff);
}

bool writeLabels(const std::string& out, const std::vector<std::string>& lines, std::string& digest,
                 std::string& error) {
    return writeFileAtomically(
        out + "/" + kLabelsFile,
        [&](const Put& put) {
            HashingWriter w{put, {}};
            for (const std::string& line : lines) {
                if (!w.put(line.data(), line.size()) || !w.put("\n", 1)) return false;
            }
            digest = w.hash.hex();
            return true;
        },
        error);
}

// One of the label columns' files: a header for items x 59, then a row per
// item, through `put` (a file or only a hash).
using RowBytes = void (*)(const LabelInfo& label, std::string& row);

void storedRow(const LabelInfo& label, std::string& row) {
    for (float v : label.stored) putF32(row, v);
}
void normRow(const LabelInfo& label, std::string& row) {
    for (float v : label.columns.norm) putF32(row, v);
}
void activeRow(const LabelInfo& label, std::string& row) {
    row.append(label.columns.active.begin(), label.columns.active.end());
}

struct ColumnFile {
    const char* name;
    bool uint8;
    RowBytes row;
};
constexpr ColumnFile kColumnFiles[] = {
    {kParamsFile, false, storedRow},
    {kParamsNormFile, false, normRow},
    {kActiveFile, true, activeRow},
};

bool putColumns(const Put& put, const ColumnFile& file, const std::vector<LabelInfo>& labels,
                std::string& digest) {
    HashingWriter w{put, {}};
    const std::vector<int64_t> shape{static_cast<int64_t>(labels.size()), kParamCount};
    const std::string header = file.uint8 ? npyUint8Header(shape) : npyFloat32Header(shape);
    if (!w.put(header.data(), header.size())) return false;
    std::string row;
    for (const LabelInfo& label : labels) {
        row.clear();
        file.row(label, row);
        if (!w.put(row.data(), row.size())) return false;
    }
    digest = w.hash.hex();
    return true;
}

bool parseLabels(const std::vector<std::string>& lines, std::vector<LabelInfo>& labels,
                 std::string& error) {
    labels.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!parseLabel(lines[i], labels[i])) {
            error = "unreadable label line " + std::to_string(i + 1);
            return false;
        }
    }
    return true;
}

// items x channels x frames, read back from the audio files.
bool writeAudioNpy(const std::string& out, const std::vector<LabelInfo>& labels,
                   std::string& digest, std::string& error) {
    const int32_t frames = labels.empty() ? 0 : labels[0].frames;
    const int channels = labels.empty() ? 2 : labels[0].output.channels;
    for (const LabelInfo& label : labels) {
        if (label.output.channels != channels) {
            error = "--npy needs items of one channel count";
            return false;
        }
        if (label.frames != frames) {
            error = "--npy needs items of one length: item " + label.id + " has " +
                    std::to_string(label.frames) + " frames, item " + labels[0].id + " " +
                    std::to_string(frames);
            return false;
        }
    }
    return writeFileAtomically(
        out + "/" + kAudioNpyFile,
        [&](const Put& put) {
            HashingWriter w{put, {}};
            const std::string header =
                npyFloat32Header({static_cast<int64_t>(labels.size()), channels, frames});
            if (!w.put(header.data(), header.size())) return false;
            std::string planar;
            std::vector<float> samples;
            for (const LabelInfo& label : labels) {
                const std::string path = out + "/" + audioName(label);
                int got = 0;
                if (!qvn_apps::readAudioFile(path, got, samples, error)) return false;
                if (got != channels || samples.size() != size_t(frames) * size_t(channels)) {
                    error = "cannot read " + path + ": not the sound its label describes";
                    return false;
                }
                planar.clear();
                for (int ch = 0; ch < channels; ++ch) {
                    for (int32_t i = 0; i < frames; ++i)
                        putF32(planar, samples[size_t(i) * size_t(channels) + size_t(ch)]);
                }
                if (!w.put(planar.data(), planar.size())) return false;
            }
            digest = w.hash.hex();
            return true;
        },
        error);
}

const Json* member(const Json& object, const char* key, JsonTag tag) {
    const Json* v = object.get(key);
    return v != nullptr && v->tag == tag ? v : nullptr;
}

}  // namespace

bool parseLabel(const std::string& line, LabelInfo& info) {
    Json root;
    qvn_json::Parser parser(line);
    if (!parser.parse(root) || root.tag != JsonTag::Object) return false;
    const Json* index = member(root, "index", JsonTag::Number);
    const Json* id = member(root, "id", JsonTag::String);
    const Json* sha = member(root, "sha256", JsonTag::String);
    const Json* split = member(root, "split", JsonTag::String);
    const Json* frames = member(root, "frames", JsonTag::Number);
    const Json* attempts = member(root, "attempts", JsonTag::Number);
    const Json* stored = member(root, "stored", JsonTag::Object);
    const Json* job = member(root, "job", JsonTag::Object);
    if (!index || !id || !sha || !split || !frames || !attempts || !stored || !job) return false;
    info.index = static_cast<int64_t>(index->number);
    info.id = id->text;
    info.sha256 = sha->text;
    info.split = split->text;
    info.frames = static_cast<int32_t>(frames->number);
    info.attempts = static_cast<int32_t>(attempts->number);
    info.output = qvn_job::OutputSettings();
    if (const Json* output = member(root, "output", JsonTag::Object)) {
        const Json* format = member(*output, "format", JsonTag::String);
        const Json* channels = member(*output, "channels", JsonTag::Number);
        const Json* peak = output->get("normalize_peak_dbfs");
        if (!format || !qvn_job::parseFormat(format->text, info.output.format) || !channels ||
            (channels->number != 1 && channels->number != 2) || peak == nullptr)
            return false;
        info.output.channels = static_cast<int>(channels->number);
        info.output.normalize = peak->tag == JsonTag::Number;
        info.output.peakDbfs = info.output.normalize ? peak->number : 0.0;
    }
    const Json* failed = member(root, "failed", JsonTag::Bool);
    info.failed = failed != nullptr && failed->boolean;
    if (stored->members.size() != size_t(kParamCount)) return false;
    for (int i = 0; i < kParamCount; ++i) {
        const Json* v = member(*stored, qvn_engine::kValues[i].key, JsonTag::Number);
        if (v == nullptr) return false;
        info.stored[i] = static_cast<float>(v->number);
    }
    info.columns = qvn_job::itemColumns(info.stored, *job);
    return true;
}

std::string audioName(const std::string& id, qvn_job::AudioFormat format) {
    return "audio/" + id + qvn_job::formatExtension(format);
}

std::string engineIdentity() {
    std::string line = qvn_engine::versionLine();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

bool writeClosingFiles(const std::string& out, const std::vector<std::string>& lines, bool npy,
                       const ManifestHead& head, std::map<std::string, std::string>& files,
                       std::string& error) {
    std::vector<LabelInfo> labels;
    if (!parseLabels(lines, labels, error)) return false;
    for (const LabelInfo& label : labels) files[audioName(label)] = label.sha256;
    files[kRecipeFile] = head.recipeSha256;
    if (!writeLabels(out, lines, files[kLabelsFile], error)) return false;
    for (const ColumnFile& file : kColumnFiles) {
        if (!writeFileAtomically(
                out + "/" + file.name,
                [&](const Put& put) { return putColumns(put, file, labels, files[file.name]); },
                error))
            return false;
    }
    if (npy) return writeAudioNpy(out, labels, files[kAudioNpyFile], error);
    // One a resumed run made before is no longer part of the set.
    std::remove((out + "/" + kAudioNpyFile).c_str());
    return true;
}

bool columnDigests(const std::vector<std::string>& lines, std::map<std::string, std::string>& files,
                   std::string& error) {
    std::vector<LabelInfo> labels;
    if (!parseLabels(lines, labels, error)) return false;
    const Put discard = [](const void*, size_t) { return true; };
    for (const ColumnFile& file : kColumnFiles) putColumns(discard, file, labels, files[file.name]);
    return true;
}

bool writeManifest(const std::string& out, const std::vector<std::string>& lines,
                   const ManifestHead& head, const std::map<std::string, std::string>& files,
                   std::string& error) {
    int64_t failed = 0, attempts = 0;
    std::map<std::string, int64_t> splits{{"train", 0}, {"valid", 0}, {"test", 0}};
    for (const std::string& line : lines) {
        LabelInfo info;
        parseLabel(line, info);
        failed += info.failed;
        attempts += info.attempts;
        ++splits[info.split];
    }
    std::string m = "{\n  \"format\": \"qvn-dataset\",\n  \"version\": 1,\n";
    m += "  \"recipe_sha256\": \"" + head.recipeSha256 + "\",\n";
    m += "  \"engine\": " + head.engine + ",\n";
    m += "  \"size\": " + std::to_string(head.size) + ",\n";
    if (head.shardCount > 1)
        m += "  \"shard\": \"" + std::to_string(head.shardIndex) + "/" +
             std::to_string(head.shardCount) + "\",\n";
    m += "  \"items\": " + std::to_string(lines.size()) + ",\n";
    m += "  \"failed\": " + std::to_string(failed) + ",\n";
    m += "  \"attempts\": " + std::to_string(attempts) + ",\n";
    m += "  \"splits\": {\"train\": " + std::to_string(splits["train"]) +
         ", \"valid\": " + std::to_string(splits["valid"]) +
         ", \"test\": " + std::to_string(splits["test"]) + "},\n";
    m += "  \"columns\": [";
    for (int i = 0; i < kParamCount; ++i) {
        if (i > 0) m += ", ";
        m += qvn_json::quoted(qvn_engine::kValues[i].key);
    }
    m += "],\n";
    std::string recipeText;
    qvn_job::Recipe recipe;
    if (!readFile(out + "/" + kRecipeFile, recipeText) ||
        !qvn_job::parseRecipe(recipeText, recipe, error)) {
        error = "cannot read " + out + "/" + kRecipeFile;
        return false;
    }
    m += "  \"parameters\": " + qvn_job::parameterColumnsJson(recipe) + ",\n";
    m += "  \"files\": {";
    bool first = true;
    for (const auto& [path, digest] : files) {
        m += first ? "\n" : ",\n";
        first = false;
        m += "    " + qvn_json::quoted(path) + ": \"" + digest + "\"";
    }
    m += "\n  }\n}\n";
    return writeFileAtomically(out + "/" + kManifestFile, m.data(), m.size(), error);
}

bool readManifest(const std::string& folder, Manifest& manifest, std::string& error) {
    const std::string path = folder + "/" + kManifestFile;
    std::string text;
    if (!readFile(path, text)) {
        error = folder + " is not a finished data set (no " + kManifestFile + ")";
        return false;
    }
    Json root;
    qvn_json::Parser parser(text);
    const Json* recipe = nullptr;
    const Json* size = nullptr;
    const Json* files = nullptr;
    if (parser.parse(root) && root.tag == JsonTag::Object) {
        recipe = member(root, "recipe_sha256", JsonTag::String);
        size = member(root, "size", JsonTag::Number);
        files = member(root, "files", JsonTag::Object);
    }
    // The engine object as written: its line of the manifest.
    const size_t engineAt = text.find("\n  \"engine\": ");
    if (recipe == nullptr || size == nullptr || files == nullptr || engineAt == std::string::npos) {
        error = "unreadable manifest " + path;
        return false;
    }
    const size_t from = engineAt + std::strlen("\n  \"engine\": ");
    const size_t to = text.find(",\n", from);
    manifest.head.engine = text.substr(from, to - from);
    manifest.head.recipeSha256 = recipe->text;
    manifest.head.size = static_cast<int64_t>(size->number);
    manifest.head.shardIndex = 0;
    manifest.head.shardCount = 1;
    if (const Json* shard = member(root, "shard", JsonTag::String)) {
        const size_t slash = shard->text.find('/');
        manifest.head.shardIndex = std::atoll(shard->text.substr(0, slash).c_str());
        manifest.head.shardCount = std::atoll(shard->text.substr(slash + 1).c_str());
    }
    manifest.files.clear();
    for (const auto& [name, digest] : files->members) {
        if (digest.tag == JsonTag::String) manifest.files[name] = digest.text;
    }
    return true;
}

void removeLeftovers(const std::string& out, bool workFolderToo) {
    const std::string work = out + "/" + kWorkFolder;
    for (const std::string& folder : {out, out + "/audio", work}) {
        for (const std::string& name : listFolder(folder)) {
            if (isTemporaryName(name) || (workFolderToo && folder == work))
                unlink((folder + "/" + name).c_str());
        }
    }
    if (workFolderToo) rmdir(work.c_str());
}

}  // namespace qvn_dataset
