// The C API: the golden corpus rendered in memory, threads sharing one
// document, and every failure's status and message.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/golden.h"
#include "job/wav_writer.h"
#include "output/sha256.h"
#include "qvn/qvn.h"

namespace {

namespace fs = std::filesystem;
using qvn_test::goldenDir;

// Frees the wrapped document when the scope ends, including after a failed ASSERT returns early.
struct DocHandle {
    qvn_doc* doc;
    explicit DocHandle(qvn_doc* d) : doc(d) {}
    ~DocHandle() { qvn_doc_free(doc); }
};

// Creates a renderer on construction and frees it at scope end. Each thread in the threading test
// makes its own.
struct Renderer {
    qvn_renderer* r = qvn_renderer_new();
    ~Renderer() { qvn_renderer_free(r); }
};

// A job rendered in memory: both channels.
struct Audio {
    // Stays -1 when qvn_doc_job_info fails, because the render is then never attempted.
    int status = -1;
    std::vector<float> left, right;
};

// Sizes both buffers to the job's frame count from qvn_doc_job_info, then renders into them.
// Passing info.frames as the capacity avoids the buffer-too-small path, and written must report
// every frame filled.
Audio renderInMemory(qvn_renderer* r, const qvn_doc* doc, int32_t index) {
    Audio a;
    qvn_job_info info{};
    if (qvn_doc_job_info(doc, index, &info, nullptr, 0) != QVN_OK) return a;
    a.left.resize(size_t(info.frames));
    a.right.resize(size_t(info.frames));
    int32_t written = 0;
    a.status =
        qvn_render(r, doc, index, a.left.data(), a.right.data(), info.frames, &written, nullptr, 0);
    EXPECT_EQ(written, info.frames);
    return a;
}

// The bytes qvn-render writes: the header, then left and right interleaved.
std::string wavBytes(const Audio& a, double rate) {
    // The header needs the frame count and rate. The samples follow as raw 4-byte floats in host
    // byte order, left then right for each frame.
    const auto header = qvn_job::wavHeader(int32_t(a.left.size()), rate);
    std::string bytes(header.begin(), header.end());
    for (size_t i = 0; i < a.left.size(); ++i) {
        bytes.append(reinterpret_cast<const char*>(&a.left[i]), 4);
        bytes.append(reinterpret_cast<const char*>(&a.right[i]), 4);
    }
    return bytes;
}

TEST(CApi, GoldenCorpusInMemoryGivesTheGoldenHashes) {
    // Expected hashes keyed by each job's out name. at() throws if a rendered out has no entry in
    // the manifest.
    const auto manifest = qvn_test::goldenHashes();
    ASSERT_FALSE(manifest.empty());
    Renderer r;
    size_t checked = 0;
    for (const auto& entry : fs::directory_iterator(goldenDir())) {
        // Only .json files in the golden folder are loaded as documents.
        if (entry.path().extension() != ".json") continue;
        char err[256];
        // nullptr for the status pointer, so only the message in err reports a failure.
        DocHandle d(qvn_doc_load(entry.path().c_str(), nullptr, err, sizeof err));
        ASSERT_NE(d.doc, nullptr) << err;
        for (int32_t i = 0; i < qvn_doc_job_count(d.doc); ++i) {
            qvn_job_info info{};
            ASSERT_EQ(qvn_doc_job_info(d.doc, i, &info, err, sizeof err), QVN_OK) << err;
            const Audio a = renderInMemory(r.r, d.doc, i);
            ASSERT_EQ(a.status, QVN_OK) << info.out;
            const std::string bytes = wavBytes(a, info.rate);
            EXPECT_EQ(qvn_job::sha256Hex(bytes.data(), bytes.size()), manifest.at(info.out))
                << info.out << " in " << entry.path().filename();
            ++checked;
        }
    }
    // The number of jobs checked must equal the manifest's size, so a golden document or job
    // missing from the folder fails here.
    EXPECT_EQ(checked, manifest.size());
}

TEST(CApi, ThreadsSharingOneDocumentMatchSerialRenders) {
    char err[256];
    const std::string path = (goldenDir() / "oscillators.json").string();
    DocHandle d(qvn_doc_load(path.c_str(), nullptr, err, sizeof err));
    ASSERT_NE(d.doc, nullptr) << err;
    const int32_t jobs = qvn_doc_job_count(d.doc);
    // At least eight jobs, so each of the eight threads below gets at least one.
    ASSERT_GE(jobs, 8);

    // Both vectors are sized before the threads start and never reallocate. Each thread writes
    // only its own indices, so no element is touched by two threads.
    std::vector<Audio> serial(static_cast<size_t>(jobs)), parallel(static_cast<size_t>(jobs));
    {
        Renderer r;
        for (int32_t i = 0; i < jobs; ++i) serial[size_t(i)] = renderInMemory(r.r, d.doc, i);
    }
    // Eight threads, each with its own renderer, take every eighth job from
    // different starting points so neighbouring jobs run at the same time.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value. The document and parallel are captured by reference, so all
        // threads share the one document, passed to the render as const.
        threads.emplace_back([&, t] {
            Renderer r;
            for (int32_t i = t; i < jobs; i += 8)
                parallel[size_t(i)] = renderInMemory(r.r, d.doc, i);
        });
    }
    // Every thread is joined before the comparison reads parallel.
    for (std::thread& t : threads) t.join();
    for (int32_t i = 0; i < jobs; ++i) {
        EXPECT_EQ(parallel[size_t(i)].status, QVN_OK);
        EXPECT_TRUE(parallel[size_t(i)].left == serial[size_t(i)].left &&
                    parallel[size_t(i)].right == serial[size_t(i)].right)
            << "job " << i;
    }
}

// A file render and a stream of the same job give the bytes qvn-render does.
TEST(CApi, FileAndStreamMatchInMemory) {
    // A one-job document at 44100 Hz with a single note. The same rate is passed to wavBytes at
    // the end.
    const std::string text = R"({"rate": 44100, "jobs": [{"out": "a.wav", "beats": 1,
        "notes": [{"pitch": 48}]}]})";
    char err[256];
    DocHandle d(qvn_doc_parse(text.data(), text.size(), err, sizeof err));
    ASSERT_NE(d.doc, nullptr) << err;
    Renderer r;
    const Audio a = renderInMemory(r.r, d.doc, 0);
    ASSERT_EQ(a.status, QVN_OK);

    Audio streamed;
    // Appends each streamed block to the Audio passed as user. Returning 0 lets the stream go on,
    // and a non-zero return stops it, as the error test's sink shows.
    auto sink = [](void* user, const float* l, const float* rr, int32_t n) {
        auto* s = static_cast<Audio*>(user);
        s->left.insert(s->left.end(), l, l + n);
        s->right.insert(s->right.end(), rr, rr + n);
        return 0;
    };
    ASSERT_EQ(qvn_render_stream(r.r, d.doc, 0, sink, &streamed, err, sizeof err), QVN_OK) << err;
    EXPECT_TRUE(streamed.left == a.left && streamed.right == a.right);

    // The process id in the name keeps test runs going on at the same time from writing the same
    // file.
    const fs::path out =
        fs::temp_directory_path() / ("qvn-capi-" + std::to_string(getpid()) + ".wav");
    ASSERT_EQ(qvn_render_file(r.r, d.doc, 0, out.c_str(), err, sizeof err), QVN_OK) << err;
    std::ifstream in(out, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is removed right after reading, before the comparison, so a failed comparison
    // leaves nothing behind.
    fs::remove(out);
    EXPECT_EQ(file, wavBytes(a, 44100.0));
}

TEST(CApi, IdentityAndParameters) {
    EXPECT_EQ(qvn_abi_version(), uint32_t(QVN_ABI_VERSION));
    EXPECT_STREQ(qvn_version_json(),
                 R"({"uid": "quilvane.engine", "version": 1, "values": 59, "state_bytes": 33696})");
    EXPECT_EQ(std::string(qvn_values_json()).substr(0, 2), "{\n");
    // Names and decimal strings both resolve to ids. "59" is past the last id, in line with
    // "values": 59 in the version text, and unknown or null names give -1.
    EXPECT_EQ(qvn_param_id("mode"), 0);
    EXPECT_EQ(qvn_param_id("flt_cutoff"), 26);
    EXPECT_EQ(qvn_param_id("26"), 26);
    EXPECT_EQ(qvn_param_id("4294967322"), 26);  // decimal ids are taken modulo 2^32
    EXPECT_EQ(qvn_param_id("59"), -1);
    EXPECT_EQ(qvn_param_id("nope"), -1);
    EXPECT_EQ(qvn_param_id(nullptr), -1);
    const int32_t cutoff = qvn_param_id("flt_cutoff");
    // For flt_cutoff, converting stored 0.5 to its real value and back gives 0.5 exactly.
    EXPECT_EQ(qvn_param_to_stored(cutoff, qvn_param_to_real(cutoff, 0.5f)), 0.5f);
    // An id out of range gives NaN instead of a value.
    EXPECT_TRUE(std::isnan(qvn_param_to_real(59, 0.5f)));
    EXPECT_EQ(std::string(qvn_parameters_json()).substr(0, 2), "{\n");
}

// The mask needs no output and no render: a job too long for a WAV file
// has one too. Under the defaults the FM controls are inactive, the
// oscillator's level active.
TEST(CApi, ActiveMaskOfAJob) {
    const std::string text = R"({"beats": 30000, "notes": [{"pitch": 60}]})";
    char err[256];
    DocHandle d(qvn_doc_parse(text.data(), text.size(), err, sizeof err));
    uint8_t mask[QVN_PARAM_COUNT];
    // Filled with 7 first, so the last check proves qvn_doc_active wrote every entry as 0 or 1.
    std::fill(std::begin(mask), std::end(mask), 7);
    ASSERT_EQ(qvn_doc_active(d.doc, 0, mask, err, sizeof err), QVN_OK) << err;
    EXPECT_EQ(mask[qvn_param_id("osc1_fm_index")], 0);
    EXPECT_EQ(mask[qvn_param_id("osc1_level")], 1);
    EXPECT_TRUE(std::all_of(std::begin(mask), std::end(mask), [](uint8_t m) { return m <= 1; }));
}

// A test program in the build folder finds the source tree's presets (an
// installed prefix is checked by scripts/check_install.sh).
TEST(CApi, PresetsDirFromTheBuildFolder) {
    const char* dir = qvn_presets_dir();
    ASSERT_NE(dir, nullptr);
    // canonical resolves links and dot segments, so the two paths are compared by the folder they
    // name.
    EXPECT_EQ(fs::canonical(dir), fs::canonical(fs::path(QVN_SOURCE_DIR) / "presets"));
    EXPECT_EQ(qvn_presets_dir(), dir);  // computed once, owned by the library
}

// Every failure: its status, and its message where the program has one.
TEST(CApi, ErrorStatusesAndMessages) {
    const std::string tooLong = R"({"out": "long.wav", "beats": 30000})";
    const std::string noOut = R"({"beats": 0.01})";
    const std::string unwritable = R"({"out": "/nonexistent-dir/x.wav", "beats": 0.01})";
    const std::string batch = R"({"jobs": [{"out": "a.wav", "beats": 0.01}]})";
    char err[512];
    // Parses into a new document, leaving any parse message in err.
    auto parsed = [&](const std::string& text) {
        return qvn_doc_parse(text.data(), text.size(), err, sizeof err);
    };
    Renderer r;
    // Eight frames, fewer than the jobs here need. Left and right share this one buffer.
    float buffer[8];
    int32_t written = -1;

    const struct {
        const char* what;
        std::string text;
        int status;
        std::string message;
        // Each case parses its own text into a new document, runs call on it, and then checks the
        // returned status and the text in err.
        std::function<int(qvn_doc*)> call;
    } cases[] = {
        {"index past the end", batch, QVN_E_JOB_INDEX,
         "job index 1 out of range (the document has 1 jobs)",
         [&](qvn_doc* d) { return qvn_render_file(r.r, d, 1, nullptr, err, sizeof err); }},
        {"negative index", batch, QVN_E_JOB_INDEX,
         "job index -1 out of range (the document has 1 jobs)",
         [&](qvn_doc* d) { return qvn_doc_job_info(d, -1, nullptr, err, sizeof err); }},
        {"file render without out", noOut, QVN_E_NO_OUT, "job missing 'out'",
         [&](qvn_doc* d) { return qvn_render_file(r.r, d, 0, nullptr, err, sizeof err); }},
        {"too long for a file", tooLong, QVN_E_TOO_LONG,
         "job too long: long.wav would hold 720000000 frames, more than the 536870907 a WAV "
         "file can describe",
         [&](qvn_doc* d) { return qvn_render_file(r.r, d, 0, nullptr, err, sizeof err); }},
        {"too long in memory", tooLong, QVN_E_TOO_LONG,
         "job too long: long.wav would hold 720000000 frames, more than the 536870907 a WAV "
         "file can describe",
         [&](qvn_doc* d) {
             return qvn_render(r.r, d, 0, buffer, buffer, 8, &written, err, sizeof err);
         }},
        {"buffer too small", noOut, QVN_E_BUFFER,
         "buffer too small: the job renders 240 frames, the buffers hold 8",
         [&](qvn_doc* d) {
             return qvn_render(r.r, d, 0, buffer, buffer, 8, &written, err, sizeof err);
         }},
        {"unwritable output", unwritable, QVN_E_WRITE, "cannot write /nonexistent-dir/x.wav",
         [&](qvn_doc* d) { return qvn_render_file(r.r, d, 0, nullptr, err, sizeof err); }},
        {"sink stops", noOut, QVN_E_STOPPED, "stopped by the sink",
         [&](qvn_doc* d) {
             return qvn_render_stream(
                 r.r, d, 0, [](void*, const float*, const float*, int32_t) { return 1; }, nullptr,
                 err, sizeof err);
         }},
        {"no renderer", noOut, QVN_E_ARGUMENT, "no renderer",
         [&](qvn_doc* d) { return qvn_render_file(nullptr, d, 0, "x.wav", err, sizeof err); }},
        {"active mask without a buffer", noOut, QVN_E_ARGUMENT, "no mask buffer",
         [&](qvn_doc* d) { return qvn_doc_active(d, 0, nullptr, err, sizeof err); }},
        {"active mask past the end", batch, QVN_E_JOB_INDEX,
         "job index 1 out of range (the document has 1 jobs)",
         [&](qvn_doc* d) {
             uint8_t mask[QVN_PARAM_COUNT];
             return qvn_doc_active(d, 1, mask, err, sizeof err);
         }},
    };
    for (const auto& c : cases) {
        DocHandle d(parsed(c.text));
        ASSERT_NE(d.doc, nullptr) << c.what << ": " << err;
        // err is compared right after each call, so every failing call must write its own message,
        // whatever earlier cases left there.
        EXPECT_EQ(c.call(d.doc), c.status) << c.what;
        EXPECT_EQ(std::string(err), c.message) << c.what;
    }
    // The frames needed come back through `written`, and nothing is written.
    std::fill(std::begin(buffer), std::end(buffer), 7.0f);
    DocHandle d(parsed(noOut));
    // nullptr and 0 for the message buffer, so the status and written are the only reports here.
    EXPECT_EQ(qvn_render(r.r, d.doc, 0, buffer, buffer, 8, &written, nullptr, 0), QVN_E_BUFFER);
    EXPECT_EQ(written, 240);
    EXPECT_TRUE(
        std::all_of(std::begin(buffer), std::end(buffer), [](float v) { return v == 7.0f; }));

    // Documents that do not parse, from text and from files.
    int status = -1;
    // Texts that are empty, cut short, not an object, or missing a value. Both parse entry points
    // reject all of them with "invalid JSON".
    for (const std::string bad : {"", "{", "[1]", "\"out\"", "{\"a\": }"}) {
        EXPECT_EQ(parsed(bad), nullptr) << bad;
        EXPECT_STREQ(err, "invalid JSON") << bad;
        // doc starts as a non-null pointer to a local, so the check below proves
        // qvn_doc_parse_text sets it to nullptr on failure.
        qvn_doc* doc = reinterpret_cast<qvn_doc*>(&status);
        EXPECT_EQ(qvn_doc_parse_text(bad.data(), bad.size(), &doc, err, sizeof err),
                  QVN_E_INVALID_JSON);
        EXPECT_EQ(doc, nullptr);
    }
    qvn_doc* doc = nullptr;
    // A null text, or a null pointer for the result, is an argument error.
    EXPECT_EQ(qvn_doc_parse_text(nullptr, 1, &doc, err, sizeof err), QVN_E_ARGUMENT);
    EXPECT_EQ(qvn_doc_parse_text(noOut.data(), noOut.size(), nullptr, err, sizeof err),
              QVN_E_ARGUMENT);
    ASSERT_EQ(qvn_doc_parse_text(noOut.data(), noOut.size(), &doc, err, sizeof err), QVN_OK);
    // A successful parse leaves an empty message in err.
    EXPECT_STREQ(err, "");
    EXPECT_EQ(qvn_doc_job_count(doc), 1);
    qvn_doc_free(doc);
    EXPECT_EQ(qvn_doc_load("/nonexistent-dir/job.json", &status, err, sizeof err), nullptr);
    EXPECT_EQ(status, QVN_E_READ);
    EXPECT_STREQ(err, "cannot read /nonexistent-dir/job.json");
    // A path that names a directory is also a read error.
    EXPECT_EQ(qvn_doc_load(goldenDir().c_str(), &status, err, sizeof err), nullptr);
    EXPECT_EQ(status, QVN_E_READ);

    // A message is cut to the buffer, always terminated.
    char small[5];
    DocHandle d2(parsed(noOut));
    // A five-byte buffer holds the first four characters of "job missing 'out'" plus the
    // terminator.
    EXPECT_EQ(qvn_render_file(r.r, d2.doc, 0, nullptr, small, sizeof small), QVN_E_NO_OUT);
    EXPECT_STREQ(small, "job ");
}

}  // namespace
