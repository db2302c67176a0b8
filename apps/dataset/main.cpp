// qvn-dataset: labelled data sets of sampled sounds from a recipe.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/shard.h"
#include "apps/dataset/generate.h"
#include "apps/dataset/merge.h"
#include "apps/dataset/verify.h"
#include "output/audio_format.h"
#include "output/interrupt_cleanup.h"

namespace {

const char kUsage[] =
    "usage: qvn-dataset RECIPE.json OUT [--workers N] [--shard I/N] [--resume] [--npy] "
    "[--progress]\n"
    "                   [--format F] [--channels 1|2] [--normalize-peak DBFS]\n"
    "       qvn-dataset --merge OUT SHARD_DIR... [--progress]\n"
    "       qvn-dataset --verify OUT [--sample K] [--workers N] [--progress]\n";

int usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "qvn-dataset: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 1;
}

// A whole number from `min` up, or false.
bool parseCount(const char* text, long long min, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= min;
}

}  // namespace

int run(int argc, char** argv) {
    // Ctrl-C or a kill removes the temporaries of the files being written.
    qvn_job::installInterruptCleanup();
    std::vector<std::string> positional;
    qvn_dataset::GenerateOptions o;
    o.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool mergeMode = false, verifyMode = false;
    long long sample = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        long long n = 0;
        if (a == "--merge") {
            mergeMode = true;
        } else if (a == "--verify") {
            verifyMode = true;
        } else if (a == "--resume") {
            o.resume = true;
        } else if (a == "--npy") {
            o.npy = true;
        } else if (a == "--progress") {
            o.progress = true;
        } else if (a == "--workers") {
            if (!hasValue || !parseCount(argv[++i], 1, n) || n > 4096)
                return usage("--workers takes a whole number from 1 to 4096");
            o.workers = static_cast<int>(n);
        } else if (a == "--format") {
            if (!hasValue || !qvn_job::parseFormat(argv[++i], o.output.format))
                return usage(std::string("--format takes one of ") + qvn_job::formatNames());
            o.setFormat = true;
        } else if (a == "--channels") {
            const std::string v = hasValue ? argv[++i] : "";
            if (v != "1" && v != "2") return usage("--channels takes 1 or 2");
            o.output.channels = v == "1" ? 1 : 2;
            o.setChannels = true;
        } else if (a == "--normalize-peak") {
            char* end = nullptr;
            const char* v = hasValue ? argv[++i] : "";
            const double dbfs = std::strtod(v, &end);
            if (end == v || *end != '\0' || !(dbfs >= qvn_job::kMinPeakDbfs) ||
                !(dbfs <= qvn_job::kMaxPeakDbfs))
                return usage("--normalize-peak takes a level in dBFS from -120 to 0");
            o.output.peakDbfs = dbfs;
            o.setNormalize = true;
        } else if (a == "--sample") {
            if (!hasValue || !parseCount(argv[++i], 1, n))
                return usage("--sample takes a whole number from 1");
            sample = n;
        } else if (a == "--shard") {
            std::string error;
            if (!hasValue) return usage("--shard takes I/N");
            if (!qvn_apps::parseShard(argv[++i], o.shard, error)) return usage(error);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (mergeMode && verifyMode) return usage("--merge and --verify exclude each other");
    if ((mergeMode || verifyMode) &&
        (o.resume || o.npy || o.shard.count > 1 || o.setFormat || o.setChannels || o.setNormalize))
        return usage(
            "--shard, --resume, --npy, --format, --channels and --normalize-peak belong to a run "
            "from a recipe");
    if (!verifyMode && sample > 0) return usage("--sample belongs to --verify");
    if (mergeMode) {
        if (positional.size() < 2) return usage("--merge takes OUT and at least one shard folder");
        return qvn_dataset::merge(
            positional[0], std::vector<std::string>(positional.begin() + 1, positional.end()),
            o.progress);
    }
    if (verifyMode) {
        if (positional.size() != 1) return usage("--verify takes one folder");
        return qvn_dataset::verify(positional[0], sample, o.workers, o.progress);
    }
    if (positional.size() != 2) return usage("");
    o.recipePath = positional[0];
    o.out = positional[1];
    return qvn_dataset::generate(o);
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("qvn-dataset: out of memory\n", stderr);
        return 1;
    }
}
