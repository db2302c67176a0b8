#include "apps/dataset/generate.h"

#include <atomic>
#include <cstdio>
#include <map>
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

namespace {

struct Run {
    const GenerateOptions& options;
    const qvn_job::Recipe& recipe;
    std::vector<int64_t> todo;         // indices to render
    std::vector<std::string>* lines;   // label line per shard item, by slot
    std::map<int64_t, size_t> slotOf;  // index -> slot in `lines`
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex errorMutex;
    std::string error;
    qvn_apps::Progress* progress = nullptr;

    void fail(const std::string& message) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (error.empty()) error = message;
        stop = true;
    }

    void worker() {
        // The engine state is large: one per thread, on the heap.
        auto engine = std::make_unique<qvn_engine::EngineState>();
        qvn_job::DatasetItem item;
        std::string message;
        for (size_t k; !stop && (k = next++) < todo.size();) {
            const int64_t index = todo[k];
            if (qvn_job::makeDatasetItem(recipe, index, *engine, item, message) !=
                qvn_job::Status::Ok) {
                fail(message);
                return;
            }
            const std::string id = qvn_job::itemId(recipe, index);
            // The WAV first, then the label: an item counts as complete only
            // when its label exists and its WAV matches the label's hash.
            const std::string line = item.label + "\n";
            if (!writeFileAtomically(options.out + "/" + audioName(id), item.wav.data(),
                                     item.wav.size(), message) ||
                !writeFileAtomically(options.out + "/" + kWorkFolder + "/" + id + ".json",
                                     line.data(), line.size(), message)) {
                fail(message);
                return;
            }
            (*lines)[slotOf[index]] = item.label;
            progress->itemDone(item.failed, double(item.frames) / recipe.rate);
        }
    }
};

// Label lines an earlier run left: in the work folder, or in a closed
// folder's labels.jsonl.
std::map<int64_t, std::string> earlierLabels(const std::string& out) {
    std::map<int64_t, std::string> found;
    auto take = [&](const std::string& line) {
        LabelInfo info;
        if (parseLabel(line, info)) found[info.index] = line;
    };
    std::string text;
    if (readFile(out + "/" + kLabelsFile, text)) {
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            take(text.substr(at, nl - at));
    }
    const std::string work = out + "/" + kWorkFolder;
    for (const std::string& name : listFolder(work)) {
        if (readFile(work + "/" + name, text) && !text.empty() && text.back() == '\n') {
            text.pop_back();
            take(text);
        }
    }
    return found;
}

// An earlier label under the id the item has now: a set extended past a
// power of ten has wider ids. Only the id and the job's "out" name it, and
// its WAV file moves to the new name. False when the line is not one this
// program wrote.
bool renameItem(const std::string& out, const std::string& from, const std::string& to,
                std::string& line) {
    const std::string idFrom = "{\"id\": \"" + from + "\",";
    const std::string outFrom = "\"job\": {\"out\": \"" + from + ".wav\",";
    const size_t job = line.rfind(outFrom);
    if (line.compare(0, idFrom.size(), idFrom) != 0 || job == std::string::npos) return false;
    line.replace(job, outFrom.size(), "\"job\": {\"out\": \"" + to + ".wav\",");
    line.replace(0, idFrom.size(), "{\"id\": \"" + to + "\",");
    // Already moved when an earlier extension was interrupted.
    std::rename((out + "/" + audioName(from)).c_str(), (out + "/" + audioName(to)).c_str());
    return true;
}

bool prepareFolder(const GenerateOptions& o, const std::string& recipeText,
                   const qvn_job::Recipe& recipe, std::string& error) {
    const std::string recipeCopy = o.out + "/" + kRecipeFile;
    if (exists(o.out) && !listFolder(o.out).empty()) {
        if (!o.resume) {
            error = o.out + " is not empty (--resume continues a run there)";
            return false;
        }
        std::string earlier;
        if (readFile(recipeCopy, earlier) && earlier != recipeText) {
            qvn_job::Recipe old;
            std::string ignored;
            if (!qvn_job::sameItems(earlier, recipeText)) {
                error = o.out + " was made from another recipe (only \"size\" may change)";
                return false;
            }
            // A smaller set would leave the dropped items' files behind.
            if (qvn_job::parseRecipe(earlier, old, ignored) && recipe.size < old.size) {
                error = o.out + " holds " + std::to_string(old.size) +
                        " items; a recipe may only grow it";
                return false;
            }
        }
        // The folder is incomplete from here until the new manifest.
        std::remove((o.out + "/" + kManifestFile).c_str());
        removeLeftovers(o.out, false);
    }
    return makeFolder(o.out, error) && makeFolder(o.out + "/audio", error) &&
           makeFolder(o.out + "/" + kWorkFolder, error) &&
           writeFileAtomically(recipeCopy, recipeText.data(), recipeText.size(), error);
}

}  // namespace

int generate(const GenerateOptions& o) {
    std::string recipeText, message;
    if (!readFile(o.recipePath, recipeText)) {
        std::fprintf(stderr, "cannot read %s\n", o.recipePath.c_str());
        return 1;
    }
    qvn_job::Recipe recipe;
    if (!qvn_job::parseRecipe(recipeText, recipe, message)) {
        std::fprintf(stderr, "%s: %s\n", o.recipePath.c_str(), message.c_str());
        return 1;
    }
    if (!prepareFolder(o, recipeText, recipe, message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }

    std::vector<std::string> lines;
    Run run{o, recipe, {}, &lines, {}, {}, {}, {}, {}};
    const std::map<int64_t, std::string> earlier =
        o.resume ? earlierLabels(o.out) : std::map<int64_t, std::string>();
    int64_t kept = 0;
    for (int64_t index = o.shard.index; index < recipe.size; index += o.shard.count) {
        run.slotOf[index] = lines.size();
        lines.emplace_back();
        const auto found = earlier.find(index);
        const std::string id = qvn_job::itemId(recipe, index);
        LabelInfo info;
        std::string line = found != earlier.end() ? found->second : std::string();
        if (found != earlier.end() && parseLabel(line, info) &&
            (info.id == id || renameItem(o.out, info.id, id, line)) &&
            qvn_job::sha256OfFile(o.out + "/" + audioName(id)) == info.sha256) {
            lines.back() = line;
            ++kept;
        } else {
            run.todo.push_back(index);
        }
    }

    qvn_apps::Progress progress(static_cast<int64_t>(run.todo.size()), o.progress, "items");
    run.progress = &progress;
    std::vector<std::thread> threads;
    const int workers = std::max(1, std::min<int>(o.workers, static_cast<int>(run.todo.size())));
    for (int t = 0; t < workers; ++t) threads.emplace_back([&run] { run.worker(); });
    for (std::thread& t : threads) t.join();
    progress.finish();
    if (!run.error.empty()) {
        std::fprintf(stderr, "%s\n", run.error.c_str());
        return 1;
    }

    ManifestHead head;
    head.recipeSha256 = qvn_job::sha256Hex(recipeText.data(), recipeText.size());
    head.engine = engineIdentity();
    head.size = recipe.size;
    head.shardIndex = o.shard.index;
    head.shardCount = o.shard.count;
    std::map<std::string, std::string> files;
    if (!writeClosingFiles(o.out, lines, o.npy, head, files, message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    removeLeftovers(o.out, true);
    if (!writeManifest(o.out, lines, head, files, message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    int64_t failed = 0, redraws = 0;
    for (const std::string& line : lines) {
        LabelInfo info;
        parseLabel(line, info);
        failed += info.failed;
        redraws += info.attempts - 1;
    }
    std::printf(
        "{\"ok\": true, \"items\": %zu, \"rendered\": %zu, \"kept\": %lld, \"failed\": %lld, "
        "\"redraws\": %lld}\n",
        lines.size(), run.todo.size(), static_cast<long long>(kept), static_cast<long long>(failed),
        static_cast<long long>(redraws));
    return 0;
}

}  // namespace qvn_dataset
