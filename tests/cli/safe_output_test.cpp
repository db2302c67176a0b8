// Outputs survive failures and interruptions: the built program, run as a
// user runs it, is killed, interrupted or stopped by a file-size limit in the
// middle of a long render; files are replaced whole or not at all, devices,
// FIFOs and links keep working, permissions carry over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"

namespace fs = std::filesystem;

namespace {

using qvn_test::readAll;
using qvn_test::writeAll;

constexpr int32_t kFramesPerBeat = 24000;  // 120 bpm at 48000 Hz
constexpr uid_t kNobody = 65534;
// A hang guard, not a speed target.
constexpr unsigned kHangSeconds = 300;
constexpr const char kOld[] = "the earlier, complete file";

// Two notes sounding from start to end, so every frame takes its time.
std::string wavJob(const std::string& out, const std::string& beats) {
    return "{\"out\": \"" + out + "\", \"beats\": " + beats + ", \"notes\": [{\"pitch\": 48, " +
           "\"duration\": " + beats + "}, {\"pitch\": 60, \"duration\": " + beats + "}]}";
}

// Half an hour of sound, some seconds of work for the program, which is
// stopped after its first megabyte. Should a signal miss, the limit ends the
// run long before the file would reach its 691 MB.
std::string longJob(const std::string& out) { return wavJob(out, "3600"); }
constexpr rlim_t kLongJobFileLimit = rlim_t{64} << 20;

struct Options {
    rlim_t fileSize = 0;         // RLIMIT_FSIZE in bytes, 0 for none
    bool ignoreSigxfsz = false;  // start the program with SIGXFSZ ignored
    bool ignoreSigint = false;   // start it with SIGINT ignored
    bool asNobody = false;       // drop root privileges first
    mode_t umask = 022;
};

class SafeOutput : public testing::Test {
  protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "safe_output_" + std::to_string(getpid()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir_ = testing::TempDir() + name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::create_directories(dir_ + "/io");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Starts the program with `args`; its output streams go to io/.
    pid_t start(const std::vector<std::string>& args, const Options& o = {}) {
        const std::string outPath = path("io/stdout");
        const std::string errPath = path("io/stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
            if (o.fileSize != 0) {
                const rlimit r{o.fileSize, o.fileSize};
                if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(125);
            }
            // Whatever the test itself inherited (a background job starts
            // with SIGINT ignored), the program starts as from a terminal.
            signal(SIGINT, o.ignoreSigint ? SIG_IGN : SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGXFSZ, o.ignoreSigxfsz ? SIG_IGN : SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (o.asNobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
            umask(o.umask);
            alarm(kHangSeconds);
            std::vector<char*> argv;
            std::string program = QVN_RENDER_BIN;
            argv.push_back(program.data());
            std::vector<std::string> copies(args);
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }

    // Waits for `pid`: its exit status, or 128 + the signal that ended it,
    // as a shell reports it.
    int finish(pid_t pid) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        out_ = readAll(path("io/stdout"));
        err_ = readAll(path("io/stderr"));
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

    int run(const std::vector<std::string>& args, const Options& o = {}) {
        return finish(start(args, o));
    }

    int render(const std::string& jobText, const Options& o = {}) {
        writeAll(path("job.json"), jobText);
        return run({"render", path("job.json")}, o);
    }

    // Temporary files left in `folder`.
    std::vector<std::string> temporaries(const std::string& folder) const {
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name.find(".qvn-tmp-") != std::string::npos) found.push_back(name);
        }
        return found;
    }

    // Waits until the program has written `bytes` to a temporary in the
    // sandbox; false if it ended first.
    bool waitForTemporary(pid_t pid, uintmax_t bytes) {
        for (;;) {
            for (const std::string& name : temporaries(dir_)) {
                std::error_code ec;
                if (fs::file_size(path(name), ec) >= bytes && !ec) return true;
            }
            int wstatus;
            if (waitpid(pid, &wstatus, WNOHANG) == pid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Makes `p` belong to nobody, so a run as nobody may write it.
    static void giveToNobody(const std::string& p) {
        if (geteuid() == 0) {
            ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0) << p;
        }
    }

    std::string dir_;
    std::string out_;
    std::string err_;
};

TEST_F(SafeOutput, InterruptedRenderKeepsTheEarlierFile) {
    // SIGKILL cannot be caught: its temporary stays behind, under the
    // recognisable name. SIGINT and SIGTERM remove it and end the program by
    // the signal.
    for (int sig : {SIGKILL, SIGINT, SIGTERM}) {
        const std::string out = path("song.wav");
        writeAll(out, kOld);
        writeAll(path("job.json"), longJob(out));
        Options o;
        o.fileSize = kLongJobFileLimit;
        const pid_t pid = start({"render", path("job.json")}, o);
        ASSERT_TRUE(waitForTemporary(pid, 1 << 20)) << "ended before it was interrupted";
        kill(pid, sig);
        EXPECT_EQ(finish(pid), 128 + sig) << strsignal(sig);
        EXPECT_EQ(out_, "") << strsignal(sig);
        EXPECT_TRUE(readAll(out) == kOld) << strsignal(sig);
        const std::vector<std::string> left = temporaries(dir_);
        if (sig == SIGKILL) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].rfind(".song.wav.qvn-tmp-", 0), 0u) << left[0];
            fs::remove(path(left[0]));
        } else {
            EXPECT_TRUE(left.empty()) << strsignal(sig) << " left " << left[0];
        }
    }
}

TEST_F(SafeOutput, InterruptionLeavesNoTemporaryWhenSignalsWereIgnored) {
    // A program started with SIGINT ignored (as `nohup` or `&` do) keeps it
    // ignored; SIGTERM still removes the temporary.
    const std::string out = path("song.wav");
    writeAll(path("job.json"), longJob(out));
    Options o;
    o.fileSize = kLongJobFileLimit;
    o.ignoreSigint = true;
    const pid_t pid = start({"render", path("job.json")}, o);
    ASSERT_TRUE(waitForTemporary(pid, 1 << 20));
    kill(pid, SIGINT);
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(pid), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(temporaries(dir_).empty());
}

TEST_F(SafeOutput, FileSizeLimitFailsTheJobAndKeepsTheEarlierFile) {
    // With SIGXFSZ at its default the limit would end the program; it
    // ignores the signal itself, so the write fails like a full disk.
    for (bool ignoredByCaller : {false, true}) {
        const std::string out = path("song.wav");
        writeAll(out, kOld);
        Options o;
        o.fileSize = 1 << 20;
        o.ignoreSigxfsz = ignoredByCaller;
        EXPECT_EQ(render(wavJob(out, "20"), o), 1) << ignoredByCaller;
        EXPECT_EQ(out_, "");
        EXPECT_EQ(err_, "");  // a WAV that cannot be written fails silently
        EXPECT_TRUE(readAll(out) == kOld);
        EXPECT_TRUE(temporaries(dir_).empty());
    }
    // Where there was no file, none is left.
    Options o;
    o.fileSize = 1 << 20;
    EXPECT_EQ(render(wavJob(path("new.wav"), "20"), o), 1);
    EXPECT_FALSE(fs::exists(path("new.wav")));
    EXPECT_TRUE(temporaries(dir_).empty());
}

TEST_F(SafeOutput, ValuesJsonIsReplacedWholeOrNotAtAll) {
    const std::string out = path("values.json");
    writeAll(out, kOld);
    Options o;
    o.fileSize = 1000;  // less than the text
    EXPECT_EQ(run({"--values-json", out}, o), 1);
    EXPECT_EQ(err_, "cannot write " + out + "\n");
    EXPECT_TRUE(readAll(out) == kOld);
    EXPECT_TRUE(temporaries(dir_).empty());

    EXPECT_EQ(run({"--values-json", out}), 0);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(readAll(out).compare(0, 1, "{"), 0);
    EXPECT_EQ(readAll(out).back(), '\n');
    EXPECT_TRUE(temporaries(dir_).empty());
}

TEST_F(SafeOutput, DevicesAreWrittenInPlace) {
    EXPECT_EQ(render(wavJob("/dev/null", "1")), 0) << err_;
    EXPECT_EQ(out_, "{\"ok\": true, \"rendered\": 1}\n");
    EXPECT_EQ(run({"--values-json", "/dev/null"}), 0);
    EXPECT_EQ(run({"--values-json", "/dev/full"}), 1);
    EXPECT_EQ(err_, "cannot write /dev/full\n");
}

TEST_F(SafeOutput, FifoIsWrittenInPlace) {
    // Half a beat is more than a pipe holds, so the program blocks on the
    // reader along the way.
    const std::string fifo = path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    writeAll(path("job.json"), wavJob(fifo, "0.5"));
    const pid_t pid = start({"render", path("job.json")});
    size_t received = 0;
    bool ended = false;
    for (;;) {
        char buf[65536];
        const ssize_t n = read(reader, buf, sizeof buf);
        if (n > 0) {
            received += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) break;
        if (ended) break;  // drained after the program ended
        int wstatus;
        ended = waitpid(pid, &wstatus, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(reader);
    EXPECT_EQ(received, 44u + 8u * (kFramesPerBeat / 2));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(temporaries(dir_).empty());
}

TEST_F(SafeOutput, SymbolicLinkReplacesTheFileItPointsTo) {
    // A relative link into another folder, and a dangling one: the target
    // is written (created), the link stays the same link.
    fs::create_directories(path("real"));
    writeAll(path("real/a.wav"), kOld);
    ASSERT_EQ(symlink("real/a.wav", path("a.wav").c_str()), 0);
    ASSERT_EQ(symlink("real/b.wav", path("b.wav").c_str()), 0);
    const std::string job =
        "{\"jobs\": [" + wavJob(path("a.wav"), "1") + ", " + wavJob(path("b.wav"), "0.5") + "]}";
    EXPECT_EQ(render(job), 0) << err_;
    for (const char* name : {"a.wav", "b.wav"}) {
        EXPECT_TRUE(fs::is_symlink(path(name))) << name;
        EXPECT_EQ(fs::read_symlink(path(name)), fs::path("real") / name);
    }
    EXPECT_EQ(fs::file_size(path("real/a.wav")), 44u + 8u * kFramesPerBeat);
    EXPECT_EQ(fs::file_size(path("real/b.wav")), 44u + 8u * (kFramesPerBeat / 2));
    EXPECT_TRUE(temporaries(dir_).empty());
    EXPECT_TRUE(temporaries(path("real")).empty());
}

TEST_F(SafeOutput, ModesCarryOver) {
    // A replaced file keeps its mode; a new one gets 0666 less the umask.
    const std::string old = path("old.wav");
    writeAll(old, kOld);
    ASSERT_EQ(chmod(old.c_str(), 0604), 0);
    Options o;
    o.umask = 027;
    const std::string job =
        "{\"jobs\": [" + wavJob(old, "0.1") + ", " + wavJob(path("new.wav"), "0.1") + "]}";
    EXPECT_EQ(render(job, o), 0) << err_;
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_GT(st.st_size, 44);
    ASSERT_EQ(stat(path("new.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SafeOutput, PermissionsDecideAsTheyDidForAPlainWrite) {
    // A file the program may not write stays as it is, though its folder
    // would allow a rename; a writable file in a folder where no temporary
    // can be made is written in place. Root may write anything: the program
    // then runs as nobody.
    Options o;
    o.asNobody = geteuid() == 0;
    fs::create_directories(path("open"));
    fs::create_directories(path("shut"));
    giveToNobody(path("open"));
    chmod(path("open").c_str(), 0777);
    const std::string readOnly = path("open/ro.wav");
    writeAll(readOnly, kOld);
    giveToNobody(readOnly);
    chmod(readOnly.c_str(), 0444);
    const std::string inShut = path("shut/w.wav");
    writeAll(inShut, kOld);
    giveToNobody(inShut);
    chmod(inShut.c_str(), 0666);
    chmod(path("shut").c_str(), 0555);

    writeAll(path("job.json"), wavJob(readOnly, "0.1"));
    const int status = run({"render", path("job.json")}, o);
    if (status == 125 || status == 127) GTEST_SKIP() << "the program cannot run as nobody here";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err_, "");
    EXPECT_TRUE(readAll(readOnly) == kOld);
    EXPECT_TRUE(temporaries(path("open")).empty());

    writeAll(path("job.json"), wavJob(inShut, "0.1"));
    EXPECT_EQ(run({"render", path("job.json")}, o), 0) << err_;
    EXPECT_EQ(fs::file_size(inShut), 44u + 8u * (kFramesPerBeat / 10));
    chmod(path("shut").c_str(), 0755);
}

}  // namespace
