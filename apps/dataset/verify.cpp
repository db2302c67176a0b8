#include "apps/dataset/verify.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/common/progress.h"
#include "apps/dataset/files.h"
#include "apps/dataset/folder.h"
#include "engine/engine_state.h"
#include "job/dataset_item.h"
#include "job/recipe.h"
#include "job/sha256.h"

namespace qvn_dataset {

int verify(const std::string& out, int64_t sample, int workers, bool showProgress) {
    Manifest manifest;
    std::string error, recipeText, labels;
    if (!readManifest(out, manifest, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::mutex reportMutex;
    int64_t mismatched = 0;
    auto report = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(reportMutex);
        std::fprintf(stderr, "%s\n", line.c_str());
        ++mismatched;
    };
    // Every file but the items' WAV files, which are checked as they are made.
    for (const auto& [name, digest] : manifest.files) {
        if (name.compare(0, 6, "audio/") != 0 && qvn_job::sha256OfFile(out + "/" + name) != digest)
            report(out + "/" + name + ": missing or does not match the manifest");
    }
    qvn_job::Recipe recipe;
    if (!readFile(out + "/" + kRecipeFile, recipeText) ||
        !qvn_job::parseRecipe(recipeText, recipe, error) ||
        !readFile(out + "/" + kLabelsFile, labels)) {
        std::fprintf(stderr, "%s: cannot read its recipe or labels\n", out.c_str());
        return 1;
    }
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = labels.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(labels.substr(at, nl - at));

    // K items spread evenly: line floor(j x n / K) for j = 0..K-1.
    std::vector<size_t> chosen;
    const size_t n = lines.size();
    const size_t k =
        sample > 0 && static_cast<size_t>(sample) < n ? static_cast<size_t>(sample) : n;
    for (size_t j = 0; j < k; ++j) chosen.push_back(j * n / k);

    qvn_apps::Progress progress(static_cast<int64_t>(k), showProgress, "items");
    std::atomic<size_t> next{0};
    auto worker = [&] {
        auto engine = std::make_unique<qvn_engine::EngineState>();
        qvn_job::DatasetItem item;
        std::string message;
        for (size_t c; (c = next++) < chosen.size();) {
            const std::string& line = lines[chosen[c]];
            LabelInfo info;
            if (!parseLabel(line, info)) {
                report(out + "/" + kLabelsFile + ": line " + std::to_string(chosen[c] + 1) +
                       " is not a label");
                continue;
            }
            const std::string wav = out + "/" + audioName(info.id);
            if (qvn_job::makeDatasetItem(recipe, info.index, *engine, item, message) !=
                qvn_job::Status::Ok) {
                report(message);
            } else if (item.label != line) {
                report("item " + info.id + ": its label differs from the one the recipe makes");
            } else if (qvn_job::sha256OfFile(wav) != item.sha256) {
                report(wav + ": missing or differs from the sound its label makes");
            } else if (const auto listed = manifest.files.find(audioName(info.id));
                       listed == manifest.files.end() || listed->second != item.sha256) {
                report(wav + ": not listed in the manifest with its hash");
            }
            progress.itemDone(false, double(info.frames) / recipe.rate);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < std::max(1, workers); ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    progress.finish();
    std::printf("{\"ok\": %s, \"checked\": %zu, \"mismatched\": %lld}\n",
                mismatched == 0 ? "true" : "false", k, static_cast<long long>(mismatched));
    return mismatched == 0 ? 0 : 1;
}

}  // namespace qvn_dataset
