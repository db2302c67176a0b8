#include "apps/dataset/generate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "apps/common/audio_output.h"
#include "apps/common/file_system.h"
#include "apps/common/messages.h"
#include "apps/common/progress.h"
#include "apps/common/worker_pool.h"
#include "apps/dataset/files.h"
#include "apps/dataset/folder.h"
#include "apps/dataset/set_writer.h"
#include "dataset/columns.h"
#include "dataset/dataset_item.h"
#include "dataset/recipe.h"
#include "dataset/sampler.h"
#include "engine/engine_state.h"
#include "output/sha256.h"

namespace qvn_dataset {

namespace {

// An item ready for the folder's closing files.
struct Finished {
    std::string line;  // its label line
    LabelInfo info;
    qvn_job::ItemColumns columns;  // worked out by its worker, not under the writer's lock
};

// A file of label lines indexed by the "index" each line names, read when
// its item comes up: a table of line offsets, 16 bytes an item, never the
// labels themselves. A later line for an index replaces an earlier one.
class IndexedLines {
  public:
    IndexedLines() = default;
    IndexedLines(const IndexedLines&) = delete;
    IndexedLines& operator=(const IndexedLines&) = delete;
    ~IndexedLines() {
        if (fd_ >= 0) ::close(fd_);
    }
    void open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ >= 0) scan();
    }
    bool find(int64_t index, std::string& line) const {
        if (index < 0 || size_t(index) >= lines_.size() || lines_[size_t(index)].length == 0)
            return false;
        const Line& at = lines_[size_t(index)];
        line.resize(at.length);
        return pread(fd_, &line[0], at.length, at.offset) == ssize_t(at.length);
    }

  private:
    struct Line {
        off_t offset = 0;
        uint32_t length = 0;
    };
    void scan() {
        std::string carry;
        off_t at = 0;  // file offset of carry[0]
        readAllOf(fd_, [&](const char* data, size_t n) {
            carry.append(data, n);
            size_t start = 0;
            for (size_t nl; (nl = carry.find('\n', start)) != std::string::npos; start = nl + 1)
                note(carry, start, nl, at + off_t(start));
            carry.erase(0, start);
            at += off_t(start);
        });
    }
    void note(const std::string& text, size_t from, size_t to, off_t offset) {
        static const char kKey[] = "\"index\": ";
        const size_t key = text.find(kKey, from);
        if (key == std::string::npos || key >= to || to - from > 0xffffffffu) return;
        int64_t index = 0;
        size_t digit = key + sizeof kKey - 1;
        if (digit >= to || text[digit] < '0' || text[digit] > '9') return;
        for (; digit < to && text[digit] >= '0' && text[digit] <= '9'; ++digit) {
            if (index > 100000000000000) return;
            index = index * 10 + (text[digit] - '0');
        }
        if (index >= kMaxIndexed) return;
        if (size_t(index) >= lines_.size()) lines_.resize(size_t(index) + 1);
        lines_[size_t(index)] = {offset, uint32_t(to - from)};
    }
    // A damaged index beyond any set's size is not worth a table entry.
    static constexpr int64_t kMaxIndexed = int64_t(1) << 32;

    int fd_ = -1;
    std::vector<Line> lines_;
};

// Where an earlier run left the label of an item: the work folder's journal
// (an interrupted run) before a closed folder's labels.jsonl. Each label is
// parsed and checked by the caller, so a line a kill cut short only means
// its item is made again.
class EarlierLabels {
  public:
    void open(const std::string& out) {
        journal_.open(out + "/" + kWorkFolder + "/" + kJournalFile);
        closed_.open(out + "/" + kLabelsFile);
    }
    bool find(int64_t index, std::string& line) const {
        return journal_.find(index, line) || closed_.find(index, line);
    }

  private:
    IndexedLines journal_, closed_;
};

// The work folder's journal: each finished item's label line appended in one
// write, after its audio file is in place, so an item counts as complete only
// when its line is there and its file matches the line's hash. One file
// instead of one per item: creating and later removing a file per item cost
// more than the rest of the bookkeeping on a disk file system.
class Journal {
  public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open(const std::string& path, std::string& error) {
        path_ = path;
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) error = "cannot write " + path + ": " + std::strerror(errno);
        return fd_ >= 0;
    }
    // `line` ends with its newline.
    bool append(const std::string& line, std::string& error) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = "cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO);
                return false;
            }
            done += size_t(n);
        }
        return true;
    }

  private:
    std::mutex mutex_;  // a line is never split by another worker's
    std::string path_;
    int fd_ = -1;
};

struct Run {
    const GenerateOptions& options;
    const qvn_job::Recipe& recipe;
    const qvn_job::Recipe& earlierRecipe;  // the folder's recipe before this run (ids' width)
    qvn_job::OutputSettings output;
    EarlierLabels earlier;
    Journal journal;
    SetWriter writer;
    qvn_apps::Progress* progress = nullptr;
    std::atomic<int64_t> kept{0};

    // Finished items wait here until the ones before them are written, in
    // a window of `window` items: a worker whose item is that far ahead of
    // the oldest unfinished one waits, so memory is bounded however many
    // items there are. Items are handed out in ascending order, so the
    // oldest unfinished item always has a worker that will finish it.
    std::mutex mutex;
    std::condition_variable moved;
    std::vector<std::optional<Finished>> slots;
    int64_t next = 0;  // position of the next item to write
    bool stop = false;
    std::string error;

    Run(const GenerateOptions& o, const qvn_job::Recipe& r, const qvn_job::Recipe& before,
        size_t window)
        : options(o),
          recipe(r),
          earlierRecipe(before),
          output(outputSettings(o, r.output)),
          slots(window) {}

    int64_t indexAt(int64_t position) const {
        return options.shard.index + position * options.shard.count;
    }

    void fail(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        if (error.empty()) error = message;
        stop = true;
        moved.notify_all();
    }

    // One item on one worker, whose engine and item buffers are reused.
    void item(int64_t position, std::unique_ptr<qvn_engine::EngineState>& engine,
              qvn_job::DatasetItem& made) {
        const int64_t index = indexAt(position);
        try {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop) return;
            }
            Finished f;
            if (!(options.resume && keep(index, f))) {
                if (engine == nullptr) engine = std::make_unique<qvn_engine::EngineState>();
                if (!make(index, *engine, made, f)) return;
            }
            f.columns = qvn_job::itemColumns(recipe, f.info.stored);
            deliver(position, std::move(f));
        } catch (const std::bad_alloc&) {
            fail("out of memory making item " + qvn_job::itemId(recipe, index) +
                 " (fewer --workers or shorter items need less)");
        }
    }

    bool make(int64_t index, qvn_engine::EngineState& engine, qvn_job::DatasetItem& item,
              Finished& f) {
        std::string message;
        if (qvn_job::makeDatasetItem(recipe, index, output, engine, item, message) !=
            qvn_job::Status::Ok) {
            fail(message);
            return false;
        }
        // The audio first, then the label: an item counts as complete only
        // when its label exists and its file matches the label's hash.
        std::string sha256;
        if (!writeItemAudio(options.out, recipe, item, sha256, message)) {
            fail(message);
            return false;
        }
        f.info = labelInfoOf(recipe, item, sha256);
        f.line = options.compactLabels ? withoutJob(item.label, item.job) : item.label;
        f.info.hasJob = !options.compactLabels;
        if (!journal.append(f.line + "\n", message)) {
            fail(message);
            return false;
        }
        progress->itemDone(item.failed, double(item.frames) / recipe.rate);
        return true;
    }

    // An item an earlier run finished, kept when its label is sound, fits
    // the recipe and the output settings, and its file (a regular file, not
    // a link) has the label's hash.
    bool keep(int64_t index, Finished& f) {
        const std::string id = qvn_job::itemId(recipe, index);
        const std::string oldId = qvn_job::itemId(earlierRecipe, index);
        std::string line;
        LabelInfo info;
        if (!earlier.find(index, line) || !parseLabel(line, info)) return false;
        if (!(info.output == output)) {
            // An earlier file under another format's name is no item now.
            if (info.output.format != output.format && (info.id == id || info.id == oldId))
                std::remove((options.out + "/" + audioName(info)).c_str());
            return false;
        }
        if (!labelFits(recipe, index, info) || (info.id != id && info.id != oldId) ||
            info.hasJob == options.compactLabels)
            return false;
        if (info.id != id && !renameItem(info, id, line)) return false;
        if (ownFileSha256(options.out + "/" + audioName(info)) != info.sha256) return false;
        f.line = std::move(line);
        f.info = std::move(info);
        ++kept;
        progress->itemDone(f.info.failed, double(f.info.frames) / recipe.rate);
        return true;
    }

    // An earlier label under the id the item has now: a set extended past a
    // power of ten has wider ids. Only the id and the job's "out" name it, and
    // its file moves to the new name.
    bool renameItem(LabelInfo& info, const std::string& to, std::string& line) {
        const std::string& from = info.id;
        const std::string idFrom = "{\"id\": \"" + from + "\",";
        const std::string outFrom = "\"job\": {\"out\": \"" + from + ".wav\",";
        if (line.compare(0, idFrom.size(), idFrom) != 0) return false;
        const size_t job = line.rfind(outFrom);
        if (job != std::string::npos)
            line.replace(job, outFrom.size(), "\"job\": {\"out\": \"" + to + ".wav\",");
        line.replace(0, idFrom.size(), "{\"id\": \"" + to + "\",");
        // Already moved when an earlier extension was interrupted.
        std::rename((options.out + "/" + audioName(info)).c_str(),
                    (options.out + "/" + audioName(to, info.output.format)).c_str());
        info.id = to;
        return true;
    }

    void deliver(int64_t position, Finished&& f) {
        std::unique_lock<std::mutex> lock(mutex);
        const int64_t window = int64_t(slots.size());
        moved.wait(lock, [&] { return stop || position < next + window; });
        if (stop) return;
        slots[size_t(position % window)] = std::move(f);
        std::string message;
        for (auto* slot = &slots[size_t(next % window)]; slot->has_value();
             slot = &slots[size_t(next % window)]) {
            if (!writer.add((*slot)->line, (*slot)->info, (*slot)->columns, message)) {
                if (error.empty()) error = message;
                stop = true;
                break;
            }
            slot->reset();
            ++next;
        }
        moved.notify_all();
    }
};

// Whether the folder holds a run of this program: its work folder, or a
// data-set manifest.
bool holdsARun(const std::string& out) {
    std::string manifest;
    return isDirectory(out + "/" + kWorkFolder) ||
           (readOwnFile(out + "/" + kManifestFile, manifest) &&
            manifest.find("\"format\": \"qvn-dataset\"") != std::string::npos);
}

// Everything in the folder but its lock file.
bool holdsAnything(const std::string& out) {
    for (const std::string& name : listFolder(out))
        if (name != kLockFile) return true;
    return false;
}

// Why a folder's recipe `earlier` is not `recipe`: a preset that differs,
// named, or else the general rule.
std::string otherRecipeReason(const std::string& earlier, const qvn_job::Recipe& recipe,
                              const std::string& out) {
    qvn_job::Recipe then;
    std::string ignored;
    if (qvn_job::parseRecipe(earlier, then, ignored)) {
        const std::string differs =
            qvn_job::presetDifference(recipe.presets, "now", then.presets, "in " + out);
        if (!differs.empty())
            return differs + "; " + out + "/" + kRecipeFile + " makes the set as it was";
    }
    return "only \"size\" may change";
}

bool prepareFolder(const GenerateOptions& o, const std::string& recipeText,
                   const qvn_job::Recipe& recipe, qvn_job::Recipe& earlierRecipe,
                   std::string& error) {
    const std::string recipeCopy = o.out + "/" + kRecipeFile;
    earlierRecipe = recipe;
    if (!makeFolder(o.out, error) || !lockFolder(o.out, error)) return false;
    if (holdsAnything(o.out)) {
        if (!o.resume) {
            error = o.out + " is not empty (--resume continues a run there)";
            return false;
        }
        if (!holdsARun(o.out)) {
            error = o.out +
                    " holds no qvn-dataset run (no work folder and no data-set manifest): "
                    "refusing to resume into it";
            return false;
        }
        for (const char* folder : {"audio", kWorkFolder}) {
            if (isLink(o.out + "/" + folder)) {
                error = o.out + "/" + folder + " is a symbolic link: refusing to write through it";
                return false;
            }
        }
        std::string earlier;
        if (readOwnFile(recipeCopy, earlier) && earlier != recipeText) {
            std::string ignored;
            if (!qvn_job::sameItems(earlier, recipeText)) {
                error = o.out + " was made from another recipe (" +
                        otherRecipeReason(earlier, recipe, o.out) + ")";
                return false;
            }
            // A smaller set would leave the dropped items' files behind.
            if (qvn_job::parseRecipe(earlier, earlierRecipe, ignored) &&
                recipe.size < earlierRecipe.size) {
                error = o.out + " holds " + std::to_string(earlierRecipe.size) +
                        " items; a recipe may only grow it";
                return false;
            }
        }
        // The folder is incomplete from here until the new manifest.
        std::remove((o.out + "/" + kManifestFile).c_str());
        removeLeftovers(o.out, false);
    }
    // The work folder first: from then on the folder is recognisably a run.
    return makeFolder(o.out + "/" + kWorkFolder, error) && makeFolder(o.out + "/audio", error) &&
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
                    qvn_job::DatasetItem& item, std::string& sha256, std::string& error) {
    const std::string path = out + "/" + audioName(item.id, item.output.format);
    if (item.output.plain()) {
        sha256 = item.sha256;
        return writeFileAtomically(path, item.wav.data(), item.wav.size(), error);
    }
    if (!qvn_apps::writeAudioFile(path, item.output, item.shaped.data(), item.frames, recipe.rate,
                                  sha256, error, qvn_job::Links::Replace))
        return false;
    item.label = qvn_job::itemLabel(recipe, item, sha256);
    return true;
}

int generate(const GenerateOptions& o) {
    std::string recipeText, message;
    if (!qvn_apps::readWholeFile(o.recipePath, recipeText, message))
        return qvn_apps::runtimeError(message);
    qvn_job::Recipe recipe, earlierRecipe;
    const size_t slash = o.recipePath.rfind('/');
    const qvn_job::PresetPlaces places{o.presetLibrary, slash == std::string::npos
                                                            ? std::string()
                                                            : o.recipePath.substr(0, slash)};
    if (!qvn_job::parseRecipe(recipeText, places, recipe, message)) {
        qvn_apps::printError(o.recipePath + ": " + message);
        return 1;
    }
    // The folder keeps the recipe with its presets resolved.
    recipeText = qvn_job::folderRecipeText(recipeText, recipe);
    if (!prepareFolder(o, recipeText, recipe, earlierRecipe, message)) {
        qvn_apps::printError(message);
        return 1;
    }

    const int64_t count =
        recipe.size > o.shard.index ? (recipe.size - 1 - o.shard.index) / o.shard.count + 1 : 0;
    const int workers = int(std::max<int64_t>(1, std::min<int64_t>(o.workers, count)));
    Run run(o, recipe, earlierRecipe, size_t(64 + 16 * workers));
    if (o.resume) run.earlier.open(o.out);
    if (!run.journal.open(o.out + "/" + kWorkFolder + "/" + kJournalFile, message) ||
        !run.writer.open(o.out, count, message)) {
        qvn_apps::printError(message);
        return 1;
    }
    qvn_apps::Progress progress(count, o.progress, "items");
    run.progress = &progress;
    // The engine state is large: one per worker, on the heap, made when the
    // worker first renders.
    std::vector<std::unique_ptr<qvn_engine::EngineState>> engines(static_cast<size_t>(workers));
    std::vector<qvn_job::DatasetItem> items(static_cast<size_t>(workers));
    qvn_apps::runWorkers(workers, count, [&](int w, int64_t position) {
        run.item(position, engines[size_t(w)], items[size_t(w)]);
    });
    progress.finish();
    if (!run.error.empty()) {
        qvn_apps::printError(run.error);
        return 1;
    }

    ManifestHead head;
    head.recipeSha256 = qvn_job::sha256Hex(recipeText.data(), recipeText.size());
    head.engine = engineIdentity();
    head.engineVersion = qvn_apps::releaseVersion();
    head.compactLabels = o.compactLabels;
    head.size = recipe.size;
    head.shardIndex = o.shard.index;
    head.shardCount = o.shard.count;
    if (!run.writer.finish(o.npy, head, message)) {
        qvn_apps::printError(message);
        return 1;
    }
    removeLeftovers(o.out, true);
    const int64_t kept = run.kept;
    std::printf(
        "{\"ok\": true, \"items\": %lld, \"rendered\": %lld, \"kept\": %lld, \"failed\": %lld, "
        "\"redraws\": %lld}\n",
        static_cast<long long>(count), static_cast<long long>(count - kept),
        static_cast<long long>(kept), static_cast<long long>(run.writer.failed()),
        static_cast<long long>(run.writer.redraws()));
    return 0;
}

}  // namespace qvn_dataset
