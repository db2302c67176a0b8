// Interrupted companion programs leave no temporaries: each program, with
// several workers paused right after creating their temporaries (the
// QVN_TEST_PAUSE_AFTER_TEMP hook), is sent each signal that should clean up.
// The handler lets the paused workers go on before the process ends, so a
// worker creating a temporary after the handler began would be caught.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/child_program.h"
#include "common/test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWorkers = 3;

// Temporaries anywhere under `dir`.
std::vector<std::string> temporariesUnder(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.find(".qvn-tmp-") != std::string::npos) found.push_back(e.path().string());
    }
    return found;
}

struct Program {
    const char* name;
    const char* binary;
    std::vector<std::string> args;  // run in a folder holding the inputs below
};

void writeInputs(const fs::path& dir) {
    std::string jobs = "{\"jobs\": [";
    for (int i = 0; i < 12; ++i)
        jobs += std::string(i ? ", " : "") + "{\"out\": \"out/j" + std::to_string(i) +
                ".wav\", \"beats\": 2, \"notes\": [{\"pitch\": " + std::to_string(40 + i) + "}]}";
    qvn_test::writeAll((dir / "jobs.json").string(), jobs + "]}");
    qvn_test::writeAll((dir / "recipe.json").string(),
                       R"({"seed": 5, "size": 12, "note": {"pitch": [40, 70], "seconds": 0.5},
                           "sample": {"flt_cutoff": {}}})");
    fs::create_directory(dir / "out");
}

TEST(Interrupt, SignalsLeaveNoTemporariesWithSeveralWorkers) {
    const std::string workers = std::to_string(kWorkers);
    const std::vector<Program> programs = {
        {"qvn-batch", QVN_BATCH_BIN, {"--workers", workers, "jobs.json"}},
        {"qvn-batch flac16",
         QVN_BATCH_BIN,
         {"--workers", workers, "--format", "flac16", "--stats", "s.jsonl", "jobs.json"}},
        {"qvn-dataset", QVN_DATASET_BIN, {"recipe.json", "out/set", "--workers", workers}},
    };
    for (const Program& program : programs) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            SCOPED_TRACE(std::string(program.name) + ", " + sigabbrev_np(sig));
            qvn_test::TempDir dir;
            writeInputs(dir.path);
            const std::string marker = (dir.path / "paused").string();
            qvn_test::ChildOptions o;
            o.cwd = dir.path.string();
            o.env = {{"QVN_TEST_PAUSE_AFTER_TEMP", marker}};
            const std::string out = (dir.path / "stdout").string();
            const std::string err = (dir.path / "stderr").string();
            const pid_t pid = qvn_test::startChild(program.binary, program.args, out, err, o);
            ASSERT_GT(pid, 0);
            if (!qvn_test::waitForLines(pid, marker, kWorkers)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                FAIL() << "the workers did not pause: " << qvn_test::readAll(err);
            }
            // The paused workers' temporaries, and any the program holds besides.
            EXPECT_GE(temporariesUnder(dir.path / "out").size(), size_t(kWorkers));
            kill(pid, sig);
            EXPECT_EQ(qvn_test::finishChild(pid, out, err), 128 + sig);
            EXPECT_EQ(temporariesUnder(dir.path / "out"), std::vector<std::string>{});
        }
    }
}

}  // namespace
