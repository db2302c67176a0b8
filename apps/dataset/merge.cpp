/*
 * Joins the shard folders of one recipe into a single folder. readManifests checks that every
 * shard's manifest agrees with shard 0 on recipe digest, size, shard count, label form and engine,
 * and that each shard index appears exactly once. mergeInto checks shard 0's recipe and each
 * shard's labels against their manifests. It then walks item indices in order, taking each label
 * line from the shard that holds it, checking the line and its audio file, copying the file and
 * passing the line to SetWriter. SetWriter writes the closing files, and merge turns any Failure
 * into an error message and status 1.
 */
#include "apps/dataset/merge.h"

#include <cstdio>
#include <memory>

#include "apps/common/messages.h"
#include "apps/common/progress.h"
#include "apps/dataset/files.h"
#include "apps/dataset/folder.h"
#include "apps/dataset/set_writer.h"
#include "dataset/recipe.h"
#include "dataset/sampler.h"
#include "output/sha256.h"

namespace qvn_dataset {

namespace {

// Thrown by every check below and caught only in merge, so the first failed check ends the run
// with its message.
struct Failure {
    std::string message;
};

// A shard's labels.jsonl, read line by line as the merge walks the indices.
struct ShardLabels {
    std::string dir;
    LineReader lines;
};

// ": " and the preset that differs between two shards' recipes, if one does.
std::string presetReason(const std::string& shard, const std::string& first) {
    std::string a, b, ignored;
    qvn_job::Recipe x, y;
    // A recipe that cannot be read or parsed gives an empty suffix, so the caller's message still
    // stands on its own.
    if (!readOwnFile(shard + "/" + kRecipeFile, a) || !readOwnFile(first + "/" + kRecipeFile, b) ||
        !qvn_job::parseRecipe(a, x, ignored) || !qvn_job::parseRecipe(b, y, ignored))
        return std::string();
    // An empty difference also gives an empty suffix, leaving only the digest mismatch to report.
    const std::string differs =
        qvn_job::presetDifference(x.presets, "there", y.presets, "in " + first);
    return differs.empty() ? std::string() : ": " + differs;
}

// manifests must already have one slot per shard. Every shard is compared with shard 0, which on
// the first pass is compared with itself.
void readManifests(const std::vector<std::string>& shards, std::vector<Manifest>& manifests) {
    std::vector<bool> seen;
    for (size_t i = 0; i < shards.size(); ++i) {
        std::string error;
        if (!readManifest(shards[i], manifests[i], error, AudioEntries::Skipped))
            throw Failure{error};
        const ManifestHead& h = manifests[i].head;
        const ManifestHead& first = manifests[0].head;
        if (h.recipeSha256 != first.recipeSha256)
            throw Failure{shards[i] + " was made from another recipe than " + shards[0] +
                          presetReason(shards[i], shards[0])};
        if (h.size != first.size || h.shardCount != first.shardCount ||
            h.compactLabels != first.compactLabels)
            throw Failure{shards[i] + " was made from another recipe or shard count than " +
                          shards[0]};
        if (h.engine != first.engine || h.engineVersion != first.engineVersion)
            throw Failure{shards[i] + " was rendered by another engine than " + shards[0]};
        // Checked before seen is indexed: a negative or out-of-range index would index outside it,
        // and the cap keeps the resize bounded.
        if (h.shardIndex < 0 || h.shardIndex >= h.shardCount || h.shardCount > 1000000)
            throw Failure{shards[i] + "/" + kManifestFile + ": a damaged shard field"};
        // All shards share one shardCount (checked above), so each resize keeps the same length
        // and the marks set so far.
        seen.resize(static_cast<size_t>(h.shardCount));
        if (seen[static_cast<size_t>(h.shardIndex)])
            throw Failure{"shard " + std::to_string(h.shardIndex) + " is given twice"};
        seen[static_cast<size_t>(h.shardIndex)] = true;
    }
    // Example: with shardCount 3 and shards naming indices 2 and 0, seen ends as [true, false,
    // true] and this reports "shard 1/3 is missing". Passing this loop proves the shards are
    // exactly indices 0..count-1, so their number equals shardCount.
    for (size_t s = 0; s < seen.size(); ++s) {
        if (!seen[s])
            throw Failure{"shard " + std::to_string(s) + "/" + std::to_string(seen.size()) +
                          " is missing"};
    }
}

void mergeInto(const std::string& out, const std::vector<std::string>& shards, bool showProgress) {
    std::vector<Manifest> manifests(shards.size());
    readManifests(shards, manifests);
    // The merged folder is a single run, so its head says shard 0 of 1, and writeManifest then
    // leaves out the "shard" field.
    ManifestHead head = manifests[0].head;
    head.shardIndex = 0;
    head.shardCount = 1;
    // audio.npy is written for the merge only if shard 0 listed one.
    const bool npy = manifests[0].files.count(kAudioNpyFile) != 0;

    std::string error, recipeText;
    qvn_job::Recipe recipe;
    // The recipe copied into OUT must be the one whose digest every shard's manifest records, and
    // its size must match theirs.
    if (!readOwnFile(shards[0] + "/" + kRecipeFile, recipeText) ||
        qvn_job::sha256Hex(recipeText.data(), recipeText.size()) != head.recipeSha256 ||
        !qvn_job::parseRecipe(recipeText, recipe, error) || recipe.size != head.size)
        throw Failure{shards[0] + "/" + kRecipeFile + " is missing or does not match its manifest"};

    // Shard s holds the indices congruent to s: walking the indices reads
    // each shard's labels in order, one line at a time.
    std::vector<std::unique_ptr<ShardLabels>> byIndex(manifests.size());
    for (size_t i = 0; i < shards.size(); ++i) {
        const std::string path = shards[i] + "/" + kLabelsFile;
        const auto digest = manifests[i].files.find(kLabelsFile);
        // A labels file is trusted only if its digest matches its own shard's manifest.
        if (digest == manifests[i].files.end() || ownFileSha256(path) != digest->second)
            throw Failure{path + " is missing or does not match its manifest"};
        auto labels = std::make_unique<ShardLabels>();
        labels->dir = shards[i];
        if (!labels->lines.open(path)) throw Failure{"cannot read " + path};
        // Indexed by shard index, not argument order. Because the indices are a permutation of
        // 0..count-1, every slot is filled.
        byIndex[static_cast<size_t>(manifests[i].head.shardIndex)] = std::move(labels);
    }

    // OUT is locked before the emptiness check, so its own lock file is the one entry allowed.
    if (!makeFolder(out, error) || !lockFolder(out, error)) throw Failure{error};
    for (const std::string& name : listFolder(out))
        if (name != kLockFile) throw Failure{out + " is not empty"};
    // recipe.json goes in first because SetWriter::open reads it back from OUT.
    if (!makeFolder(out + "/audio", error) ||
        !writeFileAtomically(out + "/" + kRecipeFile, recipeText.data(), recipeText.size(), error))
        throw Failure{error};

    SetWriter writer;
    if (!writer.open(out, head.size, error)) throw Failure{error};
    qvn_apps::Progress progress(head.size, showProgress, "items");
    std::string line, audio;
    LabelInfo first;
    for (int64_t index = 0; index < head.size; ++index) {
        // Example: with 3 shards, index 7 goes to shard 7 % 3 = 1. That shard's lines are read in
        // order, so its k-th line must belong to item 1 + 3k.
        ShardLabels& shard = *byIndex[static_cast<size_t>(index % int64_t(byIndex.size()))];
        const std::string where = shard.dir + "/" + kLabelsFile;
        if (!shard.lines.next(line))
            throw Failure{where + " ends before item " + std::to_string(index)};
        // Only labels the recipe makes: the right index and id (so no name
        // reaches outside OUT), sound fields, the values of its draw.
        LabelInfo info;
        // hasJob must differ from compactLabels: compact labels carry no job, full labels carry
        // one.
        if (!parseLabel(line, info) || !labelFits(recipe, index, info) ||
            info.id != qvn_job::itemId(recipe, index) || info.hasJob == head.compactLabels)
            throw Failure{where + ": the line for item " + std::to_string(index) +
                          " is not a label the recipe makes"};
        // Item 0's output format is the reference every later item must equal.
        if (index == 0) first = info;
        if (!(info.output == first.output))
            throw Failure{"item " + info.id + " is stored in another format than item " + first.id};
        const std::string name = audioName(info);
        // The whole audio file is held in memory while its hash is compared with the one its label
        // gives.
        if (!readOwnFile(shard.dir + "/" + name, audio) ||
            qvn_job::sha256Hex(audio.data(), audio.size()) != info.sha256)
            throw Failure{shard.dir + "/" + name + " is missing or does not match its label"};
        // The shard's line goes to the writer unchanged, so the merged labels match the shards'
        // byte for byte.
        if (!writeFileAtomically(out + "/" + name, audio.data(), audio.size(), error) ||
            !writer.add(line, info, qvn_job::itemColumns(recipe, info.stored), error))
            throw Failure{error};
        progress.itemDone(info.failed, 0.0);
    }
    // After the last index, each shard must have nothing left: next must fail and leave line
    // empty.
    for (const auto& shard : byIndex) {
        if (shard->lines.next(line) || !line.empty())
            throw Failure{shard->dir + "/" + kLabelsFile + ": lines beyond the shard's items"};
    }
    progress.finish();
    // finish also checks that all head.size items were added, then writes the column files,
    // audio.npy if wanted, and the manifest.
    if (!writer.finish(npy, head, error)) throw Failure{error};
    // The summary goes to standard output as one JSON line; errors go to standard error.
    std::printf("{\"ok\": true, \"items\": %lld, \"shards\": %zu}\n",
                static_cast<long long>(writer.added()), shards.size());
}

}  // namespace

// Only Failure is caught here; any other exception passes on to the caller.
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
