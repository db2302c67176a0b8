#include "apps/dataset/verify.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "apps/common/audio_output.h"
#include "apps/common/messages.h"
#include "apps/common/progress.h"
#include "apps/common/worker_pool.h"
#include "apps/dataset/files.h"
#include "apps/dataset/folder.h"
#include "apps/dataset/set_writer.h"
#include "dataset/dataset_item.h"
#include "dataset/recipe.h"
#include "engine/engine_state.h"
#include "output/sha256.h"

namespace qvn_dataset {

int verify(const std::string& out, int64_t sample, int workers, bool showProgress) {
    Manifest manifest;
    std::string error, recipeText;
    if (!readManifest(out, manifest, error, AudioEntries::Skipped)) {
        qvn_apps::printError(error);
        return 1;
    }
    // Another release may render every item differently: one line saying
    // so says more than a mismatch per item.
    if (!manifest.head.engineVersion.empty() &&
        manifest.head.engineVersion != qvn_apps::releaseVersion()) {
        qvn_apps::printError(out + " was made by engine version " + manifest.head.engineVersion +
                             "; this is engine version " + qvn_apps::releaseVersion() +
                             ": verify it with that version or make it again");
        return 1;
    }
    std::mutex reportMutex;
    int64_t mismatched = 0;
    auto report = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(reportMutex);
        qvn_apps::printError(line);
        ++mismatched;
    };
    // Every file but the items' WAV files, which are checked as they are made.
    for (const auto& [name, digest] : manifest.files) {
        if (name.compare(0, 6, "audio/") != 0 && qvn_job::sha256OfFile(out + "/" + name) != digest)
            report(out + "/" + name + ": missing or does not match the manifest");
    }
    qvn_job::Recipe recipe;
    const std::string labelsPath = out + "/" + kLabelsFile;
    LineReader reader;
    if (!readFile(out + "/" + kRecipeFile, recipeText) || !reader.open(labelsPath)) {
        qvn_apps::printError(out + ": cannot read its recipe or labels");
        return 1;
    }
    // Its presets are inline: an edited one is named here.
    if (!qvn_job::parseRecipe(recipeText, recipe, error)) {
        qvn_apps::printError(out + "/" + kRecipeFile + ": " + error);
        return 1;
    }
    // The labels are read as a stream, never held: once to count them, once
    // for the column files, once for the items checked.
    std::string line;
    size_t n = 0;
    while (reader.next(line)) ++n;

    // The column files follow from the labels: params.npy, params_norm.npy
    // and active.npy (a set made before the last two has neither listed).
    ColumnDigests columns(recipe, int64_t(n));
    LineReader again;
    again.open(labelsPath);
    for (size_t i = 0; i < n && again.next(line); ++i) {
        LabelInfo info;
        if (!parseLabel(line, info))
            report(labelsPath + ": line " + std::to_string(i + 1) + " is not a label");
        columns.add(info);
    }
    for (const auto& [name, digest] : columns.digests()) {
        const auto listed = manifest.files.find(name);
        if (listed != manifest.files.end() && listed->second != digest)
            report(out + "/" + name + ": does not hold the values its labels give");
    }

    // K items spread evenly: line floor(j x n / K) for j = 0..K-1, taken in
    // batches of lines that the workers share.
    const size_t k =
        sample > 0 && static_cast<size_t>(sample) < n ? static_cast<size_t>(sample) : n;
    qvn_apps::Progress progress(static_cast<int64_t>(k), showProgress, "items");
    const int threads = std::max(1, workers);
    std::vector<std::unique_ptr<qvn_engine::EngineState>> engines(static_cast<size_t>(threads));
    std::vector<qvn_job::DatasetItem> items(static_cast<size_t>(threads));
    // An audio file's digest in the manifest out of label order (a manifest
    // not written by SetWriter): read again from the start; "" when absent.
    auto listedDigest = [&](const std::string& name) {
        if (const auto listed = manifest.files.find(name); listed != manifest.files.end())
            return listed->second;
        LineReader lines;
        std::string text, path, digest;
        lines.open(out + "/" + kManifestFile);
        while (lines.next(text))
            if (audioEntry(text, path, digest) && path == name) return digest;
        return std::string();
    };
    // A label line to check, with the manifest's audio entry in the same
    // place (SetWriter lists the audio files in label order).
    struct Chosen {
        size_t line;
        std::string text, listedPath, listedDigest;
    };
    auto check = [&](int w, const Chosen& c) {
        const size_t lineIndex = c.line;
        const std::string& text = c.text;
        auto& engine = engines[size_t(w)];
        if (engine == nullptr) engine = std::make_unique<qvn_engine::EngineState>();
        qvn_job::DatasetItem& item = items[size_t(w)];
        std::string message, why;
        LabelInfo info;
        if (!parseLabel(text, info)) {
            report(labelsPath + ": line " + std::to_string(lineIndex + 1) + " is not a label");
            return;
        }
        // The item is made again with the settings its label records. The
        // label names the file's hash, which another encoder version may
        // make differently: the label must match but for that hash, the
        // file must have that hash, and it must decode to the samples.
        const std::string name = audioName(info);
        const std::string file = out + "/" + name;
        if (qvn_job::makeDatasetItem(recipe, info.index, info.output, *engine, item, message) !=
            qvn_job::Status::Ok) {
            report(message);
        } else if (const std::string made = qvn_job::itemLabel(recipe, item, info.sha256);
                   (manifest.head.compactLabels ? withoutJob(made, item.job) : made) != text) {
            report("item " + info.id + ": its label differs from the one the recipe makes");
        } else if (qvn_job::sha256OfFile(file) != info.sha256) {
            report(file + ": missing or differs from the sound its label makes");
        } else if (const std::string listed =
                       c.listedPath == name ? c.listedDigest : listedDigest(name);
                   listed.empty() || listed != info.sha256) {
            report(file + ": not listed in the manifest with its hash");
        } else if (info.output.plain() ? info.sha256 != item.sha256
                                       : !qvn_apps::fileHolds(file, info.output, item.shaped.data(),
                                                              item.frames, why)) {
            report(file + ": does not decode to the samples its label makes" +
                   (why.empty() ? std::string() : " (" + why + ")"));
        }
        progress.itemDone(false, double(info.frames) / recipe.rate);
    };
    // A batch holds a few MB of lines: enough items that the workers rarely
    // wait for the slowest one at its end.
    constexpr size_t kBatchBytes = size_t(16) << 20, kBatchItems = 4096;
    std::vector<Chosen> batch;
    size_t batchBytes = 0;
    auto runBatch = [&] {
        qvn_apps::runWorkers(threads, static_cast<int64_t>(batch.size()),
                             [&](int w, int64_t c) { check(w, batch[size_t(c)]); });
        batch.clear();
        batchBytes = 0;
    };
    // The manifest's audio entries are read alongside the labels, one per
    // line; an entry written in another form is found among manifest.files.
    LineReader chosen, listing;
    chosen.open(labelsPath);
    listing.open(out + "/" + kManifestFile);
    std::string listed, path, digest;
    auto nextEntry = [&] {
        path.clear();
        digest.clear();
        while (listing.next(listed))
            if (audioEntry(listed, path, digest)) return;
    };
    for (size_t i = 0, j = 0; j < k && chosen.next(line); ++i) {
        nextEntry();
        if (i != j * n / k) continue;
        ++j;
        batchBytes += line.size();
        batch.push_back({i, std::move(line), path, digest});
        if (batchBytes >= kBatchBytes || batch.size() >= kBatchItems) runBatch();
    }
    runBatch();
    progress.finish();
    std::printf("{\"ok\": %s, \"checked\": %zu, \"mismatched\": %lld}\n",
                mismatched == 0 ? "true" : "false", k, static_cast<long long>(mismatched));
    return mismatched == 0 ? 0 : 1;
}

}  // namespace qvn_dataset
