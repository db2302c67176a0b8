#include "apps/dataset/generate.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "apps/common/audio_output.h"
#include "apps/common/file_system.h"
#include "apps/common/messages.h"
#include "apps/common/progress.h"
#include "apps/common/worker_pool.h"
#include "apps/dataset/files.h"
#include "apps/dataset/folder.h"
#include "dataset/dataset_item.h"
#include "dataset/recipe.h"
#include "engine/engine_state.h"
#include "output/sha256.h"

namespace qvn_dataset {

namespace {

struct Run {
    const GenerateOptions& options;
    const qvn_job::Recipe& recipe;
    qvn_job::OutputSettings output;
    std::vector<int64_t> todo;         // indices to render
    std::vector<std::string>* lines;   // label line per shard item, by slot
    std::map<int64_t, size_t> slotOf;  // index -> slot in `lines`
    std::atomic<bool> stop{false};
    std::mutex errorMutex;
    std::string error;
    qvn_apps::Progress* progress = nullptr;

    void fail(const std::string& message) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (error.empty()) error = message;
        stop = true;
    }

    // One item on one worker, whose engine and item buffers are reused.
    void make(int64_t index, qvn_engine::EngineState& engine, qvn_job::DatasetItem& item) {
        std::string message;
        if (stop) return;
        if (qvn_job::makeDatasetItem(recipe, index, output, engine, item, message) !=
            qvn_job::Status::Ok) {
            fail(message);
            return;
        }
        // The audio first, then the label: an item counts as complete only
        // when its label exists and its file matches the label's hash.
        if (!writeItemAudio(options.out, recipe, item, message)) {
            fail(message);
            return;
        }
        const std::string line = item.label + "\n";
        if (!writeFileAtomically(options.out + "/" + kWorkFolder + "/" + item.id + ".json",
                                 line.data(), line.size(), message)) {
            fail(message);
            return;
        }
        (*lines)[slotOf.at(index)] = item.label;
        progress->itemDone(item.failed, double(item.frames) / recipe.rate);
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
bool renameItem(const std::string& out, const LabelInfo& info, const std::string& to,
                std::string& line) {
    const std::string& from = info.id;
    const std::string idFrom = "{\"id\": \"" + from + "\",";
    const std::string outFrom = "\"job\": {\"out\": \"" + from + ".wav\",";
    const size_t job = line.rfind(outFrom);
    if (line.compare(0, idFrom.size(), idFrom) != 0 || job == std::string::npos) return false;
    line.replace(job, outFrom.size(), "\"job\": {\"out\": \"" + to + ".wav\",");
    line.replace(0, idFrom.size(), "{\"id\": \"" + to + "\",");
    // Already moved when an earlier extension was interrupted.
    std::rename((out + "/" + audioName(info)).c_str(),
                (out + "/" + audioName(to, info.output.format)).c_str());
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

qvn_job::OutputSettings outputSettings(const GenerateOptions& o,
                                       const qvn_job::OutputSettings& recipe) {
    qvn_job::OutputSettings s = recipe;
    if (o.setFormat) s.format = o.output.format;
    if (o.setChannels) s.channels = o.output.channels;
    if (o.setNormalize) {
        s.normalize = true;
        s.peakDbfs = o.output.peakDbfs;
    }
    return s;
}

bool writeItemAudio(const std::string& out, const qvn_job::Recipe& recipe,
                    qvn_job::DatasetItem& item, std::string& error) {
    const std::string path = out + "/" + audioName(item.id, item.output.format);
    if (item.output.plain())
        return writeFileAtomically(path, item.wav.data(), item.wav.size(), error);
    std::string sha256;
    if (!qvn_apps::writeAudioFile(path, item.output, item.shaped.data(), item.frames, recipe.rate,
                                  sha256, error))
        return false;
    item.label = qvn_job::itemLabel(recipe, item, sha256);
    return true;
}

int generate(const GenerateOptions& o) {
    std::string recipeText, message;
    if (!qvn_apps::readWholeFile(o.recipePath, recipeText, message))
        return qvn_apps::runtimeError(message);
    qvn_job::Recipe recipe;
    if (!qvn_job::parseRecipe(recipeText, recipe, message)) {
        qvn_apps::printError(o.recipePath + ": " + message);
        return 1;
    }
    if (!prepareFolder(o, recipeText, recipe, message)) {
        qvn_apps::printError(message);
        return 1;
    }

    std::vector<std::string> lines;
    Run run{o, recipe, outputSettings(o, recipe.output), {}, &lines, {}, {}, {}, {}, {}};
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
        const bool parsed = found != earlier.end() && parseLabel(line, info);
        if (parsed && info.output == run.output &&
            (info.id == id || renameItem(o.out, info, id, line)) &&
            qvn_job::sha256OfFile(o.out + "/" + audioName(id, info.output.format)) == info.sha256) {
            lines.back() = line;
            ++kept;
        } else {
            // An earlier file under another format's name is no item now.
            if (parsed && info.output.format != run.output.format)
                std::remove((o.out + "/" + audioName(info)).c_str());
            run.todo.push_back(index);
        }
    }

    qvn_apps::Progress progress(static_cast<int64_t>(run.todo.size()), o.progress, "items");
    run.progress = &progress;
    const int workers = std::max(1, std::min<int>(o.workers, static_cast<int>(run.todo.size())));
    // The engine state is large: one per worker, on the heap.
    std::vector<std::unique_ptr<qvn_engine::EngineState>> engines(static_cast<size_t>(workers));
    std::vector<qvn_job::DatasetItem> items(static_cast<size_t>(workers));
    qvn_apps::runWorkers(workers, static_cast<int64_t>(run.todo.size()), [&](int w, int64_t k) {
        if (engines[size_t(w)] == nullptr)
            engines[size_t(w)] = std::make_unique<qvn_engine::EngineState>();
        run.make(run.todo[size_t(k)], *engines[size_t(w)], items[size_t(w)]);
    });
    progress.finish();
    if (!run.error.empty()) {
        qvn_apps::printError(run.error);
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
        qvn_apps::printError(message);
        return 1;
    }
    removeLeftovers(o.out, true);
    if (!writeManifest(o.out, lines, head, files, message)) {
        qvn_apps::printError(message);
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
