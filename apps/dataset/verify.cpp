#include "apps/dataset/verify.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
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
    std::string error, recipeText, labels;
    if (!readManifest(out, manifest, error)) {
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
    if (!readFile(out + "/" + kRecipeFile, recipeText) ||
        !readFile(out + "/" + kLabelsFile, labels)) {
        qvn_apps::printError(out + ": cannot read its recipe or labels");
        return 1;
    }
    // Its presets are inline: an edited one is named here.
    if (!qvn_job::parseRecipe(recipeText, recipe, error)) {
        qvn_apps::printError(out + "/" + kRecipeFile + ": " + error);
        return 1;
    }
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = labels.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(labels.substr(at, nl - at));

    // The column files follow from the labels: params.npy, params_norm.npy
    // and active.npy (a set made before the last two has neither listed).
    std::vector<LabelInfo> infos(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!parseLabel(lines[i], infos[i]))
            report(out + "/" + kLabelsFile + ": line " + std::to_string(i + 1) + " is not a label");
    }
    for (const auto& [name, digest] : columnDigests(recipe, infos)) {
        const auto listed = manifest.files.find(name);
        if (listed != manifest.files.end() && listed->second != digest)
            report(out + "/" + name + ": does not hold the values its labels give");
    }

    // K items spread evenly: line floor(j x n / K) for j = 0..K-1.
    std::vector<size_t> chosen;
    const size_t n = lines.size();
    const size_t k =
        sample > 0 && static_cast<size_t>(sample) < n ? static_cast<size_t>(sample) : n;
    for (size_t j = 0; j < k; ++j) chosen.push_back(j * n / k);

    qvn_apps::Progress progress(static_cast<int64_t>(k), showProgress, "items");
    const int threads = std::max(1, workers);
    std::vector<std::unique_ptr<qvn_engine::EngineState>> engines(static_cast<size_t>(threads));
    std::vector<qvn_job::DatasetItem> items(static_cast<size_t>(threads));
    qvn_apps::runWorkers(threads, static_cast<int64_t>(k), [&](int w, int64_t c) {
        auto& engine = engines[size_t(w)];
        if (engine == nullptr) engine = std::make_unique<qvn_engine::EngineState>();
        qvn_job::DatasetItem& item = items[size_t(w)];
        std::string message, why;
        const std::string& line = lines[chosen[size_t(c)]];
        LabelInfo info;
        if (!parseLabel(line, info)) {
            report(out + "/" + kLabelsFile + ": line " + std::to_string(chosen[size_t(c)] + 1) +
                   " is not a label");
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
                   (manifest.head.compactLabels ? withoutJob(made, item.job) : made) != line) {
            report("item " + info.id + ": its label differs from the one the recipe makes");
        } else if (qvn_job::sha256OfFile(file) != info.sha256) {
            report(file + ": missing or differs from the sound its label makes");
        } else if (const auto listed = manifest.files.find(name);
                   listed == manifest.files.end() || listed->second != info.sha256) {
            report(file + ": not listed in the manifest with its hash");
        } else if (info.output.plain() ? info.sha256 != item.sha256
                                       : !qvn_apps::fileHolds(file, info.output, item.shaped.data(),
                                                              item.frames, why)) {
            report(file + ": does not decode to the samples its label makes" +
                   (why.empty() ? std::string() : " (" + why + ")"));
        }
        progress.itemDone(false, double(info.frames) / recipe.rate);
    });
    progress.finish();
    std::printf("{\"ok\": %s, \"checked\": %zu, \"mismatched\": %lld}\n",
                mismatched == 0 ? "true" : "false", k, static_cast<long long>(mismatched));
    return mismatched == 0 ? 0 : 1;
}

}  // namespace qvn_dataset
