// The safe output file: nothing reaches the target before commit(), an
// abandoned file leaves nothing, and the signal handler removes the
// temporaries of every thread.
#include "output/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "output/interrupt_cleanup.h"

namespace fs = std::filesystem;

namespace qvn_job {
namespace {

using qvn_test::readAll;

// Gives each test its own directory, named by process id and test name, emptied before the test
// and removed after it.
class AtomicFileTest : public testing::Test {
  protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = testing::TempDir() + "atomic_file_" + std::to_string(getpid()) + "_" + info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Returns sorted entry names, hidden ones included, so the dot-named temporary is seen and
    // comparisons do not depend on directory order.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string dir_;
};

TEST_F(AtomicFileTest, TargetChangesOnlyAtCommit) {
    const std::string target = path("out.wav");
    // Seeds the target with known text, so an early write would show.
    ASSERT_TRUE(writeFileAtomically(target, "old"));
    AtomicFile f;
    ASSERT_TRUE(f.open(target));
    EXPECT_FALSE(f.inPlace());
    ASSERT_TRUE(f.write("new ", 4));
    ASSERT_TRUE(f.write("contents", 8));
    EXPECT_EQ(readAll(target), "old");
    const std::vector<std::string> during = names();
    // Mid-write, the directory holds the target and one temporary: a dot, the target name,
    // '.qvn-tmp-' and six more characters. The leading dot sorts it first.
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].rfind(".out.wav.qvn-tmp-", 0), 0u) << during[0];
    EXPECT_EQ(during[0].size(), std::string(".out.wav.qvn-tmp-XXXXXX").size());
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(readAll(target), "new contents");
    // After commit, the temporary is gone and only the target remains.
    EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
}

TEST_F(AtomicFileTest, AbortedOrAbandonedFileLeavesTheTargetAsItWas) {
    const std::string target = path("out.wav");
    ASSERT_TRUE(writeFileAtomically(target, "old"));
    {
        AtomicFile f;
        ASSERT_TRUE(f.open(target));
        ASSERT_TRUE(f.write("x", 1));
        // A second abort does nothing, and commit after abort fails.
        f.abort();
        f.abort();
        EXPECT_FALSE(f.commit());
    }
    {
        AtomicFile f;
        ASSERT_TRUE(f.open(path("new.wav")));
        ASSERT_TRUE(f.write("x", 1));
    }
    EXPECT_EQ(readAll(target), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
}

TEST_F(AtomicFileTest, LongNameStillGetsATemporary) {
    // 250 bytes: the name limit leaves no room to repeat it whole.
    const std::string target = path(std::string(250, 'n'));
    AtomicFile f;
    ASSERT_TRUE(f.open(target));
    EXPECT_FALSE(f.inPlace());
    ASSERT_TRUE(f.write("x", 1));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(readAll(target), "x");
    // Only the target is left.
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(AtomicFileTest, DevicesAreWrittenInPlace) {
    AtomicFile null;
    ASSERT_TRUE(null.open("/dev/null"));
    // A device is written directly, with no temporary, and commit still succeeds. On /dev/full the
    // write fails, so writeFileAtomically returns false.
    EXPECT_TRUE(null.inPlace());
    EXPECT_TRUE(null.write("x", 1));
    EXPECT_TRUE(null.commit());
    EXPECT_FALSE(writeFileAtomically("/dev/full", "x"));
}

TEST_F(AtomicFileTest, LinkLoopFailsAndStaysALoop) {
    ASSERT_EQ(symlink("b", path("a").c_str()), 0);
    ASSERT_EQ(symlink("a", path("b").c_str()), 0);
    AtomicFile f;
    EXPECT_FALSE(f.open(path("a")));
    // The failing open keeps its errno, readable through error().
    EXPECT_EQ(f.error(), ELOOP);
    EXPECT_TRUE(fs::is_symlink(path("a")));
    // Neither link is replaced and no temporary remains.
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AtomicFileTest, ThreadsWriteTheirOwnFilesAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kFiles = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                // Each thread writes its own target. An ASSERT_TRUE failure here only returns from
                // that thread's function.
                ASSERT_TRUE(writeFileAtomically(path(std::to_string(t)), text));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Each file holds its thread's last write, such as 3:49, and no temporary is left among the
    // kThreads files.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(readAll(path(std::to_string(t))),
                  std::to_string(t) + ":" + std::to_string(kFiles - 1));
    EXPECT_EQ(names().size(), static_cast<size_t>(kThreads));
}

TEST_F(AtomicFileTest, SignalRemovesTheTemporariesOfEveryThread) {
    // In a child: three threads hold files open when SIGTERM arrives.
    const pid_t pid = fork();
    if (pid == 0) {
        // Restores the default SIGTERM action first, then installs the cleanup handler over it.
        signal(SIGTERM, SIG_DFL);
        installInterruptCleanup();
        std::vector<std::thread> threads;
        std::atomic<int> open{0};
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([this, t, &open] {
                AtomicFile f;
                // Exit codes 3, 4 and 5 tell the parent which step failed: open or write, the file
                // count, or a raise that returned.
                if (!f.open(path("f" + std::to_string(t))) || !f.write("x", 1)) _exit(3);
                ++open;
                for (;;) pause();
            });
        }
        while (open.load() < 3) std::this_thread::yield();
        // Three entries means three temporaries, since no target exists before commit.
        if (names().size() != 3) _exit(4);
        raise(SIGTERM);
        _exit(5);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    // The child must end by SIGTERM itself; an exit code here names the failed step.
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
    EXPECT_EQ(WTERMSIG(wstatus), SIGTERM);
    // The message, and so names()[0], is evaluated only when the directory is not empty.
    EXPECT_TRUE(names().empty()) << names()[0];
}

}  // namespace
}  // namespace qvn_job
