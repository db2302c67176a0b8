// qvn-dataset run as a user runs it: the same folder, byte for byte, from
// one worker, eight workers, three merged shards and a killed then resumed
// run; labels whose jobs qvn-render reproduces; --verify catching damage.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "output/sha256.h"
#include "qvn/qvn.h"

namespace {

using qvn_test::readAll;
using qvn_test::scratch;
using qvn_test::writeAll;
using Result = qvn_test::ProgramResult;

// A negative pid from startProgram is recorded as a failure naming the program, but it is still
// returned, so the caller's kill and waitpid receive it unchanged.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& outPath, const std::string& errPath) {
    const pid_t pid = qvn_test::startProgram(program, args, outPath, errPath);
    EXPECT_GE(pid, 0) << program;
    return pid;
}

// The program's run, its output streams in a folder of their own.
Result run(const std::string& program, const std::vector<std::string>& args) {
    return qvn_test::runProgram(scratch("output"), program, args);
}

// Every qvn-dataset run in these tests goes through here, so each one's output streams go to the
// same scratch folder that run picks.
Result dataset(const std::vector<std::string>& args) { return run(QVN_DATASET_BIN, args); }

// Every file under `dir` (hidden ones too) by relative path, with its bytes.
void collect(const std::string& dir, const std::string& prefix,
             std::map<std::string, std::string>& files) {
    // A folder that cannot be opened adds nothing; expectSameFolder then catches it when the two
    // name lists differ.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        stat(path.c_str(), &st);
        // Keys are paths relative to the top folder, built up through the recursion:
        // dir/audio/06.wav is stored under "audio/06.wav", and the run's .qvn-dataset folder is
        // walked as well.
        if (S_ISDIR(st.st_mode))
            collect(path, prefix + name + "/", files);
        else
            files[prefix + name] = readAll(path);
    }
    closedir(d);
}

// The file names are compared first with ASSERT, so the byte comparison only runs when both
// folders hold the same set of paths; the ASSERT returns from this helper only, and the test goes
// on.
void expectSameFolder(const std::string& a, const std::string& b) {
    std::map<std::string, std::string> fa, fb;
    collect(a, "", fa);
    collect(b, "", fb);
    std::vector<std::string> na, nb;
    for (const auto& f : fa) na.push_back(f.first);
    for (const auto& f : fb) nb.push_back(f.first);
    ASSERT_EQ(na, nb) << a << " vs " << b;
    for (const auto& [name, bytes] : fa)
        EXPECT_TRUE(bytes == fb[name]) << name << " differs in " << b;
}

// getline drops the final newline, so a labels.jsonl of 24 newline-ended lines gives exactly 24
// entries and no empty last one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// At rate 48000, seconds 0.2 plus tail 0.05 make 0.25 s, which is 12000 frames per item; the
// audio.npy sizes below rest on that. Callers pass sizeof kRecipe - 1 so the terminating NUL is
// left out.
const char kRecipe[] = R"({"seed": 7, "size": 24, "rate": 48000,
 "note": {"pitch": [36, 48, 60], "velocity": [1, 64, 127], "seconds": 0.2, "tail": 0.05},
 "base": {"osc1_type": 0},
 "sample": {"flt_cutoff": {"real": [200, 8000]}, "flt_res": {"stored": [0, 0.8]},
            "osc1_shape": {"choices": [0, 1, 2, 3], "weights": [1, 1, 2, 1]},
            "amp_rel": {}, "mode": {"fixed": 0}},
 "accept": {"min_rms_dbfs": -50, "max_peak": 4.0, "max_attempts": 20},
 "split": {"valid": 0.2, "test": 0.1}}
)";

// One recipe made four ways: one worker, eight workers, and three shards merged. All must be
// byte-identical, and the C API and --verify must agree with the result.
TEST(Dataset, WorkersShardsAndMergeMakeTheSameFolder) {
    const std::string dir = scratch("same");
    const std::string recipe = dir + "/recipe.json";
    writeAll(recipe, kRecipe);
    // The single-worker folder is the reference that every other folder is compared against.
    Result r = dataset({recipe, dir + "/one", "--workers", "1", "--npy"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A fresh folder keeps nothing, and this recipe never fails the accept rules, so kept, failed
    // and redraws are all 0.
    EXPECT_EQ(r.out,
              "{\"ok\": true, \"items\": 24, \"rendered\": 24, \"kept\": 0, \"failed\": 0, "
              "\"redraws\": 0}\n");
    ASSERT_EQ(dataset({recipe, dir + "/eight", "--workers", "8", "--npy"}).status, 0);
    std::vector<std::string> mergeArgs{"--merge", dir + "/merged"};
    // The shards are run and listed out of order (2, 0, 1), so the merge must place items by shard
    // rather than by argument order.
    for (const char* shard : {"2/3", "0/3", "1/3"}) {
        // shard[0] is the index digit, giving folders shard2, shard0 and shard1.
        const std::string folder = dir + "/shard" + shard[0];
        r = dataset({recipe, folder, "--shard", shard, "--workers", "2", "--npy"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Each shard's manifest must record its own "index/count" string.
        EXPECT_NE(
            readAll(folder + "/manifest.json").find(std::string("\"shard\": \"") + shard + "\""),
            std::string::npos);
        mergeArgs.push_back(folder);
    }
    r = dataset(mergeArgs);
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameFolder(dir + "/one", dir + "/eight");
    expectSameFolder(dir + "/one", dir + "/merged");

    const std::vector<std::string> labels = lines(readAll(dir + "/one/labels.jsonl"));
    ASSERT_EQ(labels.size(), 24u);
    // The 128-byte header plus 24 items × 59 values × 4 bytes: 128 + 5664 = 5792 bytes.
    EXPECT_EQ(readAll(dir + "/one/params.npy").size(), 128u + 24u * 59u * 4u);
    // The 128-byte header plus 24 items × 2 channels × 12000 frames × 4 bytes: 128 + 2304000 =
    // 2304128 bytes.
    EXPECT_EQ(readAll(dir + "/one/audio.npy").size(), 128u + 24u * 2u * 12000u * 4u);

    // The C API makes the same label line as the program.
    qvn_renderer* renderer = qvn_renderer_new();
    char* label = nullptr;
    char err[256];
    ASSERT_EQ(qvn_dataset_item(renderer, kRecipe, sizeof kRecipe - 1, 17, &label, err, sizeof err),
              QVN_OK)
        << err;
    EXPECT_EQ(std::string(label), labels[17]);
    qvn_free(label);
    // Valid indices are 0..23 for size 24, so index 24 is refused.
    EXPECT_EQ(qvn_dataset_item(renderer, kRecipe, sizeof kRecipe - 1, 24, &label, err, sizeof err),
              QVN_E_JOB_INDEX);
    // The length 11 is the exact length of the literal. A recipe without "size" fails before
    // anything is drawn, and err carries the field path.
    EXPECT_EQ(qvn_dataset_item(renderer, "{\"seed\": 1}", 11, 0, &label, err, sizeof err),
              QVN_E_INVALID_JSON);
    EXPECT_STREQ(err, "recipe: size: missing");
    // label held a freed pointer from item 17, so this shows that a failed call writes nullptr
    // into it.
    EXPECT_EQ(label, nullptr);
    qvn_renderer_free(renderer);

    // --verify passes, then catches one changed sample and a changed label.
    r = dataset({"--verify", dir + "/merged", "--workers", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"ok\": true, \"checked\": 24, \"mismatched\": 0}\n");
    const std::string wavPath = dir + "/merged/audio/06.wav";
    std::string wav = readAll(wavPath);
    // Flips the low bit of byte 1000 in item 6's WAV, well past its header.
    wav[1000] ^= 1;
    writeAll(wavPath, wav);
    // --sample 6 out of 24 checks every fourth item (0, 4, …, 20). Item 6 is not among them, so
    // the damage goes unseen and the status stays 0.
    r = dataset({"--verify", dir + "/merged", "--sample", "6"});  // items 0, 4, 8, ...
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"ok\": true, \"checked\": 6, \"mismatched\": 0}\n");
    // --sample 12 steps by two and reaches item 6, so there is one mismatch and the status is 1.
    r = dataset({"--verify", dir + "/merged", "--sample", "12"});  // items 0, 2, 4, 6, ...
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"ok\": false, \"checked\": 12, \"mismatched\": 1}\n");
    EXPECT_EQ(r.err,
              "qvn-dataset: " + wavPath + ": missing or differs from the sound its label makes\n");
}

// Each label's job, given to qvn-render, writes the WAV file whose hash the
// label holds.
TEST(Dataset, LabelJobsReproduceWithQvnRender) {
    const std::string dir = scratch("render");
    writeAll(dir + "/recipe.json", kRecipe);
    ASSERT_EQ(dataset({dir + "/recipe.json", dir + "/set"}).status, 0);
    const std::vector<std::string> labels = lines(readAll(dir + "/set/labels.jsonl"));
    ASSERT_EQ(labels.size(), 24u);
    // Every fifth label is checked: items 0, 5, 10, 15 and 20.
    for (size_t i = 0; i < labels.size(); i += 5) {
        const std::string& label = labels[i];
        // The job object runs from just after the 7-character `"job": ` to the label's closing
        // brace. The length size - job - 8 drops that key and that final `}`.
        const size_t job = label.find("\"job\": ");
        const size_t sha = label.find("\"sha256\": \"");
        ASSERT_NE(job, std::string::npos);
        writeAll(dir + "/job.json", label.substr(job + 7, label.size() - job - 8));
        // The job's "out" is ID.wav, relative to the working folder.
        const Result r =
            run("/bin/sh", {"-c", "cd '" + dir + "' && '" + QVN_RENDER_BIN + "' render job.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        char id[24];
        // Ids are two digits wide for a 24-item set, so i = 5 reads 05.wav.
        std::snprintf(id, sizeof id, "%02zu", i);
        const std::string wav = readAll(dir + "/" + id + ".wav");
        // The 11 characters of `"sha256": "` are skipped, and the next 64 hex digits are the
        // digest of the whole file.
        EXPECT_EQ(qvn_job::sha256Hex(wav.data(), wav.size()), label.substr(sha + 11, 64)) << label;
        // The samples hash: the float samples after the 44-byte header.
        const size_t samples = label.find("\"samples_sha256\": \"");
        ASSERT_NE(samples, std::string::npos);
        // The 19 characters of `"samples_sha256": "` are skipped, and that digest covers only the
        // bytes after the header.
        EXPECT_EQ(qvn_job::sha256Hex(wav.data() + 44, wav.size() - 44),
                  label.substr(samples + 19, 64));
    }
}

// The 16-bit integers of a FLAC file, and the file written again from them
// at another compression level: other bytes for the same samples, as another
// encoder version may write.
std::vector<short> flacSamples(const std::string& path, SF_INFO& info) {
    // info is reset so that sf_open in read mode fills it in. On a failed open, the failure is
    // recorded and the vector is returned without being read.
    info = SF_INFO{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(sf, nullptr);
    std::vector<short> samples(size_t(info.frames) * size_t(info.channels));
    if (sf == nullptr) return samples;
    EXPECT_EQ(sf_read_short(sf, samples.data(), sf_count_t(samples.size())),
              sf_count_t(samples.size()));
    sf_close(sf);
    return samples;
}

// info is the one read from the original, so rate, channels and format carry over. The file is
// reopened for writing, and compression level 1.0, libsndfile's highest, makes different bytes
// from the same samples.
void rewriteFlac(const std::string& path, SF_INFO info, const std::vector<short>& samples) {
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr);
    double level = 1.0;
    sf_command(sf, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    sf_write_short(sf, samples.data(), sf_count_t(samples.size()));
    sf_close(sf);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes just past the inserted text, so a replacement that contains `from` is not
    // matched again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// A file's new hash written into the labels and the manifest, as the run
// that wrote the file would have recorded it.
void recordNewHash(const std::string& set, const std::string& oldHash, const std::string& newHash) {
    // The labels digest is taken before any edit, because the manifest stores the labels file's
    // hash, and it too must be replaced by the digest of the edited labels.
    std::string labels = readAll(set + "/labels.jsonl"), manifest = readAll(set + "/manifest.json");
    const std::string oldLabels = qvn_job::sha256Hex(labels.data(), labels.size());
    replaceAll(labels, oldHash, newHash);
    replaceAll(manifest, oldHash, newHash);
    replaceAll(manifest, oldLabels, qvn_job::sha256Hex(labels.data(), labels.size()));
    writeAll(set + "/labels.jsonl", labels);
    writeAll(set + "/manifest.json", manifest);
}

TEST(Dataset, FlacSetVerifiesWhateverBytesTheEncoderChose) {
    const std::string dir = scratch("flac");
    std::string recipe = kRecipe;
    // Inserted at index 1, right after the opening brace, the output settings become the recipe's
    // first key.
    recipe.insert(1,
                  R"("output": {"format": "flac16", "channels": 1, "normalize_peak_dbfs": -1}, )");
    writeAll(dir + "/recipe.json", recipe);
    writeAll(dir + "/plain.json", kRecipe);
    ASSERT_EQ(dataset({dir + "/recipe.json", dir + "/set", "--npy", "--workers", "3"}).status, 0);
    // The same settings given as flags to the plain recipe must produce identical labels, so the
    // flags stand in for the recipe's "output" block.
    ASSERT_EQ(dataset({dir + "/plain.json", dir + "/plain", "--format", "flac16", "--channels", "1",
                       "--normalize-peak", "-1"})
                  .status,
              0);
    // The command line's settings make the recipe's folder, recipe aside.
    EXPECT_EQ(readAll(dir + "/set/labels.jsonl"), readAll(dir + "/plain/labels.jsonl"));
    const std::string npy = readAll(dir + "/set/audio.npy");
    // flac16 with channels 1 gives the array a single channel of 12000 frames per item.
    EXPECT_NE(npy.find("'shape': (24, 1, 12000)"), std::string::npos) << npy.substr(0, 128);

    Result r = dataset({"--verify", dir + "/set"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = dir + "/set/audio/03.flac";
    const std::string label = lines(readAll(dir + "/set/labels.jsonl"))[3];
    const std::string oldHash = qvn_job::sha256OfFile(file);
    EXPECT_NE(label.find("\"sha256\": \"" + oldHash + "\""), std::string::npos);
    EXPECT_NE(label.find("\"output\": {\"format\": \"flac16\", \"channels\": 1, "
                         "\"normalize_peak_dbfs\": -1, \"gain\": "),
              std::string::npos);

    // Same samples, other bytes: still verifies.
    SF_INFO info;
    std::vector<short> samples = flacSamples(file, info);
    rewriteFlac(file, info, samples);
    const std::string sameSamples = qvn_job::sha256OfFile(file);
    // The test only means something if the re-encoded file really differs in its bytes.
    ASSERT_NE(sameSamples, oldHash);
    // With the new file hash recorded, the file hash check passes, and verify can only accept the
    // file because its decoded samples still match.
    recordNewHash(dir + "/set", oldHash, sameSamples);
    r = dataset({"--verify", dir + "/set"});
    EXPECT_EQ(r.status, 0) << r.err;

    // One sample off by one step, hashes recorded: caught by decoding.
    samples[100] = static_cast<short>(samples[100] + 1);
    rewriteFlac(file, info, samples);
    recordNewHash(dir + "/set", sameSamples, qvn_job::sha256OfFile(file));
    r = dataset({"--verify", dir + "/set"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "qvn-dataset: " + file +
                  ": does not decode to the samples its label makes (holds other samples)\n");
}

TEST(Dataset, KilledRunResumesToTheSameFolder) {
    const std::string dir = scratch("resume");
    const std::string recipe = dir + "/recipe.json";
    writeAll(recipe,
             R"({"seed": 11, "size": 300, "note": {"pitch": {"range": [40, 80]}, "seconds": 0.2},
        "sample": {"flt_cutoff": {}, "flt_res": {}, "osc1_type": {}},
        "accept": {"min_rms_dbfs": -60, "max_attempts": 5}})");
    // An uninterrupted eight-worker run is the reference for the killed and resumed folder.
    ASSERT_EQ(dataset({recipe, dir + "/whole", "--workers", "8"}).status, 0);

    const std::string out = dir + "/killed";
    // It is started in the background with one worker, so the journal can be watched while items
    // finish.
    const pid_t pid =
        spawn(QVN_DATASET_BIN, {recipe, out, "--workers", "1"}, dir + "/o", dir + "/e");
    // Kill once a few items are done (their lines in the run's journal),
    // well before the end.
    for (int spins = 0; spins < 20000; ++spins) {
        const std::string journal = readAll(out + "/.qvn-dataset/finished.jsonl");
        if (std::count(journal.begin(), journal.end(), '\n') >= 10) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // SIGKILL gives the program no chance to clean up, so the folder is left as a crash would
    // leave it.
    kill(pid, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // If the run had exited on its own before the kill, the resume below would test nothing.
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the run ended before it was killed";
    struct stat st;
    // With no manifest.json, the folder counts as unfinished.
    EXPECT_NE(stat((out + "/manifest.json").c_str(), &st), 0);

    // The folder is not empty, so without --resume the program refuses with status 1.
    EXPECT_EQ(dataset({recipe, out, "--workers", "2"}).status, 1)
        << "a non-empty folder needs --resume";
    Result r = dataset({recipe, out, "--resume", "--workers", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A kept count other than 0 shows that the journal's finished items were reused rather than
    // made again.
    EXPECT_EQ(r.out.find("\"kept\": 0,"), std::string::npos) << r.out;
    expectSameFolder(dir + "/whole", out);

    // A finished folder with one damaged sound: only that item is made again.
    const std::string wavPath = out + "/audio/123.wav";
    // Cuts item 123's WAV down to its first 100 bytes.
    writeAll(wavPath, readAll(wavPath).substr(0, 100));
    r = dataset({recipe, out, "--resume"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Of 300 items, only the damaged one is rendered; the other 299 are kept.
    EXPECT_NE(r.out.find("\"items\": 300, \"rendered\": 1, \"kept\": 299,"), std::string::npos)
        << r.out;
    expectSameFolder(dir + "/whole", out);
}

// A set grown by its size keeps its items, here past a power of ten, which
// widens every id ("7" becomes "07").
TEST(Dataset, ExtendedSetKeepsItsItems) {
    const std::string dir = scratch("extend");
    std::string recipe(kRecipe);
    // The first "24" is the size. Replacing it with another two characters makes sets of 8 and 12
    // items, and ids grow from one digit to two.
    writeAll(dir + "/small.json", std::string(recipe).replace(recipe.find("24"), 2, "08"));
    writeAll(dir + "/large.json", std::string(recipe).replace(recipe.find("24"), 2, "12"));
    ASSERT_EQ(dataset({dir + "/small.json", dir + "/grown"}).status, 0);
    ASSERT_EQ(dataset({dir + "/large.json", dir + "/fresh"}).status, 0);
    const Result r = dataset({dir + "/large.json", dir + "/grown", "--resume"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Growing from 8 to 12 items renders only the 4 new ones, and the 8 earlier ones, renamed to
    // wider ids, are kept.
    EXPECT_NE(r.out.find("\"items\": 12, \"rendered\": 4, \"kept\": 8,"), std::string::npos)
        << r.out;
    expectSameFolder(dir + "/fresh", dir + "/grown");
    // The resume from the larger recipe has already grown the folder to 12 items, so resuming it
    // with the 8-item recipe is refused.
    EXPECT_EQ(dataset({dir + "/small.json", dir + "/grown", "--resume"}).err,
              "qvn-dataset: " + dir + "/grown holds 12 items; a recipe may only grow it\n");
}

TEST(Dataset, SilentDrawsAreRedrawnAndCounted) {
    const std::string dir = scratch("silent");
    writeAll(dir + "/recipe.json",
             R"({"seed": 3, "size": 24, "note": {"pitch": 60, "seconds": 0.2, "tail": 0.05},
        "sample": {"level": {"stored": [0, 0.3]}}, "accept": {"min_rms_dbfs": -32, "max_attempts": 4}})");
    const Result r = dataset({dir + "/recipe.json", dir + "/set"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"ok\": true, \"items\": 24, \"rendered\": 24, \"kept\": 0, \"failed\": 7, "
              "\"redraws\": 49}\n");
    const std::string manifest = readAll(dir + "/set/manifest.json");
    // The attempts are the items plus the redraws: 24 + 49 = 73.
    EXPECT_NE(manifest.find("\"failed\": 7,\n  \"attempts\": 73,"), std::string::npos) << manifest;
}

// Compact labels are the full ones without their job; such a set verifies,
// resumes and merges as a full one does.
TEST(Dataset, CompactLabelsLeaveOutOnlyTheJob) {
    const std::string dir = scratch("compact");
    const std::string recipe = dir + "/recipe.json";
    writeAll(recipe, kRecipe);
    ASSERT_EQ(dataset({recipe, dir + "/full"}).status, 0);
    Result r = dataset({recipe, dir + "/compact", "--compact-labels"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> mergeArgs{"--merge", dir + "/merged"};
    // Compact labels must merge to the same folder as a single compact run does.
    for (const char* shard : {"0/2", "1/2"}) {
        const std::string folder = dir + "/shard" + shard[0];
        ASSERT_EQ(dataset({recipe, folder, "--shard", shard, "--compact-labels"}).status, 0);
        mergeArgs.push_back(folder);
    }
    r = dataset(mergeArgs);
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameFolder(dir + "/compact", dir + "/merged");

    const std::vector<std::string> full = lines(readAll(dir + "/full/labels.jsonl"));
    const std::vector<std::string> compact = lines(readAll(dir + "/compact/labels.jsonl"));
    ASSERT_EQ(full.size(), compact.size());
    for (size_t i = 0; i < full.size(); ++i) {
        // Cutting from the last `, "job": {` and adding back the closing brace must give exactly
        // the compact line.
        const size_t job = full[i].rfind(", \"job\": {");
        ASSERT_NE(job, std::string::npos);
        EXPECT_EQ(compact[i], full[i].substr(0, job) + "}");
    }
    EXPECT_NE(readAll(dir + "/compact/manifest.json").find("\"compact_labels\": true,"),
              std::string::npos);
    // Leaving out the job changes the labels only; the parameter array is identical.
    EXPECT_EQ(readAll(dir + "/compact/params.npy"), readAll(dir + "/full/params.npy"));
    EXPECT_EQ(dataset({"--verify", dir + "/compact"}).status, 0);
    // The resume renders nothing and keeps all 24, and the folder still equals the merged one.
    r = dataset({recipe, dir + "/compact", "--compact-labels", "--resume"});
    EXPECT_NE(r.out.find("\"rendered\": 0, \"kept\": 24,"), std::string::npos) << r.out;
    expectSameFolder(dir + "/compact", dir + "/merged");
}

// A set made by another release (2.0.0, before the math functions gave
// other last bits) is named as such in one line, rather than as a mismatch
// per item.
TEST(Dataset, VerifyNamesAnotherEngineVersion) {
    const std::string dir = scratch("version");
    writeAll(dir + "/recipe.json", kRecipe);
    ASSERT_EQ(dataset({dir + "/recipe.json", dir + "/set", "--shard", "0/4"}).status, 0);
    std::string manifest = readAll(dir + "/set/manifest.json");
    const std::string key = "\"engine_version\": \"";
    const size_t at = manifest.find(key);
    ASSERT_NE(at, std::string::npos) << manifest;
    const size_t end = manifest.find('"', at + key.size());
    const std::string version = manifest.substr(at + key.size(), end - at - key.size());
    // The check below needs the running engine's version to differ from 2.0.0.
    ASSERT_NE(version, "2.0.0");
    // Before the edit, verify passes, so the later failure comes from the version field alone.
    EXPECT_EQ(dataset({"--verify", dir + "/set"}).status, 0);
    writeAll(dir + "/set/manifest.json",
             manifest.replace(at + key.size(), version.size(), "2.0.0"));
    const Result r = dataset({"--verify", dir + "/set"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvn-dataset: " + dir + "/set was made by engine version 2.0.0; this is " +
                         "engine version " + version +
                         ": verify it with that version or make it again\n");
}

// --verify reads the manifest's audio entries alongside the labels, in
// order; an entry out of order or laid out otherwise is still found, and a
// missing or wrong one is named.
TEST(Dataset, VerifyFindsEachFileInTheManifest) {
    const std::string dir = scratch("listing");
    writeAll(dir + "/recipe.json", kRecipe);
    ASSERT_EQ(dataset({dir + "/recipe.json", dir + "/set"}).status, 0);
    const std::string manifest = readAll(dir + "/set/manifest.json");
    auto entry = [&](const std::string& id) {
        // Returns the whole manifest line for one item, indented four spaces and including its
        // newline, so it can be swapped, moved or removed.
        const size_t at = manifest.find("    \"audio/" + id + ".wav\": ");
        return manifest.substr(at, manifest.find('\n', at) + 1 - at);
    };
    const std::string e3 = entry("03"), e4 = entry("04");
    std::string swapped = manifest, otherLayout = manifest, wrong = manifest, missing = manifest;
    replaceAll(swapped, e3 + e4, e4 + e3);
    replaceAll(otherLayout, "\n    \"audio/", "\n  \"audio/");
    // Item 03 keeps its key but takes item 04's digest.
    replaceAll(wrong, e3, e3.substr(0, e3.find(": ") + 2) + e4.substr(e4.find(": ") + 2));
    replaceAll(missing, e3, "");
    const std::string named =
        "qvn-dataset: " + dir + "/set/audio/03.wav: not listed in the manifest with its hash\n";
    // Each case refers to one of the manifest strings above, and an empty err means verify must
    // pass with status 0.
    const struct {
        const char* name;
        const std::string& manifest;
        std::string err;
    } cases[] = {{"as written", manifest, ""},
                 {"two entries swapped", swapped, ""},
                 {"entries laid out otherwise", otherLayout, ""},
                 {"a wrong digest", wrong, named},
                 {"an entry missing", missing, named}};
    for (const auto& c : cases) {
        writeAll(dir + "/set/manifest.json", c.manifest);
        const Result r = dataset({"--verify", dir + "/set"});
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(Dataset, RefusesWithOneLine) {
    const std::string dir = scratch("refuse");
    writeAll(dir + "/recipe.json", kRecipe);
    // A cutoff range starting at 2 lies below the 20..20000 allowed, so the recipe is refused.
    writeAll(dir + "/bad.json",
             R"({"seed": 1, "size": 4, "sample": {"flt_cutoff": {"real": [2, 8000]}}})");
    // Folder a holds only shard 0 of 2; the merge case below lacks shard 1.
    ASSERT_EQ(dataset({dir + "/recipe.json", dir + "/a", "--shard", "0/2"}).status, 0);
    // Index 9 of kRecipe is the seed digit, so the seed becomes 8 and the recipe no longer matches
    // folder a's.
    writeAll(dir + "/other.json", std::string(kRecipe).replace(9, 1, "8"));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir + "/bad.json", dir + "/x"},
         dir + "/bad.json: sample.flt_cutoff.real[0]: must lie in 20..20000\n"},
        {{dir + "/none.json", dir + "/x"},
         "cannot read " + dir + "/none.json: No such file or directory\n"},
        {{dir + "/recipe.json", dir + "/a"},
         dir + "/a is not empty (--resume continues a run there)\n"},
        {{dir + "/other.json", dir + "/a", "--resume"},
         dir + "/a was made from another recipe (only \"size\" may change)\n"},
        {{"--merge", dir + "/m", dir + "/a"}, "shard 1/2 is missing\n"},
        {{"--verify", dir}, dir + " is not a finished data set (no manifest.json)\n"},
    };
    // Each refusal exits with status 1, prints one line on stderr with the program's prefix, and
    // writes nothing to stdout.
    for (const auto& c : cases) {
        const Result r = dataset(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, "qvn-dataset: " + c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
