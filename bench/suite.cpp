// qvn-bench: renders a suite of job files and reports, per job, the audio
// length, the CPU time of the render, the realtime factor (audio seconds per
// CPU second), the peak memory of the process and a hash of the samples.
//
//   qvn-bench [--runs N] [--compare OTHER_QVN_BENCH] [--startup] [JOB.json | DIR]...
//
// Without job arguments it runs the suite in bench/jobs. Each run of a job
// happens in a fresh child process (this program started again with
// --child), so peak memory is that of one job alone and no run warms the
// next. The CPU time is the median over the runs (the fastest run is shown
// too) and covers the render loop only (events, voices, master section), not
// reading the job file. The hash (FNV-1a style, one 64-bit step per frame)
// must not change when the engine is made faster: equal hashes mean identical
// output bytes.
// --compare runs another build of this program (an older revision, say; see
// bench/build_revision.sh) on the same jobs, alternating run by run, and
// shows both realtime factors, the speed-up and whether the outputs match.
// --startup also times `qvn-render --version` and a one-note render of the
// built program. The figures are for reading; nothing here passes or fails.
#include <dirent.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "job/frame_sink.h"
#include "job/job_file.h"
#include "job/render_job.h"

extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: qvn-bench [--runs N] [--compare OTHER_QVN_BENCH] [--startup] [JOB.json | DIR]...";

// Hashes the frames instead of writing them. Each frame is taken as the 64-bit
// word its eight WAV bytes form (left sample in the low half) and folded in
// with one multiply, so the hash costs next to nothing beside the render.
class HashSink final : public qvn_job::FrameSink {
  public:
    uint64_t hash = 0xcbf29ce484222325u;

    bool write(const float* left, const float* right, int32_t frames) override {
        for (int32_t i = 0; i < frames; ++i) {
            uint32_t l, r;
            std::memcpy(&l, &left[i], sizeof l);
            std::memcpy(&r, &right[i], sizeof r);
            hash = (hash ^ (uint64_t(r) << 32 | l)) * 0x100000001b3u;
        }
        return true;
    }
};

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Child side of one run: renders the job and writes one line to `fd`:
// "<cpu seconds> <frames> <rate> <hash>". Exit status 0 on success.
int runChild(const char* path, int fd) {
    // The first job of the file, with the settings it inherits.
    qvn_job::JobFile file;
    std::string message;
    qvn_job::PreparedJob prepared;
    if (qvn_job::loadJobFile(path, file, message) != qvn_job::Status::Ok || file.jobs.empty() ||
        qvn_job::prepareJob(*file.jobs.front(), file.inherited, nullptr, false, prepared,
                            message) != qvn_job::Status::Ok) {
        return 1;
    }
    auto engine = std::make_unique<qvn_engine::EngineState>();
    HashSink sink;
    const qvn_job::JobSettings& settings = prepared.settings;

    const double start = cpuSeconds();
    qvn_job::renderPrepared(prepared, *engine, sink, settings.totalFrames);
    const double cpu = cpuSeconds() - start;

    char line[128];
    const int length = std::snprintf(line, sizeof line, "%.9f %" PRId32 " %.17g %016" PRIx64 "\n",
                                     cpu, settings.totalFrames, settings.rate, sink.hash);
    return write(fd, line, size_t(length)) == length ? 0 : 1;
}

struct RunResult {
    bool ok = false;
    double cpu = 0.0;       // seconds of CPU in the render loop
    double audio = 0.0;     // seconds of audio rendered
    double peakMiB = 0.0;   // peak resident memory of the child
    double childCpu = 0.0;  // CPU of the whole child process
    std::string hash;       // output hash
};

// Starts `args` as a child process with its standard output on a pipe;
// returns what it printed and its resource usage. posix_spawn does not copy
// this process's memory, so the usage is the child program's own.
bool runProcess(std::vector<std::string> args, std::string& output, rusage& usage, int& status) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        output.append(buffer, size_t(got));
    }
    close(fds[0]);
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }
double peakMiB(const rusage& u) { return double(u.ru_maxrss) / 1024.0; }  // ru_maxrss is in KiB

RunResult runOnce(const std::string& self, const std::string& path) {
    RunResult r;
    std::string output;
    rusage usage{};
    int status = 0;
    if (!runProcess({self, "--child", path}, output, usage, status)) return r;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    double frames = 0.0;
    double rate = 0.0;
    char hash[32] = {};
    if (std::sscanf(output.c_str(), "%lf %lf %lf %31s", &r.cpu, &frames, &rate, hash) != 4) {
        return r;
    }
    r.audio = frames / rate;
    r.peakMiB = peakMiB(usage);
    r.childCpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    r.hash = hash;
    r.ok = true;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(".json");
    if (dot != std::string::npos && dot + 5 == name.size()) name.resize(dot);
    return name;
}

// The .json files of a directory in name order, or the path itself.
void addJobs(const std::string& path, std::vector<std::string>& jobs) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        jobs.push_back(path);
        return;
    }
    std::vector<std::string> found;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
                found.push_back(path + "/" + name);
            }
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    jobs.insert(jobs.end(), found.begin(), found.end());
}

// CPU and peak memory of the built program for --version and a tiny render.
void reportStartup(int runs) {
    char dirTemplate[] = "/tmp/qvn-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) return;
    const std::string job = std::string(dir) + "/tiny.json";
    const std::string wav = std::string(dir) + "/tiny.wav";
    if (std::FILE* f = std::fopen(job.c_str(), "wb")) {
        std::fprintf(f,
                     "{\"out\": \"%s\", \"beats\": 0.25, \"notes\": [{\"start\": 0, \"duration\": "
                     "0.125, \"pitch\": 60}]}\n",
                     wav.c_str());
        std::fclose(f);
    }
    struct Case {
        const char* label;
        std::vector<std::string> args;
    };
    // An empty program shows what starting any process costs on this machine.
    const Case cases[] = {{"/bin/true (process start alone)", {"/bin/true"}},
                          {"qvn-render --version", {QVN_RENDER_BIN, "--version"}},
                          {"qvn-render render (0.125 s job)", {QVN_RENDER_BIN, "render", job}}};
    std::printf("\n%-34s %10s %10s\n", "program", "cpu ms", "peak MiB");
    for (const Case& c : cases) {
        std::vector<double> cpu;
        double peak = 0.0;
        bool ok = true;
        for (int i = 0; i < runs; ++i) {
            std::string output;
            rusage usage{};
            int status = 0;
            ok = runProcess(c.args, output, usage, status) && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0;
            if (!ok) break;
            cpu.push_back((seconds(usage.ru_utime) + seconds(usage.ru_stime)) * 1000.0);
            peak = std::max(peak, peakMiB(usage));
        }
        if (ok) {
            std::printf("%-34s %10.2f %10.1f\n", c.label, median(cpu), peak);
        } else {
            std::printf("%-34s %10s\n", c.label, "failed");
        }
    }
    std::remove(wav.c_str());
    std::remove(job.c_str());
    rmdir(dir);
}

}  // namespace

// The runs of one job by one program.
struct Series {
    bool ok = true;
    bool stable = true;       // every run gave the same hash
    double audio = 0.0;       // seconds of audio
    double peakMiB = 0.0;     // largest peak over the runs
    std::string hash;         // hash of the first run
    std::vector<double> cpu;  // render CPU seconds of each run

    void add(const RunResult& r) {
        if (!r.ok) {
            ok = false;
            return;
        }
        if (cpu.empty()) {
            audio = r.audio;
            hash = r.hash;
        }
        stable = stable && r.hash == hash;
        cpu.push_back(r.cpu);
        peakMiB = std::max(peakMiB, r.peakMiB);
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return runChild(argv[2], STDOUT_FILENO);

    int runs = 3;
    bool startup = false;
    std::string other;
    std::vector<std::string> jobs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
            other = argv[++i];
        } else if (std::strcmp(argv[i], "--startup") == 0) {
            startup = true;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "%s\n", kUsage);
            return 1;
        } else {
            addJobs(argv[i], jobs);
        }
    }
    if (runs < 1) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 1;
    }
    if (jobs.empty()) addJobs(QVN_BENCH_JOBS, jobs);

    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) {
        std::fprintf(stderr, "cannot find this program's path\n");
        return 1;
    }
    self[selfLength] = '\0';

    const bool comparing = !other.empty();
    // Realtime factors are medians over the runs; "best" columns use each
    // program's fastest run, which a busy or uneven machine disturbs least.
    if (comparing) {
        std::printf("this program: %s\nother program: %s\n\n", self, other.c_str());
        std::printf("%-24s %8s %10s %10s %8s %8s %9s  %-16s\n", "job", "audio s", "this rt x",
                    "other rt x", "speed-up", "best s-u", "peak MiB", "hash");
    } else {
        std::printf("%-24s %8s %9s %10s %10s %9s  %-16s\n", "job", "audio s", "cpu s", "realtime x",
                    "best rt x", "peak MiB", "hash");
    }
    double totalAudio = 0.0;
    double totalCpu = 0.0;
    double totalOtherCpu = 0.0;
    for (const std::string& path : jobs) {
        // With a second program the runs alternate, so both meet the same
        // conditions on a busy machine.
        Series mine;
        Series theirs;
        for (int i = 0; i < runs && mine.ok && theirs.ok; ++i) {
            mine.add(runOnce(self, path));
            if (comparing) theirs.add(runOnce(other, path));
        }
        const std::string name = baseName(path);
        if (!mine.ok || !theirs.ok) {
            std::printf("%-24s failed to render\n", name.c_str());
            continue;
        }
        const double c = median(mine.cpu);
        const double best = *std::min_element(mine.cpu.begin(), mine.cpu.end());
        totalAudio += mine.audio;
        totalCpu += c;
        std::string note = mine.stable ? "" : "  (differs between runs)";
        if (comparing) {
            const double o = median(theirs.cpu);
            const double otherBest = *std::min_element(theirs.cpu.begin(), theirs.cpu.end());
            totalOtherCpu += o;
            if (theirs.hash != mine.hash) note += "  (output differs from the other program's)";
            std::printf("%-24s %8.2f %10.1f %10.1f %8.2f %8.2f %9.1f  %s%s\n", name.c_str(),
                        mine.audio, mine.audio / c, mine.audio / o, o / c, otherBest / best,
                        mine.peakMiB, mine.hash.c_str(), note.c_str());
        } else {
            std::printf("%-24s %8.2f %9.4f %10.1f %10.1f %9.1f  %s%s\n", name.c_str(), mine.audio,
                        c, mine.audio / c, mine.audio / best, mine.peakMiB, mine.hash.c_str(),
                        note.c_str());
        }
        std::fflush(stdout);
    }
    if (totalCpu > 0.0 && comparing) {
        std::printf("%-24s %8.2f %10.1f %10.1f %8.2f\n", "total", totalAudio, totalAudio / totalCpu,
                    totalAudio / totalOtherCpu, totalOtherCpu / totalCpu);
    } else if (totalCpu > 0.0) {
        std::printf("%-24s %8.2f %9.4f %10.1f\n", "total", totalAudio, totalCpu,
                    totalAudio / totalCpu);
    }
    if (startup) reportStartup(std::max(runs, 11));
    return 0;
}
