// qvn-dataset: labelled data sets of sampled sounds from a recipe.
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/command_line.h"
#include "apps/common/messages.h"
#include "apps/common/shard.h"
#include "apps/dataset/generate.h"
#include "apps/dataset/merge.h"
#include "apps/dataset/verify.h"
#include "dataset/recipe_presets.h"
#include "output/audio_format.h"
#include "output/interrupt_cleanup.h"
#include "qvn/qvn.h"

namespace {

// The three forms of the command line, passed to CommandLine for its usage text: a run from a
// recipe, a merge of shard folders, and a verification.
const char kSynopsis[] =
    "usage: qvn-dataset RECIPE.json OUT [--workers N] [--shard I/N] [--resume] [--npy] "
    "[--compact-labels] [--progress]\n"
    "                   [--format F] [--channels 1|2] [--normalize-peak DBFS]\n"
    "       qvn-dataset --merge OUT SHARD_DIR... [--progress]\n"
    "       qvn-dataset --verify OUT [--sample K] [--workers N] [--progress]\n";
const char kSummary[] =
    "Makes a labelled data set of sampled sounds from a JSON recipe, merges the\n"
    "shards of one, or verifies a finished one against its labels.";

// What the command line asks for: a run from a recipe (`options`), a merge
// or a verification.
struct Request {
    // Holds the run's settings; --merge and --verify also read its workers and progress fields.
    qvn_dataset::GenerateOptions options;
    bool merge = false;
    bool verify = false;
    // 0 only when --sample is absent, because the validator below rejects a given 0.
    long long sample = 0;  // --verify's every K-th item; 0 for all
    std::vector<std::string> positional;
};

// The options that belong to a run from a recipe only.
bool recipeOptionsGiven(const qvn_dataset::GenerateOptions& o) {
    // --workers and --progress are left out because merge and verify accept them too. A shard
    // count of 1 counts as not given.
    return o.resume || o.npy || o.shard.count > 1 || o.setFormat || o.setChannels ||
           o.setNormalize || o.compactLabels;
}

// kGoOn, or the status to exit with (after --help, --version or a usage
// error).
int parseOptions(int argc, char** argv, Request& r) {
    qvn_dataset::GenerateOptions& o = r.options;
    // hardware_concurrency may report 0, so the default is at least one worker.
    o.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    qvn_apps::CommandLine cli("qvn-dataset", kSynopsis, kSummary);
    CLI::App& app = cli.app();
    app.add_flag("--merge", r.merge, "merge the shard folders into OUT");
    app.add_flag("--verify", r.verify, "re-render items of OUT and compare them with the files");
    cli.addWorkers(o.workers);
    cli.addShard(o.shard);
    app.add_flag("--resume", o.resume, "continue an interrupted run into OUT");
    app.add_flag("--npy", o.npy, "also write the labels as NumPy arrays");
    app.add_flag("--compact-labels", o.compactLabels,
                 "leave each label's job out (qvn.sample(recipe, index) gives it again)");
    cli.addProgress(o.progress);
    // The option handles are kept so their count() can show after parsing whether the user gave
    // them. A value equal to the default cannot tell that.
    CLI::Option* format = cli.addFormat(o.output.format);
    CLI::Option* channels = cli.addChannels(o.output.channels);
    CLI::Option* normalize = cli.addNormalizePeak(o.output.peakDbfs);
    CLI::Option* sampleOption =
        app.add_option("--sample", r.sample, "with --verify: every K-th item (default: all)")
            ->type_name("K")
            ->check(CLI::Validator(
                [](std::string& v) {
                    // Accepts digits only, with at least one nonzero digit and at most 18
                    // characters, so the value fits a long long. For example, "007" gives 7, while
                    // "0", "" and "-3" are refused.
                    return v.find_first_not_of("0123456789") == std::string::npos &&
                                   v.find_first_not_of('0') != std::string::npos && v.size() <= 18
                               ? std::string()
                               : std::string("takes a whole number from 1");
                },
                ""));
    app.add_option("ARGS", r.positional, "RECIPE.json OUT, or OUT and the shard folders")
        ->type_name("");
    // kGoOn means parsing went on normally. Any other value is the exit status after --help,
    // --version or a usage error.
    const int status = cli.parse(argc, argv);
    if (status != qvn_apps::CommandLine::kGoOn) return status;
    o.setFormat = format->count() > 0;
    o.setChannels = channels->count() > 0;
    o.setNormalize = normalize->count() > 0;

    // These checks run after parsing, because they need every flag's final value.
    if (r.merge && r.verify) return qvn_apps::usageError("--merge and --verify exclude each other");
    if ((r.merge || r.verify) && recipeOptionsGiven(o))
        return qvn_apps::usageError(
            "--shard, --resume, --npy, --compact-labels, --format, --channels and --normalize-peak "
            "belong to a run from a recipe");
    // Without --verify, a given --sample would be silently ignored, so it is refused.
    if (!r.verify && sampleOption->count() > 0)
        return qvn_apps::usageError("--sample belongs to --verify");
    return status;
}

// The program itself; main() adds the out-of-memory message.
int run(int argc, char** argv) {
    // Ctrl-C or a kill removes the temporaries of the files being written.
    qvn_job::installInterruptCleanup();
    Request r;
    const int status = parseOptions(argc, argv, r);
    if (status != qvn_apps::CommandLine::kGoOn) return status;
    const std::vector<std::string>& positional = r.positional;
    if (r.merge) {
        // The first positional argument is the merged folder; every later one is a shard folder to
        // read.
        if (positional.size() < 2)
            return qvn_apps::usageError("--merge takes OUT and at least one shard folder");
        return qvn_dataset::merge(
            positional[0], std::vector<std::string>(positional.begin() + 1, positional.end()),
            r.options.progress);
    }
    if (r.verify) {
        if (positional.size() != 1) return qvn_apps::usageError("--verify takes one folder");
        // r.sample is passed through as given; 0 stands for all items.
        return qvn_dataset::verify(positional[0], r.sample, r.options.workers, r.options.progress);
    }
    if (positional.size() != 2) return qvn_apps::usageError("takes RECIPE.json and OUT");
    r.options.recipePath = positional[0];
    // Preset names in the recipe are looked up under the folder that the C API reports for its
    // presets.
    r.options.presetLibrary = qvn_job::presetLibraryFolder(qvn_presets_dir());
    r.options.out = positional[1];
    return qvn_dataset::generate(r.options);
}

}  // namespace

int main(int argc, char** argv) {
    // Only std::bad_alloc is caught here. Generate catches it per item itself, so this handler
    // covers allocations outside that, such as reading the recipe or closing the folder.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return qvn_apps::runtimeError("out of memory");
    }
}
