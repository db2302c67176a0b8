#pragma once
// Starting a program as a user's shell would, with what signal and limit
// tests need on top: the handled signals at their defaults whatever the test
// inherited (a background job starts with SIGINT ignored), extra environment
// variables and an optional file-size limit.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/test_util.h"

namespace qvn_test {

struct ChildOptions {
    std::string cwd;                                       // "" for the test's own
    std::vector<std::pair<std::string, std::string>> env;  // added to the test's environment
    rlim_t fileSizeLimit = 0;                              // RLIMIT_FSIZE in bytes, 0 for none
    rlim_t addressSpaceLimit = 0;                          // RLIMIT_AS in bytes, 0 for none
};

// Starts `program` with `args`, standard output and error sent to the files
// named. Returns the process id, or -1.
inline pid_t startChild(const std::string& program, const std::vector<std::string>& args,
                        const std::string& outPath, const std::string& errPath,
                        const ChildOptions& o = {}) {
    std::vector<std::string> copies(args);
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(125);
    for (const auto& [key, value] : o.env) setenv(key.c_str(), value.c_str(), 1);
    const rlimit fileSize{o.fileSizeLimit, o.fileSizeLimit};
    const rlimit addressSpace{o.addressSpaceLimit, o.addressSpaceLimit};
    if (o.fileSizeLimit != 0 && setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(125);
    if (o.addressSpaceLimit != 0 && setrlimit(RLIMIT_AS, &addressSpace) != 0) _exit(125);
    for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Waits for the child: its exit status, or 128 + the signal that ended it,
// as a shell reports it; what it printed goes to `r`. A child still running
// after `limit` (a guard against a hang, not a speed target) is killed and
// gives -1.
inline int finishChild(pid_t pid, const std::string& outPath, const std::string& errPath,
                       ProgramResult* r = nullptr,
                       std::chrono::seconds limit = std::chrono::seconds(300)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    pid_t got;
    while (pid >= 0 && (got = waitpid(pid, &wstatus, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            if (r != nullptr) *r = {-1, readAll(outPath), readAll(errPath)};
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (pid < 0 || got != pid) return -1;
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (r != nullptr) *r = {status, readAll(outPath), readAll(errPath)};
    return status;
}

// Lines in the file at `path` (0 when it does not exist).
inline int lineCount(const std::string& path) {
    int n = 0;
    for (char c : readAll(path)) n += c == '\n';
    return n;
}

// Waits until the file at `path` holds `lines` lines: true, or false when
// the child ended first (or after a minute, a guard against a hang).
inline bool waitForLines(pid_t pid, const std::string& path, int lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (lineCount(path) < lines) {
        int wstatus;
        if (waitpid(pid, &wstatus, WNOHANG) == pid) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qvn_test
