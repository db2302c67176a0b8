// qvn_render_file refuses outputs that would destroy the job file or name
// another path, and writes the others through a temporary file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/test_util.h"
#include "qvn/qvn.h"

namespace fs = std::filesystem;

namespace {

using qvn_test::readAll;

// Fixture: each test gets its own empty directory and a fresh renderer, which TearDown frees
// before removing the directory.
class RenderFile : public testing::Test {
  protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // The pid and the test name keep tests and parallel processes from sharing a directory;
        // remove_all first clears anything left by an earlier run that had the same pid.
        dir_ = testing::TempDir() + "capi_render_file_" + std::to_string(getpid()) + "_" +
               info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        renderer_ = qvn_renderer_new();
        ASSERT_NE(renderer_, nullptr);
    }
    void TearDown() override {
        qvn_renderer_free(renderer_);
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
    qvn_renderer* renderer_ = nullptr;
    // Filled with the message of a failing call; each call is handed its size.
    char err_[512] = {};
};

TEST_F(RenderFile, TheDocumentsOwnFileIsRefused) {
    const std::string job = path("job.json");
    // The job's "out" names the job file itself, so rendering to its own output would destroy the
    // document.
    const std::string text = "{\"out\": \"" + job + "\", \"beats\": 0.1}";
    std::ofstream(job, std::ios::binary) << text;
    int status = -1;
    qvn_doc* doc = qvn_doc_load(job.c_str(), &status, err_, sizeof err_);
    ASSERT_NE(doc, nullptr) << err_;
    // By the job's own "out", and when the caller names it.
    EXPECT_EQ(qvn_render_file(renderer_, doc, 0, nullptr, err_, sizeof err_), QVN_E_REFUSED);
    EXPECT_EQ(std::string(err_), "refusing to overwrite the job file " + job);
    EXPECT_EQ(qvn_render_file(renderer_, doc, 0, job.c_str(), err_, sizeof err_), QVN_E_REFUSED);
    // Neither refused call touched the job file.
    EXPECT_EQ(readAll(job), text);

    const std::string other = path("other.wav");
    EXPECT_EQ(qvn_render_file(renderer_, doc, 0, other.c_str(), err_, sizeof err_), QVN_OK) << err_;
    // A 44-byte header plus 8 bytes per frame: 0.1 beats at the 24000 frames per beat of 120 bpm
    // and 48000 Hz gives 2400 frames.
    EXPECT_EQ(fs::file_size(other), 44u + 8u * 2400u);
    qvn_doc_free(doc);
    // Only the job file and the new WAV: no temporary left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(RenderFile, OutputWithANulByteIsRefused) {
    const std::string out = path("o.wav");
    // The document text holds a raw NUL inside the "out" string; parsing by data and size keeps
    // it.
    const std::string text = "{\"out\": \"" + out + std::string(1, '\0') + ".txt\", \"beats\": 0}";
    qvn_doc* doc = qvn_doc_parse(text.data(), text.size(), err_, sizeof err_);
    ASSERT_NE(doc, nullptr) << err_;
    EXPECT_EQ(qvn_render_file(renderer_, doc, 0, nullptr, err_, sizeof err_), QVN_E_REFUSED);
    // The message shows the path only up to the NUL byte.
    EXPECT_EQ(std::string(err_), "refusing an output path with a NUL byte: " + out);
    // Nothing was created at the path the system would have read.
    EXPECT_FALSE(fs::exists(out));
    qvn_doc_free(doc);
}

}  // namespace
