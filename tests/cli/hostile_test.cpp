// Hostile job files run through the built program: each row of the table
// writes its input at run time and states the whole outcome (exit status,
// standard output, the one line on standard error, which files exist
// afterwards and how long they are). No input may crash the program, hang it
// or take memory it cannot get without saying so; every sample written must
// be finite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace fs = std::filesystem;

namespace {

using qvn_test::readAll;
using qvn_test::writeAll;

// A limit on address space cannot be combined with AddressSanitizer, which
// reserves terabytes of it at start-up; those rows are skipped in such builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A hang guard, not a speed target: the slowest row takes a few seconds.
constexpr unsigned kHangSeconds = 300;

constexpr int32_t kFramesPerBeat = 24000;  // 120 bpm at 48000 Hz
constexpr uid_t kNobody = 65534;

// A fresh directory per row; ctest runs rows as parallel processes.
struct Sandbox {
    std::string dir;
    Sandbox() {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("hostile_") + std::to_string(getpid()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir = testing::TempDir() + name;
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

struct Outcome {
    int status;       // exit status; -1 when the program did not exit
    int signal;       // the signal that ended it, or 0
    std::string out;  // standard output
    std::string err;  // standard error
};

struct RunLimits {
    rlim_t addressSpace = 0;  // bytes of address space, 0 for no limit
    rlim_t stack = 0;         // bytes of stack, 0 for no limit
    bool asNobody = false;    // drop root privileges before running
};

// Runs `render JOB` in a child with its output streams sent to files and an
// alarm that ends it should it hang. The limits are set in the child only.
Outcome render(const Sandbox& box, const std::string& job, const RunLimits& limits) {
    const std::string outPath = box.path("stdout.txt");
    const std::string errPath = box.path("stderr.txt");
    const std::string program = QVN_RENDER_BIN;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
        if (limits.addressSpace != 0) {
            const rlimit r{limits.addressSpace, limits.addressSpace};
            if (setrlimit(RLIMIT_AS, &r) != 0) _exit(125);
        }
        if (limits.stack != 0) {
            const rlimit r{limits.stack, limits.stack};
            if (setrlimit(RLIMIT_STACK, &r) != 0) _exit(125);
        }
        if (limits.asNobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
        alarm(kHangSeconds);
        execl(program.c_str(), program.c_str(), "render", job.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome o{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1,
              WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0, readAll(outPath), readAll(errPath)};
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return o;
}

// A file the row expects afterwards: absent (frames < 0) or a WAV file of
// that many frames, whose samples are all finite and below 1e20.
struct FileCheck {
    std::string path;
    int64_t frames;
};

constexpr int64_t kAbsent = -1;

void checkWav(const FileCheck& f) {
    std::error_code ec;
    if (f.frames < 0) {
        EXPECT_FALSE(fs::exists(f.path, ec)) << f.path << " should not exist";
        return;
    }
    const std::string bytes = readAll(f.path);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(44 + 8 * f.frames)) << f.path;
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0) << f.path;
    EXPECT_EQ(bytes.compare(36, 4, "data"), 0) << f.path;
    size_t bad = 0;
    for (size_t at = 44; at < bytes.size(); at += 4) {
        float v;
        std::memcpy(&v, &bytes[at], 4);
        if (!(std::fabs(v) < 1e20f)) ++bad;
    }
    EXPECT_EQ(bad, 0u) << f.path << " holds samples that are not finite";
}

// One row: the job file to render and everything expected of the run.
struct Scenario {
    std::string job;               // path handed to `render`
    int status;                    // expected exit status
    std::string out;               // expected standard output
    std::string err;               // expected standard error
    std::vector<FileCheck> files;  // files expected afterwards
    RunLimits limits;              // limits of the child process
    std::string skip;              // non-empty: why the row cannot run here
    // Files expected to hold exactly this text afterwards.
    std::vector<std::pair<std::string, std::string>> texts = {};
};

std::string okLine(int jobs) {
    return "{\"ok\": true, \"rendered\": " + std::to_string(jobs) + "}\n";
}

// A rendered job: status 0, the result line, nothing on standard error.
Scenario rendered(const std::string& job, std::vector<FileCheck> files, int jobs = 1) {
    return {job, 0, okLine(jobs), "", std::move(files), {}, ""};
}

// A failed run: status 1, no result line, `err` on standard error.
Scenario failed(const std::string& job, const std::string& err, std::vector<FileCheck> files = {}) {
    return {job, 1, "", err, std::move(files), {}, ""};
}

// A row that needs an address-space limit, in a build that cannot have one.
Scenario cannotLimitAddressSpace() {
    Scenario s{};
    s.skip = "no address-space limit under AddressSanitizer";
    return s;
}

// `count` copies of the JSON value `item`, comma-separated (a list's body).
std::string repeated(const std::string& item, int count) {
    std::string list = item;
    for (int i = 1; i < count; ++i) list += ", " + item;
    return list;
}

// `{"out": "OUT"` followed by `rest` and the closing brace.
std::string jobText(const std::string& out, const std::string& rest) {
    return "{\"out\": \"" + out + "\"" + rest + "}";
}

std::string writeJob(const Sandbox& box, const std::string& text) {
    const std::string path = box.path("job.json");
    writeAll(path, text);
    return path;
}

// Every parameter key, each given `value`: `"mode": V, "level": V, ...`.
std::string everyParameter(const std::string& value) {
    static const char* const kKeys[] = {
        "mode",        "level",       "pan",         "tune",          "poly",
        "glide",       "osc1_type",   "osc1_shape",  "osc1_width",    "osc1_bank",
        "osc1_detune", "osc1_spread", "osc1_unison", "osc1_fm_ratio", "osc1_fm_index",
        "osc1_level",  "sub_level",   "sub_oct",     "sub_shape",     "noise_level",
        "noise_tone",  "noise_decay", "click_level", "click_hz",      "noise_mode",
        "flt_type",    "flt_cutoff",  "flt_res",     "flt_drive",     "flt_key",
        "flt_env",     "hpf_hz",      "drive_amt",   "drive_mode",    "amp_atk",
        "amp_dec",     "amp_sus",     "amp_rel",     "vel_amt",       "fenv_atk",
        "fenv_dec",    "fenv_sus",    "fenv_rel",    "penv_amt",      "penv_dec",
        "penv_curve",  "lfo_rate",    "lfo_shape",   "lfo_pitch",     "lfo_cutoff",
        "lfo_amp",     "vel_cutoff",  "amp_curve",   "drive_mix",     "choke_ms",
        "glide_vel",   "flam_ms",     "penv_mid",    "body_dec"};
    static_assert(sizeof kKeys / sizeof kKeys[0] == 59);
    std::string s;
    for (const char* key : kKeys) {
        if (!s.empty()) s += ", ";
        s += std::string("\"") + key + "\": " + value;
    }
    return s;
}

// Every numeric field of a job set to `v`: settings (unless `keepLength`,
// which leaves rate and tempo at their defaults and renders one beat), the
// job's values, every note field and every lock field.
std::string everyNumber(const std::string& out, const std::string& v, bool raw, bool keepLength) {
    const std::string params = "{" + everyParameter(v) + "}";
    std::string rest = keepLength ? ", \"beats\": 1"
                                  : ", \"rate\": " + v + ", \"bpm\": " + v + ", \"beats\": " + v;
    rest += std::string(", \"raw_values\": ") + (raw ? "true" : "false");
    rest += ", \"values\": " + params;
    rest += ", \"notes\": [{\"start\": " + v + ", \"duration\": " + v + ", \"pitch\": " + v +
            ", \"vel\": " + v + ", \"slide\": " + v + ", \"values\": " + params +
            "}, {\"pitch\": 60, \"values\": " + params + "}]";
    rest += ", \"locks\": [{\"beat\": " + v + ", \"values\": " + params +
            "}, {\"beat\": 0.25, \"values\": " + params + "}]";
    return jobText(out, rest);
}

// Jobs of a batch: `{"jobs": [j0, j1, ...]}`.
std::string batch(const std::vector<std::string>& jobs) {
    std::string s = "{\"jobs\": [";
    for (size_t i = 0; i < jobs.size(); ++i) s += (i == 0 ? "" : ", ") + jobs[i];
    return s + "]}";
}

struct Row {
    std::string name;
    std::function<Scenario(const Sandbox&)> make;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::string kNumbers[] = {"1e999", "-1e999", "1e-320", "-0"};
const char* const kNumberNames[] = {"Inf", "MinusInf", "Denormal", "MinusZero"};

std::vector<Row> rows() {
    std::vector<Row> r;

    // The reader: nesting is limited to 512 levels, the root being level 1.
    r.push_back({"Nesting1000000Arrays", [](const Sandbox& b) {
                     const std::string job = writeJob(b, std::string(1000000, '['));
                     return failed(job, "invalid JSON in " + job + "\n");
                 }});
    r.push_back(
        {"Nesting1000000ObjectsInAJob", [](const Sandbox& b) {
             std::string text = "{\"out\": \"" + b.path("o.wav") + "\", \"values\": ";
             for (int i = 0; i < 1000000; ++i) text += "{\"a\": ";
             const std::string job = writeJob(b, text);
             return failed(job, "invalid JSON in " + job + "\n", {{b.path("o.wav"), kAbsent}});
         }});
    r.push_back({"Nesting512Levels", [](const Sandbox& b) {
                     // Level 1 is the batch object, 2 its jobs array, 3 the job.
                     const std::string x = std::string(509, '[') + std::string(509, ']');
                     const std::string job = writeJob(
                         b, batch({jobText(b.path("o.wav"), ", \"beats\": 0, \"x\": " + x)}));
                     return rendered(job, {{b.path("o.wav"), 1}});
                 }});
    r.push_back(
        {"Nesting513Levels", [](const Sandbox& b) {
             const std::string deeper = std::string(510, '[') + std::string(510, ']');
             const std::string job =
                 writeJob(b, batch({jobText(b.path("b.wav"), ", \"beats\": 0, \"x\": " + deeper)}));
             return failed(job, "invalid JSON in " + job + "\n", {{b.path("b.wav"), kAbsent}});
         }});

    // Size.
    r.push_back({"FiftyMegabyteJobFile", [](const Sandbox& b) {
                     const std::string job =
                         writeJob(b, jobText(b.path("o.wav"),
                                             ", \"beats\": 1, \"notes\": [{\"pitch\": 60}], "
                                             "\"comment\": \"" +
                                                 std::string(50u << 20, 'x') + "\""));
                     return rendered(job, {{b.path("o.wav"), kFramesPerBeat}});
                 }});
    r.push_back({"FiftyMegabytesOfWhitespaceBeforeTheJob", [](const Sandbox& b) {
                     const std::string job =
                         writeJob(b, std::string(50u << 20, ' ') +
                                         jobText(b.path("o.wav"), ", \"beats\": 1"));
                     return rendered(job, {{b.path("o.wav"), kFramesPerBeat}});
                 }});
    r.push_back({"TwoHundredThousandNotes", [](const Sandbox& b) {
                     // Spread over two beats, most frames start a note, so
                     // every chunk is one frame and all voices keep stealing.
                     std::string notes;
                     for (int i = 0; i < 200000; ++i) {
                         if (i > 0) notes += ", ";
                         notes +=
                             "{\"start\": " + std::to_string(i * 1e-5) +
                             ", \"duration\": 0.01, \"pitch\": " + std::to_string(24 + i % 96) +
                             ", \"vel\": " + std::to_string(1 + i % 127) + "}";
                     }
                     const std::string job = writeJob(
                         b, jobText(b.path("o.wav"), ", \"beats\": 2, \"notes\": [" + notes + "]"));
                     return rendered(job, {{b.path("o.wav"), 2 * kFramesPerBeat}});
                 }});

    // Every numeric field as an extreme value. With the length settings
    // also extreme the length is unusable and one frame is rendered; with
    // them left alone one beat is rendered through notes and locks whose
    // every field is extreme.
    for (int i = 0; i < 4; ++i) {
        for (bool raw : {false, true}) {
            const std::string v = kNumbers[i];
            const std::string suffix = std::string(kNumberNames[i]) + (raw ? "Raw" : "Real");
            r.push_back({"EveryNumber" + suffix, [v, raw](const Sandbox& b) {
                             const std::string job =
                                 writeJob(b, everyNumber(b.path("o.wav"), v, raw, false));
                             return rendered(job, {{b.path("o.wav"), 1}});
                         }});
            r.push_back({"EveryNoteAndValue" + suffix, [v, raw](const Sandbox& b) {
                             const std::string job =
                                 writeJob(b, everyNumber(b.path("o.wav"), v, raw, true));
                             return rendered(job, {{b.path("o.wav"), kFramesPerBeat}});
                         }});
        }
    }

    // Lengths. Past the int32 range a length is unusable and renders one
    // frame; between 536870907 frames and that range a WAV header cannot
    // describe the file and the job is refused before its file is touched.
    struct Length {
        const char* name;
        const char* settings;
        int64_t frames;  // 0: refused as too long
        int64_t refusedFrames;
    };
    static const Length kLengths[] = {
        {"HugeBeats", "\"beats\": 1e12", 1, 0},
        {"NegativeBeats", "\"beats\": -4", 1, 0},
        {"BeatsPastTheHeaderLimit", "\"beats\": 22370", 0, 536880000},
        {"RatePastTheHeaderLimit", "\"rate\": 2e8", 0, 800000000},
        {"HugeRate", "\"rate\": 1e10", 1, 0},
        {"NegativeRate", "\"rate\": -48000", 1, 0},
        {"RateTheEngineCannotUse", "\"rate\": 500", 2000, 0},
        {"HugeBpm", "\"bpm\": 1e300", 1, 0},
        {"NegativeBpmIsSixtySecondsPerBeat", "\"bpm\": -120, \"beats\": 0.01", 28800, 0},
        {"TinyBpmIsSixtySecondsPerBeat", "\"bpm\": 1e-300, \"beats\": 0.001", 2880, 0},
    };
    for (const Length& l : kLengths) {
        r.push_back({l.name, [l](const Sandbox& b) {
                         const std::string out = b.path("o.wav");
                         const std::string job =
                             writeJob(b, jobText(out, std::string(", ") + l.settings +
                                                          ", \"notes\": [{\"pitch\": 60}]"));
                         if (l.frames > 0) return rendered(job, {{out, l.frames}});
                         return failed(job,
                                       "job too long: " + out + " would hold " +
                                           std::to_string(l.refusedFrames) +
                                           " frames, more than the 536870907 a WAV file can "
                                           "describe\n",
                                       {{out, kAbsent}});
                     }});
    }

    // Pitches far outside the keyboard, in every oscillator type and in
    // both modes, with every layer of the voice turned up.
    r.push_back(
        {"ExtremePitches", [](const Sandbox& b) {
             std::vector<std::string> jobs;
             std::vector<FileCheck> files;
             for (int mode = 0; mode < 2; ++mode) {
                 for (int type = 0; type < 5; ++type) {
                     const std::string out =
                         b.path("p" + std::to_string(mode) + std::to_string(type) + ".wav");
                     jobs.push_back(jobText(
                         out, ", \"beats\": 0.5, \"values\": {\"mode\": " + std::to_string(mode) +
                                  ", \"osc1_type\": " + std::to_string(type) +
                                  ", \"sub_level\": 100, \"noise_level\": 100, "
                                  "\"click_level\": 100, \"flt_type\": " +
                                  std::to_string(type + 4) +
                                  ", \"flt_key\": 100, \"flt_res\": 100, \"drive_amt\": 6}, "
                                  "\"notes\": [{\"pitch\": 1e9}, {\"pitch\": -1e9}, "
                                  "{\"pitch\": 40000}, {\"pitch\": -40000}, "
                                  "{\"pitch\": 2147483647}, {\"pitch\": 60, \"slide\": 1}]"));
                     files.push_back({out, kFramesPerBeat / 2});
                 }
             }
             return rendered(writeJob(b, batch(jobs)), files, 10);
         }});

    // A lock setting every parameter to infinity while notes sound.
    r.push_back({"LockSettingEveryParameterToInfinity", [](const Sandbox& b) {
                     std::vector<std::string> jobs;
                     std::vector<FileCheck> files;
                     for (const char* v : {"1e999", "-1e999"}) {
                         for (const char* raw : {"false", "true"}) {
                             const std::string out = b.path(std::string("l") + v + raw + ".wav");
                             jobs.push_back(jobText(
                                 out, std::string(", \"beats\": 0.5, \"raw_values\": ") + raw +
                                          ", \"notes\": [{\"pitch\": 48, \"duration\": 0.4}, "
                                          "{\"pitch\": 60, \"start\": 0.2}], \"locks\": "
                                          "[{\"beat\": 0.1, \"values\": {" +
                                          everyParameter(v) + "}}]"));
                             files.push_back({out, kFramesPerBeat / 2});
                         }
                     }
                     return rendered(writeJob(b, batch(jobs)), files, 4);
                 }});

    // Output paths. A file that cannot be opened or written fails the job
    // without a message.
    r.push_back({"OutIsADirectory", [](const Sandbox& b) {
                     fs::create_directory(b.path("dir.wav"));
                     const std::string job =
                         writeJob(b, jobText(b.path("dir.wav"), ", \"beats\": 0"));
                     Scenario s = failed(job, "");
                     return s;
                 }});
    r.push_back({"OutInAMissingDirectory", [](const Sandbox& b) {
                     const std::string out = b.path("missing/o.wav");
                     return failed(writeJob(b, jobText(out, ", \"beats\": 0")), "",
                                   {{out, kAbsent}, {b.path("missing"), kAbsent}});
                 }});
    r.push_back({"OutIsDevFull", [](const Sandbox& b) {
                     Scenario s = failed(writeJob(b, jobText("/dev/full", ", \"beats\": 1")), "");
                     if (!fs::exists("/dev/full")) s.skip = "no /dev/full here";
                     return s;
                 }});
    // Outputs that would destroy the job file or name another path are
    // refused before anything is written, and the batch stops there.
    r.push_back({"OutIsTheJobFileItself", [](const Sandbox& b) {
                     const std::string job = b.path("job.json");
                     const std::string text =
                         batch({jobText(job, ", \"beats\": 1, \"notes\": [{}]"),
                                jobText(b.path("second.wav"), ", \"beats\": 0")});
                     writeAll(job, text);
                     Scenario s = failed(job, "refusing to overwrite the job file " + job + "\n",
                                         {{b.path("second.wav"), kAbsent}});
                     s.texts = {{job, text}};
                     return s;
                 }});
    r.push_back({"OutIsTheJobFileByAnotherName", [](const Sandbox& b) {
                     // A link and a spelling with "./": the same device and inode.
                     const std::string job = b.path("job.json");
                     symlink(job.c_str(), b.path("link.wav").c_str());
                     const std::string first = b.dir + "/./job.json";
                     const std::string text = batch({jobText(b.path("a.wav"), ", \"beats\": 0"),
                                                     jobText(b.path("link.wav"), ", \"beats\": 0"),
                                                     jobText(first, ", \"beats\": 0")});
                     writeAll(job, text);
                     Scenario s = failed(
                         job, "refusing to overwrite the job file " + b.path("link.wav") + "\n",
                         {{b.path("a.wav"), 1}});
                     s.texts = {{job, text}};
                     return s;
                 }});
    r.push_back({"OutHoldsANulByte", [](const Sandbox& b) {
                     // A raw NUL byte in the file's string (the reader keeps
                     // it); the system would stop reading the path there.
                     const std::string out = b.path("o.wav");
                     const std::string job =
                         writeJob(b, jobText(out + std::string(1, '\0') + ".txt", ""));
                     return failed(job, "refusing an output path with a NUL byte: " + out + "\n",
                                   {{out, kAbsent}});
                 }});

    // The job file itself.
    r.push_back({"JobFileIsADirectory", [](const Sandbox& b) {
                     const std::string job = b.path("jobs.d");
                     fs::create_directory(job);
                     return failed(job, "cannot read " + job + "\n");
                 }});
    r.push_back(
        {"JobFileIsUnreadable", [](const Sandbox& b) {
             // Root reads any file: the program then runs as nobody.
             const std::string job = writeJob(b, jobText(b.path("o.wav"), ""));
             chmod(job.c_str(), 0);
             Scenario s = failed(job, "cannot read " + job + "\n", {{b.path("o.wav"), kAbsent}});
             s.limits.asNobody = geteuid() == 0;
             return s;
         }});
    r.push_back({"TinyStack", [](const Sandbox& b) {
                     // Far less than the 64 KiB a read buffer on the stack took.
                     const std::string out = b.path("o.wav");
                     const std::string job =
                         writeJob(b, jobText(out,
                                             ", \"beats\": 1, \"notes\": [{\"pitch\": 48}, "
                                             "{\"pitch\": 60, \"start\": 0.5}]"));
                     Scenario s = rendered(job, {{out, kFramesPerBeat}});
                     s.limits.stack = rlim_t{32} << 10;
                     return s;
                 }});
    r.push_back({"JobFileIsEmpty", [](const Sandbox& b) {
                     const std::string job = writeJob(b, "");
                     return failed(job, "invalid JSON in " + job + "\n");
                 }});
    r.push_back({"JobFileIsMissing", [](const Sandbox& b) {
                     const std::string job = b.path("none.json");
                     return failed(job, "cannot read " + job + "\n");
                 }});

    // Batches.
    r.push_back({"BatchOfTenThousandTinyJobs", [](const Sandbox& b) {
                     std::vector<std::string> jobs;
                     std::vector<FileCheck> files;
                     for (int i = 0; i < 10000; ++i) {
                         const std::string out = b.path("j" + std::to_string(i) + ".wav");
                         jobs.push_back(jobText(out, ", \"beats\": 0"));
                         if (i % 997 == 0 || i == 9999) files.push_back({out, 1});
                     }
                     return rendered(writeJob(b, batch(jobs)), files, 10000);
                 }});
    r.push_back({"BatchOfTenThousandStopsAtItsFailingJob", [](const Sandbox& b) {
                     std::vector<std::string> jobs;
                     for (int i = 0; i < 10000; ++i) {
                         jobs.push_back(i == 5000
                                            ? "{\"beats\": 0}"
                                            : jobText(b.path("j" + std::to_string(i) + ".wav"),
                                                      ", \"beats\": 0"));
                     }
                     return failed(writeJob(b, batch(jobs)), "job missing 'out'\n",
                                   {{b.path("j0.wav"), 1},
                                    {b.path("j4999.wav"), 1},
                                    {b.path("j5001.wav"), kAbsent},
                                    {b.path("j9999.wav"), kAbsent}});
                 }});

    // Memory. The parsed tree takes about 20 times the size of the file, and
    // a note with values takes about 550 bytes in the tree and 300 more in
    // the schedule; what does not fit fails with a message. The 50 MB file
    // of numbers would need some 3 GB. 400,000 notes with values parse
    // within about 240 MB and render within about 460 MB; without values
    // they render within about 280 MB. The limit leaves room on every side.
    static constexpr rlim_t kJobMemoryLimit = rlim_t{340} << 20;
    r.push_back({"FileTooBigForTheMemoryThereIs", [](const Sandbox& b) {
                     if (kAddressSanitizer) return cannotLimitAddressSpace();
                     std::string text = "{\"out\": \"" + b.path("o.wav") + "\", \"x\": [0";
                     text.reserve(50u << 20);
                     while (text.size() < (50u << 20)) text += ",0";
                     const std::string job = writeJob(b, text + "]}");
                     Scenario s = failed(job, "out of memory reading " + job + "\n",
                                         {{b.path("o.wav"), kAbsent}});
                     s.limits.addressSpace = rlim_t{256} << 20;
                     return s;
                 }});
    r.push_back(
        {"JobTooBigForTheMemoryThereIs", [](const Sandbox& b) {
             if (kAddressSanitizer) return cannotLimitAddressSpace();
             const std::string notes = repeated("{\"values\": {\"1\": 0}}", 400000);
             const std::string out = b.path("o.wav");
             const std::string job =
                 writeJob(b, jobText(out, ", \"beats\": 0, \"notes\": [" + notes + "]"));
             Scenario s = failed(job, "out of memory rendering " + out + "\n", {{out, kAbsent}});
             s.limits.addressSpace = kJobMemoryLimit;
             return s;
         }});
    // The same number of notes without values fits in that memory: a plain
    // note costs two small events, not a parameter array.
    r.push_back({"PlainNotesTakeNoParameterArrays", [](const Sandbox& b) {
                     if (kAddressSanitizer) return cannotLimitAddressSpace();
                     const std::string notes = repeated("{\"pitch\": 60, \"vel\": 100}", 400000);
                     const std::string out = b.path("o.wav");
                     const std::string job =
                         writeJob(b, jobText(out, ", \"beats\": 0, \"notes\": [" + notes + "]"));
                     Scenario s = rendered(job, {{out, 1}});
                     s.limits.addressSpace = kJobMemoryLimit;
                     return s;
                 }});
    return r;
}

class Hostile : public testing::TestWithParam<Row> {};

TEST_P(Hostile, Outcome) {
    Sandbox box;
    const Scenario s = GetParam().make(box);
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    const Outcome o = render(box, s.job, s.limits);
    if (s.limits.asNobody && o.status == 127)
        GTEST_SKIP() << "the program cannot run as nobody here";
    ASSERT_EQ(o.signal, 0) << "ended by signal " << o.signal << "\n" << o.err.substr(0, 4000);
    EXPECT_EQ(o.status, s.status);
    EXPECT_EQ(o.out, s.out);
    EXPECT_EQ(o.err, s.err);
    for (const FileCheck& f : s.files) checkWav(f);
    for (const auto& [path, text] : s.texts) EXPECT_EQ(readAll(path), text) << path;
    // Whatever the outcome, no temporary file is left behind.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(box.dir, ec))
        EXPECT_EQ(e.path().filename().string().find(".qvn-tmp-"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Job, Hostile, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
