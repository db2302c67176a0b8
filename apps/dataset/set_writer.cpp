/*
 * Streams a data set's closing files while its items arrive in index order. open reads the recipe,
 * opens the four output streams and a temporary audio list, and writes the three .npy headers. add
 * appends a label line, three column rows and one list line. put hashes every byte and buffers it,
 * writing in blocks of at least 1 MiB. finish commits each stream, keeps its digest, optionally
 * builds audio.npy from the list and writes the manifest. ColumnDigests reuses the same headers
 * and row functions, so its digests equal the files SetWriter writes.
 */
#include "apps/dataset/set_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "apps/common/audio_output.h"
#include "apps/dataset/files.h"
#include "apps/dataset/npy.h"
#include "dataset/columns.h"
#include "dataset/recipe.h"
#include "json/json_text.h"

namespace qvn_dataset {

using qvn_engine::kParamCount;

namespace {

// Writes reach the disk in blocks of this size at least.
constexpr size_t kBlockBytes = size_t(1) << 20;

// Writes the float's bits low byte first, so the bytes are little-endian whatever the host's
// order, as the "<f4" header states.
void putF32(std::string& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) out += static_cast<char>((bits >> (8 * b)) & 0xff);
}

// The column files' rows: stored values, normalised values, active mask.
void storedRow(const LabelInfo& info, const qvn_job::ItemColumns&, std::string& row) {
    for (float v : info.stored) putF32(row, v);
}
void normRow(const LabelInfo&, const qvn_job::ItemColumns& c, std::string& row) {
    for (float v : c.norm) putF32(row, v);
}
void activeRow(const LabelInfo&, const qvn_job::ItemColumns& c, std::string& row) {
    // One byte per parameter, matching the "|u1" header of active.npy.
    row.append(c.active.begin(), c.active.end());
}

// The shape is items × kParamCount, so the header, and the offset of every row, depends on the
// item count given up front.
std::string columnHeader(const char* name, int64_t items) {
    const std::vector<int64_t> shape{items, kParamCount};
    return std::strcmp(name, kActiveFile) == 0 ? npyUint8Header(shape) : npyFloat32Header(shape);
}

using RowBytes = void (*)(const LabelInfo&, const qvn_job::ItemColumns&, std::string&);
struct ColumnFile {
    const char* name;
    RowBytes row;
};
// The order must match the columns arrays in open and add (params_, paramsNorm_, active_) and the
// hashes_ slots in ColumnDigests, which all index by position.
constexpr ColumnFile kColumnFiles[] = {
    {kParamsFile, storedRow}, {kParamsNormFile, normRow}, {kActiveFile, activeRow}};

// errno 0 becomes EIO so the message always carries a reason.
std::string writeError(const std::string& path, int error) {
    return "cannot write " + path + ": " + std::strerror(error != 0 ? error : EIO);
}

}  // namespace

SetWriter::SetWriter() = default;

SetWriter::~SetWriter() {
    if (audioList_ != nullptr) std::fclose(audioList_);
}

bool SetWriter::open(const std::string& out, int64_t items, std::string& error) {
    out_ = out;
    std::string recipeText;
    // A parse error's own text is replaced by a plain "cannot read" message.
    if (!readOwnFile(out + "/" + kRecipeFile, recipeText) ||
        !qvn_job::parseRecipe(recipeText, recipe_, error)) {
        error = "cannot read " + out + "/" + kRecipeFile;
        return false;
    }
    items_ = items;
    labels_.path = out + "/" + kLabelsFile;
    params_.path = out + "/" + kParamsFile;
    paramsNorm_.path = out + "/" + kParamsNormFile;
    active_.path = out + "/" + kActiveFile;
    for (Stream* s : {&labels_, &params_, &paramsNorm_, &active_}) {
        if (!s->file.open(s->path, qvn_job::Sync::No, qvn_job::Links::Replace)) {
            error = writeError(s->path, s->file.error());
            return false;
        }
    }
    audioList_ = std::tmpfile();
    if (audioList_ == nullptr) {
        error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return false;
    }
    // All three splits start at zero, so the manifest lists each even when no item falls in it.
    splits_ = {{"train", 0}, {"valid", 0}, {"test", 0}};
    Stream* columns[] = {&params_, &paramsNorm_, &active_};
    // Headers are written before any row and pass through put, so they are part of each file's
    // digest.
    for (size_t c = 0; c < 3; ++c) {
        const std::string header = columnHeader(kColumnFiles[c].name, items);
        if (!put(*columns[c], header.data(), header.size(), error)) return false;
    }
    return true;
}

// Example: with 700 KiB pending, a 400 KiB row makes 1.1 MiB, which is written in one call. Below
// 1 MiB nothing reaches the disk.
bool SetWriter::put(Stream& s, const char* data, size_t size, std::string& error) {
    s.hash.update(data, size);
    s.pending.append(data, size);
    return s.pending.size() < kBlockBytes || flush(s, error);
}

bool SetWriter::flush(Stream& s, std::string& error) {
    // pending is cleared only after a successful write, so a failed write leaves it intact.
    if (!s.file.write(s.pending.data(), s.pending.size())) {
        error = writeError(s.path, s.file.error());
        return false;
    }
    s.pending.clear();
    return true;
}

// The digest is set only once the file has been flushed and committed.
bool SetWriter::commit(Stream& s, std::string& digest, std::string& error) {
    if (!flush(s, error)) return false;
    if (!s.file.commit()) {
        error = writeError(s.path, s.file.error());
        return false;
    }
    digest = s.hash.hex();
    return true;
}

bool SetWriter::add(const std::string& line, const LabelInfo& info,
                    const qvn_job::ItemColumns& derived, std::string& error) {
    if (!put(labels_, line.data(), line.size(), error) || !put(labels_, "\n", 1, error))
        return false;
    std::string row;
    row.reserve(size_t(kParamCount) * 4u);
    Stream* columns[] = {&params_, &paramsNorm_, &active_};
    for (size_t c = 0; c < 3; ++c) {
        row.clear();
        kColumnFiles[c].row(info, derived, row);
        if (!put(*columns[c], row.data(), row.size(), error)) return false;
    }
    const std::string name = audioName(info);
    // Read back later with %4095s, so a name must hold no whitespace and at most 4095 bytes.
    if (std::fprintf(audioList_, "%s %s\n", name.c_str(), info.sha256.c_str()) < 0) {
        error = std::string("cannot write a temporary file: ") + std::strerror(errno);
        return false;
    }
    // The first item fixes frames and channels. Later mismatches only record the first problem,
    // which matters only if finish is asked for audio.npy. Channels are checked before length.
    if (added_ == 0) {
        frames_ = info.frames;
        channels_ = info.output.channels;
    } else if (npyProblem_.empty() && info.output.channels != channels_) {
        npyProblem_ = "--npy needs items of one channel count";
    } else if (npyProblem_.empty() && info.frames != frames_) {
        npyProblem_ = "--npy needs items of one length: item " + info.id + " has " +
                      std::to_string(info.frames) + " frames, the first item " +
                      std::to_string(frames_);
    }
    ++added_;
    failed_ += info.failed;
    attempts_ += info.attempts;
    ++splits_[info.split];
    return true;
}

// items x channels x frames, read back from the audio files in index order.
bool SetWriter::writeAudioNpy(std::string& digest, std::string& error) {
    if (!npyProblem_.empty()) {
        error = npyProblem_;
        return false;
    }
    Stream npy;
    npy.path = out_ + "/" + kAudioNpyFile;
    if (!npy.file.open(npy.path, qvn_job::Sync::No, qvn_job::Links::Replace)) {
        error = writeError(npy.path, npy.file.error());
        return false;
    }
    // With no items the array is 0 × 2 × 0, and frames_ stays 0.
    const int channels = added_ > 0 ? channels_ : 2;
    const std::string header = npyFloat32Header({added_, channels, frames_});
    if (!put(npy, header.data(), header.size(), error)) return false;
    std::rewind(audioList_);
    char name[4096], sha[80];
    std::vector<float> samples;
    std::string planar;
    for (int64_t i = 0; i < added_; ++i) {
        if (std::fscanf(audioList_, "%4095s %79s", name, sha) != 2) {
            error = "cannot read back a temporary file";
            return false;
        }
        const std::string path = out_ + "/" + name;
        int got = 0;
        if (!qvn_apps::readAudioFile(path, got, samples, error)) return false;
        // Every decoded file must have the shape taken from the first item, or the array's rows
        // would not line up.
        if (got != channels || samples.size() != size_t(frames_) * size_t(channels)) {
            error = "cannot read " + path + ": not the sound its label describes";
            return false;
        }
        planar.clear();
        // Turns interleaved samples into one row per channel. Example: 2 channels and 3 frames, L0
        // R0 L1 R1 L2 R2 becomes L0 L1 L2 R0 R1 R2.
        for (int ch = 0; ch < channels; ++ch) {
            for (int32_t f = 0; f < frames_; ++f)
                putF32(planar, samples[size_t(f) * size_t(channels) + size_t(ch)]);
        }
        if (!put(npy, planar.data(), planar.size(), error)) return false;
    }
    return commit(npy, digest, error);
}

bool SetWriter::finish(bool npy, const ManifestHead& head, std::string& error) {
    if (added_ != items_) {
        error = "the set holds " + std::to_string(added_) + " of its " + std::to_string(items_) +
                " items";
        return false;
    }
    // The list is flushed so the rewinds in writeAudioNpy and writeManifest read every line add
    // wrote.
    if (std::fflush(audioList_) != 0) {
        error = std::string("cannot write a temporary file: ") + std::strerror(errno);
        return false;
    }
    // The recipe's digest is taken from the head, not computed again.
    files_[kRecipeFile] = head.recipeSha256;
    // Commits stop at the first failure, and later files keep their earlier state.
    if (!commit(labels_, files_[kLabelsFile], error) ||
        !commit(params_, files_[kParamsFile], error) ||
        !commit(paramsNorm_, files_[kParamsNormFile], error) ||
        !commit(active_, files_[kActiveFile], error))
        return false;
    if (npy) {
        if (!writeAudioNpy(files_[kAudioNpyFile], error)) return false;
    } else {
        // One a resumed run made before is no longer part of the set.
        std::remove((out_ + "/" + kAudioNpyFile).c_str());
    }
    return writeManifest(head, error);
}

bool SetWriter::writeManifest(const ManifestHead& head, std::string& error) {
    std::string m = "{\n  \"format\": \"qvn-dataset\",\n  \"version\": 1,\n";
    m += "  \"recipe_sha256\": \"" + head.recipeSha256 + "\",\n";
    m += "  \"engine\": " + head.engine + ",\n";
    m += "  \"engine_version\": " + qvn_json::quoted(head.engineVersion) + ",\n";
    m += "  \"size\": " + std::to_string(head.size) + ",\n";
    if (head.compactLabels) m += "  \"compact_labels\": true,\n";
    if (head.shardCount > 1)
        m += "  \"shard\": \"" + std::to_string(head.shardIndex) + "/" +
             std::to_string(head.shardCount) + "\",\n";
    m += "  \"items\": " + std::to_string(added_) + ",\n";
    m += "  \"failed\": " + std::to_string(failed_) + ",\n";
    m += "  \"attempts\": " + std::to_string(attempts_) + ",\n";
    m += "  \"splits\": {\"train\": " + std::to_string(splits_["train"]) +
         ", \"valid\": " + std::to_string(splits_["valid"]) +
         ", \"test\": " + std::to_string(splits_["test"]) + "},\n";
    m += "  \"columns\": [";
    for (int i = 0; i < kParamCount; ++i) {
        if (i > 0) m += ", ";
        m += qvn_json::quoted(qvn_engine::kValues[i].key);
    }
    m += "],\n";
    m += "  \"parameters\": " + qvn_job::parameterColumnsJson(recipe_) + ",\n";
    m += "  \"files\": {";
    // Sorted by path: the other files that sort before "audio/", every
    // audio file in index order (their ids are zero-padded), the rest.
    bool first = true;
    // Adds a comma before every entry except the first.
    auto entry = [&](const std::string& path, const std::string& digest) {
        m += first ? "\n" : ",\n";
        first = false;
        m += "    " + qvn_json::quoted(path) + ": \"" + digest + "\"";
    };
    const std::string audioPrefix = "audio/";
    // files_ is a std::map, so these come out sorted, and every path before "audio/" precedes the
    // audio entries.
    for (const auto& [path, digest] : files_)
        if (path < audioPrefix) entry(path, digest);
    Stream manifest;
    manifest.path = out_ + "/" + kManifestFile;
    if (!manifest.file.open(manifest.path, qvn_job::Sync::No, qvn_job::Links::Replace)) {
        error = writeError(manifest.path, manifest.file.error());
        return false;
    }
    std::rewind(audioList_);
    char name[4096], sha[80];
    for (int64_t i = 0; i < added_; ++i) {
        if (std::fscanf(audioList_, "%4095s %79s", name, sha) != 2) {
            error = "cannot read back a temporary file";
            return false;
        }
        entry(name, sha);
        // The text built so far is handed to the stream every 1 MiB, so a large set's list never
        // sits whole in memory.
        if (m.size() >= kBlockBytes) {
            if (!put(manifest, m.data(), m.size(), error)) return false;
            m.clear();
        }
    }
    // A path equal to "audio/" itself would be written by neither loop.
    for (const auto& [path, digest] : files_)
        if (path > audioPrefix) entry(path, digest);
    m += "\n  }\n}\n";
    std::string digest;
    return put(manifest, m.data(), m.size(), error) && commit(manifest, digest, error);
}

// The same headers as open, hashed first, so each digest covers the file from its first byte.
ColumnDigests::ColumnDigests(const qvn_job::Recipe& recipe, int64_t items) : recipe_(recipe) {
    for (size_t c = 0; c < kColumns; ++c) {
        const std::string header = columnHeader(kColumnFiles[c].name, items);
        hashes_[c].update(header.data(), header.size());
    }
}

void ColumnDigests::add(const LabelInfo& info) {
    // Columns are derived the same way merge and SetWriter's callers derive them, and one reused
    // row buffer keeps memory flat.
    const qvn_job::ItemColumns derived = qvn_job::itemColumns(recipe_, info.stored);
    for (size_t c = 0; c < kColumns; ++c) {
        row_.clear();
        kColumnFiles[c].row(info, derived, row_);
        hashes_[c].update(row_.data(), row_.size());
    }
}

// Meant to be called once, after the last add: hex() ends each hash.
std::map<std::string, std::string> ColumnDigests::digests() {
    std::map<std::string, std::string> digests;
    for (size_t c = 0; c < kColumns; ++c) digests[kColumnFiles[c].name] = hashes_[c].hex();
    return digests;
}

}  // namespace qvn_dataset
