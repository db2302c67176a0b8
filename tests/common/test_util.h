#pragma once
// Small helpers shared by the test programs: whole files, and running a
// program as a user would, its output streams sent to files.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace qvn_test {

// The whole file as bytes; empty when it cannot be read.
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content with `text`.
inline void writeAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A fresh folder under the system's temporary folder, named from `stem`,
// removed with everything in it when the object goes.
struct TempDir {
    std::filesystem::path path;  // empty when it could not be made
    explicit TempDir(const std::string& stem = "qvn-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A fresh, empty folder `name` for one test, inside a folder of this
// process (ctest runs tests as parallel processes) that goes when the
// process ends.
inline std::string scratch(const std::string& name) {
    static const TempDir root("qvn-scratch");
    const std::filesystem::path dir = root.path / name;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir, ignored);
    return dir.string();
}

// How a program ended and what it printed.
struct ProgramResult {
    int status;       // exit status; -1 when a signal ended it
    std::string out;  // standard output
    std::string err;  // standard error
};

// Starts `program` with `args` (argv[0] is the program itself), its standard
// output and error sent to the files named, in folder `cwd` unless that is
// empty. Returns -1 when it cannot be started.
inline pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& outPath, const std::string& errPath,
                          const std::string& cwd = std::string()) {
    std::vector<std::string> copies(args);
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a program startProgram started and reads what it wrote.
inline ProgramResult finishProgram(pid_t pid, const std::string& outPath,
                                   const std::string& errPath) {
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return {-1, "", ""};
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, readAll(outPath), readAll(errPath)};
}

// Runs `program` with `args` to its end, its output streams sent to files
// in `dir`.
inline ProgramResult runProgram(const std::filesystem::path& dir, const std::string& program,
                                const std::vector<std::string>& args) {
    const std::string out = (dir / "program.out").string();
    const std::string err = (dir / "program.err").string();
    return finishProgram(startProgram(program, args, out, err), out, err);
}

// Runs Debian's Python on `script` (python3 -c) with `args`, its output
// streams sent to files in `dir`.
inline ProgramResult runPython(const std::filesystem::path& dir, const std::string& script,
                               const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", script};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(dir, "/usr/bin/python3", all);
}

}  // namespace qvn_test
