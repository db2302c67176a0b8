// The render front end with a recording stand-in for the job renderer: which
// jobs are handed over, with which inherited settings, and what is printed.
#include "cli/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qvn_cli {
namespace {

using qvn_json::Json;
using qvn_json::JsonTag;

// The arguments of one handed-over job, as recordJob saw them.
struct Call {
    std::string out;  // the job's "out" text, or "-" when it has none
    double rate;
    double bpm;
    bool rawValues;
    std::string jobFile;
};

// recordJob takes no context, so its record and the name to fail live in globals that renderText
// resets.
std::vector<Call> gCalls;
std::string gFailOn;  // a job whose "out" equals this fails

// Succeeds only for a job with a string "out" that differs from gFailOn, so a job without one
// fails.
bool recordJob(const Json& job, double rate, double bpm, bool rawValues, const char* jobFile) {
    const Json* out = job.get("out");
    // A missing or non-string "out" is recorded as "-".
    std::string name = out != nullptr && out->tag == JsonTag::String ? out->text : "-";
    gCalls.push_back({name, rate, bpm, rawValues, jobFile});
    return name != gFailOn && name != "-";
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string jobPath() {
    return testing::TempDir() + "driver_test_" + std::to_string(getpid()) + "_job.json";
}

// Writes the text to the job file, resets the record, captures both streams around renderFile and
// removes the file.
Outcome renderText(const std::string& text, const std::string& failOn = "") {
    const std::string path = jobPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    gCalls.clear();
    gFailOn = failOn;
    // Capture starts before renderFile so that everything it prints is collected.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = renderFile(path.c_str(), recordJob);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    std::remove(path.c_str());
    return {status, out, err};
}

TEST(RenderFront, SingleJobIsTheRoot) {
    Outcome o = renderText("{\"out\": \"a.wav\", \"rate\": 44100, \"bpm\": 90}");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "{\"ok\": true, \"rendered\": 1}\n");
    EXPECT_EQ(o.err, "");
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].out, "a.wav");
    EXPECT_EQ(gCalls[0].jobFile, jobPath());  // so the job file is never overwritten
    EXPECT_EQ(gCalls[0].rate, 44100.0);
    EXPECT_EQ(gCalls[0].bpm, 90.0);
    EXPECT_FALSE(gCalls[0].rawValues);
}

TEST(RenderFront, SettingsOfTheWrongKindTakeDefaults) {
    // A string rate and a boolean bpm are ignored, giving the defaults 48000 and 120.
    renderText("{\"out\": \"a.wav\", \"rate\": \"44100\", \"bpm\": true}");
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].rate, 48000.0);
    EXPECT_EQ(gCalls[0].bpm, 120.0);
}

TEST(RenderFront, RawValuesSetting) {
    const struct {
        const char* value;
        bool expected;
    } cases[] = {{"true", true},  {"false", false}, {"0.0", false},  {"-0", false},
                 {"2", true},     {"-0.5", true},   {"1e999", true}, {"\"yes\"", false},
                 {"null", false}, {"[1]", false},   {"{}", false}};
    for (const auto& c : cases) {
        renderText(std::string("{\"out\": \"a.wav\", \"raw_values\": ") + c.value + "}");
        ASSERT_EQ(gCalls.size(), 1u) << c.value;
        EXPECT_EQ(gCalls[0].rawValues, c.expected) << c.value;
    }
    // With no "raw_values" key the setting is false.
    renderText("{\"out\": \"a.wav\"}");
    EXPECT_FALSE(gCalls.at(0).rawValues);
}

TEST(RenderFront, BatchHandsOverElementsInOrderWithInheritedSettings) {
    Outcome o = renderText(
        "{\"rate\": 22050, \"bpm\": 60, \"raw_values\": true, \"out\": \"root.wav\","
        " \"jobs\": [{\"out\": \"1.wav\"}, {\"out\": \"2.wav\", \"rate\": 8000}, 7]}");
    EXPECT_EQ(o.status, 1);  // the element 7 has no output path
    EXPECT_EQ(o.out, "");
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].out, "1.wav");
    EXPECT_EQ(gCalls[1].out, "2.wav");
    // The element 7 is still handed over, with no "out", and its failure ends the batch with
    // status 1.
    EXPECT_EQ(gCalls[2].out, "-");
    for (const Call& c : gCalls) {
        // The job's own keys are the renderer's business; the inherited ones
        // are always the top level's.
        EXPECT_EQ(c.rate, 22050.0);
        EXPECT_EQ(c.bpm, 60.0);
        EXPECT_TRUE(c.rawValues);
    }
}

TEST(RenderFront, BatchStopsAtTheFirstFailure) {
    Outcome o = renderText(
        "{\"jobs\": [{\"out\": \"1.wav\"}, {\"out\": \"2.wav\"}, {\"out\": \"3.wav\"}]}", "2.wav");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[1].out, "2.wav");
}

TEST(RenderFront, BatchCountsEveryJob) {
    Outcome o = renderText("{\"jobs\": [{\"out\": \"1.wav\"}, {\"out\": \"2.wav\"}]}");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "{\"ok\": true, \"rendered\": 2}\n");
    // Nothing after the root object is read, so trailing text, even unbalanced, leaves the empty
    // batch successful.
    Outcome empty = renderText("{\"jobs\": []} trailing text [");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "{\"ok\": true, \"rendered\": 0}\n");
    EXPECT_TRUE(gCalls.empty());
}

TEST(RenderFront, JobsThatIsNotAnArrayLeavesTheRootAsTheJob) {
    // The object under "jobs" is not used; the root itself, which has no "out", becomes the only
    // job.
    Outcome o = renderText("{\"jobs\": {\"out\": \"a.wav\"}}");
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].out, "-");
}

TEST(RenderFront, NonObjectDocumentsAreInvalid) {
    for (const char* text :
         {"[1, 2]", "", "  \n", "\"job\"", "42", "{\"out\": 1", "\xef\xbb\xbf{}"}) {
        Outcome o = renderText(text);
        EXPECT_EQ(o.status, 1) << text;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("invalid JSON in ", 0), 0u) << o.err;
        EXPECT_TRUE(gCalls.empty());
    }
}

}  // namespace
}  // namespace qvn_cli
