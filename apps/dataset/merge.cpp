#include "apps/dataset/merge.h"

#include <cstdio>
#include <map>

#include "apps/common/messages.h"
#include "apps/common/progress.h"
#include "apps/dataset/files.h"
#include "apps/dataset/folder.h"
#include "output/sha256.h"

namespace qvn_dataset {

namespace {

struct Failure {
    std::string message;
};

// Reads a shard's labels and checks them against its manifest.
void readShard(const std::string& dir, const Manifest& m,
               std::map<int64_t, std::pair<std::string, std::string>>& items) {
    std::string text;
    const auto digest = m.files.find(kLabelsFile);
    if (digest == m.files.end() || !readFile(dir + "/" + kLabelsFile, text) ||
        qvn_job::sha256Hex(text.data(), text.size()) != digest->second)
        throw Failure{dir + "/" + kLabelsFile + " is missing or does not match its manifest"};
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = text.substr(at, nl - at);
        LabelInfo info;
        if (!parseLabel(line, info) || info.index < 0 || info.index >= m.head.size ||
            info.index % m.head.shardCount != m.head.shardIndex)
            throw Failure{dir + "/" + kLabelsFile + ": a line that is not an item of this shard"};
        if (!items.emplace(info.index, std::make_pair(line, dir)).second)
            throw Failure{"item " + info.id + " is in two shards"};
    }
}

void mergeInto(const std::string& out, const std::vector<std::string>& shards, bool showProgress) {
    if (exists(out) && !listFolder(out).empty()) throw Failure{out + " is not empty"};
    std::vector<Manifest> manifests(shards.size());
    std::vector<bool> seen;
    for (size_t i = 0; i < shards.size(); ++i) {
        std::string error;
        if (!readManifest(shards[i], manifests[i], error)) throw Failure{error};
        const ManifestHead& h = manifests[i].head;
        const ManifestHead& first = manifests[0].head;
        if (h.recipeSha256 != first.recipeSha256 || h.size != first.size ||
            h.shardCount != first.shardCount)
            throw Failure{shards[i] + " was made from another recipe or shard count than " +
                          shards[0]};
        if (h.engine != first.engine)
            throw Failure{shards[i] + " was rendered by another engine than " + shards[0]};
        seen.resize(static_cast<size_t>(h.shardCount));
        if (seen[static_cast<size_t>(h.shardIndex)])
            throw Failure{"shard " + std::to_string(h.shardIndex) + " is given twice"};
        seen[static_cast<size_t>(h.shardIndex)] = true;
    }
    for (size_t s = 0; s < seen.size(); ++s) {
        if (!seen[s])
            throw Failure{"shard " + std::to_string(s) + "/" + std::to_string(seen.size()) +
                          " is missing"};
    }
    ManifestHead head = manifests[0].head;
    head.shardIndex = 0;
    head.shardCount = 1;
    const bool npy = manifests[0].files.count(kAudioNpyFile) != 0;

    std::map<int64_t, std::pair<std::string, std::string>> items;  // index -> (label, shard)
    for (size_t i = 0; i < shards.size(); ++i) readShard(shards[i], manifests[i], items);
    if (static_cast<int64_t>(items.size()) != head.size)
        throw Failure{"the shards hold " + std::to_string(items.size()) + " of the " +
                      std::to_string(head.size) + " items"};

    std::string error, recipe;
    if (!readFile(shards[0] + "/" + kRecipeFile, recipe) ||
        qvn_job::sha256Hex(recipe.data(), recipe.size()) != head.recipeSha256)
        throw Failure{shards[0] + "/" + kRecipeFile + " is missing or does not match its manifest"};
    if (!makeFolder(out, error) || !makeFolder(out + "/audio", error) ||
        !writeFileAtomically(out + "/" + kRecipeFile, recipe.data(), recipe.size(), error))
        throw Failure{error};

    qvn_apps::Progress progress(static_cast<int64_t>(items.size()), showProgress, "items");
    std::vector<std::string> lines;
    std::string wav;
    LabelInfo first;
    parseLabel(items.begin()->second.first, first);
    for (const auto& [index, entry] : items) {
        LabelInfo info;
        parseLabel(entry.first, info);
        if (!(info.output == first.output))
            throw Failure{"item " + info.id + " is stored in another format than item " + first.id};
        const std::string name = audioName(info);
        if (!readFile(entry.second + "/" + name, wav) ||
            qvn_job::sha256Hex(wav.data(), wav.size()) != info.sha256)
            throw Failure{entry.second + "/" + name + " is missing or does not match its label"};
        if (!writeFileAtomically(out + "/" + name, wav.data(), wav.size(), error))
            throw Failure{error};
        lines.push_back(entry.first);
        progress.itemDone(info.failed, 0.0);
    }
    progress.finish();

    std::map<std::string, std::string> files;
    if (!writeClosingFiles(out, lines, npy, head, files, error) ||
        !writeManifest(out, lines, head, files, error))
        throw Failure{error};
    std::printf("{\"ok\": true, \"items\": %zu, \"shards\": %zu}\n", lines.size(), shards.size());
}

}  // namespace

int merge(const std::string& out, const std::vector<std::string>& shards, bool progress) {
    try {
        mergeInto(out, shards, progress);
        return 0;
    } catch (const Failure& f) {
        qvn_apps::printError(f.message);
        return 1;
    }
}

}  // namespace qvn_dataset
