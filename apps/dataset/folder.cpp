/*
 * Reads and checks the files of a data-set folder. parseLabel validates one label line into a
 * LabelInfo, and labelFits draws the item again to confirm that the label belongs to this recipe.
 * labelInfoOf builds a LabelInfo from an item just rendered. readManifest loads the manifest's
 * head and file digests, optionally skipping audio entries line by line before parsing.
 * removeLeftovers deletes temporaries, and optionally the work folder, left by a killed run.
 */
#include "apps/dataset/folder.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "apps/dataset/files.h"
#include "dataset/sampler.h"
#include "job/description.h"
#include "json/json.h"
#include "json/json_text.h"

namespace qvn_dataset {

using qvn_engine::kParamCount;
using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

// A whole number in lo..hi, which the cast then holds exactly.
bool wholeIn(const Json* v, double lo, double hi) {
    // The floor test refuses fractions, and NaN fails every comparison, so 3.5 or 1e300 never
    // reach a cast.
    return v != nullptr && v->number >= lo && v->number <= hi && v->number == std::floor(v->number);
}

bool isDigest(const std::string& text) {
    // Exactly 64 lowercase hex characters; uppercase is refused.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

const Json* member(const Json& object, const char* key, JsonTag tag) {
    const Json* v = object.get(key);
    // A key that is present with the wrong type counts as missing.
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
    // These seven members are required; "output", "failed" and "job" are optional below.
    if (!index || !id || !sha || !split || !frames || !attempts || !stored) return false;
    // Damaged numbers are refused before any cast could overflow.
    if (!wholeIn(index, 0, 1e15) || !wholeIn(frames, 1, 2147483647.0) ||
        !wholeIn(attempts, 1, 2147483647.0) || !isDigest(sha->text))
        return false;
    const Json* samples = member(root, "samples_sha256", JsonTag::String);
    // samples_sha256 is required too and checked like sha256.
    if (samples == nullptr || !isDigest(samples->text)) return false;
    info.index = static_cast<int64_t>(index->number);
    info.id = id->text;
    info.sha256 = sha->text;
    info.split = split->text;
    info.frames = static_cast<int32_t>(frames->number);
    info.attempts = static_cast<int32_t>(attempts->number);
    // Reset first, so a label without "output" gets default settings, not those left by the
    // previous line parsed into the same info.
    info.output = qvn_job::OutputSettings();
    if (const Json* output = member(root, "output", JsonTag::Object);
        output != nullptr && !qvn_job::readOutputSettings(*output, info.output))
        return false;
    const Json* failed = member(root, "failed", JsonTag::Bool);
    // A missing "failed" means the item succeeded.
    info.failed = failed != nullptr && failed->boolean;
    info.hasJob = member(root, "job", JsonTag::Object) != nullptr;
    // An object with more or fewer members than kParamCount is refused, and each expected key must
    // be present as a number.
    if (stored->members.size() != size_t(kParamCount)) return false;
    for (int i = 0; i < kParamCount; ++i) {
        const Json* v = member(*stored, qvn_engine::kValues[i].key, JsonTag::Number);
        // 3.4e38 is just below the largest float, so the cast stays finite.
        if (v == nullptr || !std::isfinite(v->number) || std::fabs(v->number) > 3.4e38)
            return false;
        info.stored[i] = static_cast<float>(v->number);
    }
    return true;
}

std::string audioName(const std::string& id, qvn_job::AudioFormat format) {
    return "audio/" + id + qvn_job::formatExtension(format);
}

std::string engineIdentity() {
    std::string line = qvn_job::versionLine();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

std::string withoutJob(const std::string& label, const std::string& job) {
    // Removes the job only when it is the last member in exactly this spelling: for job {"x":1},
    // the label {"id": "a", "job": {"x":1}} becomes {"id": "a"}. Any other layout is returned
    // unchanged.
    const std::string tail = ", \"job\": " + job + "}";
    if (label.size() < tail.size() ||
        label.compare(label.size() - tail.size(), tail.size(), tail) != 0)
        return label;
    return label.substr(0, label.size() - tail.size()) + "}";
}

LabelInfo labelInfoOf(const qvn_job::Recipe& recipe, const qvn_job::DatasetItem& item,
                      const std::string& fileSha256) {
    LabelInfo info;
    info.index = item.draw.index;
    info.id = item.id;
    info.sha256 = fileSha256;
    // The split is worked out again from the recipe and index, not copied from the item.
    info.split = qvn_job::itemSplit(recipe, item.draw.index);
    info.frames = item.frames;
    info.attempts = item.attempts;
    info.failed = item.failed;
    info.hasJob = true;
    info.stored = item.draw.stored;
    info.output = item.output;
    return info;
}

bool labelFits(const qvn_job::Recipe& recipe, int64_t index, const LabelInfo& info) {
    // The cheap checks come first: the label must have this index and split, stay within the
    // attempt limit, and, when failed, have used every attempt.
    if (info.index != index || info.split != qvn_job::itemSplit(recipe, index) ||
        info.attempts > recipe.maxAttempts || (info.failed && info.attempts != recipe.maxAttempts))
        return false;
    // The values the draw of that attempt gives, bit for bit.
    const qvn_job::ItemDraw draw = qvn_job::drawItem(recipe, index, info.attempts - 1);
    // memcmp compares bits, so -0.0 and 0.0 differ.
    return std::memcmp(draw.stored.data(), info.stored.data(), sizeof draw.stored) == 0;
}

bool audioEntry(const std::string& line, std::string& path, std::string& digest) {
    static const char kStart[] = "    \"audio/";
    constexpr size_t kStartSize = sizeof kStart - 1, kDigestSize = 64;
    // "    \"" path "\": \"" digest "\","
    if (line.size() < kStartSize + 6 + kDigestSize || line.compare(0, kStartSize, kStart) != 0 ||
        line.compare(line.size() - 2, 2, "\",") != 0)
        return false;
    // Works back from the end. For path "audio/a.wav" the line is 4+1+11+4+64+2 = 86 long, the
    // digest starts at 86-66 = 20, and the path runs from 5 to 16.
    const size_t digestAt = line.size() - 2 - kDigestSize;
    if (line.compare(digestAt - 4, 4, "\": \"") != 0) return false;
    path.assign(line, 5, digestAt - 4 - 5);
    digest.assign(line, digestAt, kDigestSize);
    // A quote or backslash would need JSON unescaping that this plain slice cannot do, so such
    // lines do not match.
    return path.find('"') == std::string::npos && path.find('\\') == std::string::npos &&
           digest.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool readManifest(const std::string& folder, Manifest& manifest, std::string& error,
                  AudioEntries audio) {
    const std::string path = folder + "/" + kManifestFile;
    std::string text;
    LineReader lines;
    if (!lines.open(path)) {
        error = folder + " is not a finished data set (no " + kManifestFile + ")";
        return false;
    }
    // Everything but the skipped entries, line by line.
    std::string line, entryPath, entryDigest;
    // Skipped audio entries never reach the parser, so the parsed text holds no node per audio
    // file. Only lines ending in a comma match, so the object's last member stays and the JSON
    // stays valid. A last line without a newline is kept and ends the loop.
    for (bool whole = true; whole;) {
        whole = lines.next(line);
        if (audio == AudioEntries::Skipped && whole && audioEntry(line, entryPath, entryDigest))
            continue;
        text += line;
        if (whole) text += '\n';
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
    const Json* compact = member(root, "compact_labels", JsonTag::Bool);
    manifest.head.compactLabels = compact != nullptr && compact->boolean;
    const Json* version = member(root, "engine_version", JsonTag::String);
    manifest.head.engineVersion = version != nullptr ? version->text : std::string();
    manifest.head.size = static_cast<int64_t>(size->number);
    manifest.head.shardIndex = 0;
    manifest.head.shardCount = 1;
    // shard is stored as "I/N"; without it, the manifest covers the whole set, as shard 0 of 1.
    if (const Json* shard = member(root, "shard", JsonTag::String)) {
        const size_t slash = shard->text.find('/');
        manifest.head.shardIndex = std::atoll(shard->text.substr(0, slash).c_str());
        manifest.head.shardCount = std::atoll(shard->text.substr(slash + 1).c_str());
    }
    manifest.files.clear();
    for (const auto& [name, digest] : files->members) {
        // Members of files that are not strings are ignored.
        if (digest.tag == JsonTag::String) manifest.files[name] = digest.text;
    }
    return true;
}

void removeLeftovers(const std::string& out, bool workFolderToo) {
    const std::string work = out + "/" + kWorkFolder;
    // Temporaries can sit in the folder itself, among the audio files or in the work folder; with
    // workFolderToo, every entry of the work folder is unlinked as well.
    for (const std::string& folder : {out, out + "/audio", work}) {
        forEachEntry(folder, [&](const std::string& name) {
            if (isTemporaryName(name) || (workFolderToo && folder == work))
                unlink((folder + "/" + name).c_str());
        });
    }
    // rmdir succeeds only on an empty folder, so it runs after the unlinks.
    if (workFolderToo) rmdir(work.c_str());
}

}  // namespace qvn_dataset
