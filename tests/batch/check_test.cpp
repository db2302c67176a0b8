// The job checker: a table of small job files, each with the problems it
// must report and their JSON Pointers, and clean files that must report none.
#include "apps/batch/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qvn_batch::Problem;

// Every problem of a file, top level first, then job by job.
std::vector<Problem> problemsOf(const std::string& text) {
    qvn_job::JobFile file;
    EXPECT_EQ(qvn_job::parseJobFile(text, file), qvn_job::Status::Ok) << text;
    std::vector<Problem> problems;
    qvn_batch::checkTopLevel(file, problems);
    for (size_t i = 0; i < file.jobs.size(); ++i) qvn_batch::checkJob(file, i, problems);
    return problems;
}

struct Case {
    const char* text;
    const char* pointer;  // of the one problem reported
    const char* says;     // a part of its message
};

TEST(Check, EachProblemAtItsPointer) {
    const Case cases[] = {
        // Unknown keys at each level, with the nearest key offered.
        {R"({"jobs": [{"out": "a.wav"}], "bmp": 90})", "/bmp", "did you mean 'bpm'"},
        {R"({"jobs": [{"out": "a.wav", "beets": 2}]})", "/jobs/0/beets", "did you mean 'beats'"},
        {R"({"out": "a.wav", "notes": [{"pitch": 60, "duraton": 1}]})", "/notes/0/duraton",
         "did you mean 'duration'"},
        {R"({"out": "a.wav", "locks": [{"beat": 1, "vals": {"tune": 1}}]})", "/locks/0/vals",
         "unknown key 'vals'"},
        {R"({"out": "a.wav", "notes": [{"velocity": 90}]})", "/notes/0/velocity",
         "did you mean 'vel'"},
        {R"({"jobs": [{"out": "a.wav"}], "values": {"tune": 1}})", "/values", "reaches no job"},
        // Unknown parameters, by name and by id.
        {R"({"out": "a.wav", "values": {"flt_cutof": 300}})", "/values/flt_cutof",
         "did you mean 'flt_cutoff'"},
        {R"({"out": "a.wav", "values": {"resonance": 30}})", "/values/resonance",
         "unknown parameter 'resonance'"},
        {R"({"out": "a.wav", "values": {"59": 1}})", "/values/59", "not one of 0..58"},
        {R"({"out": "a/b.wav", "values": {"a/b~c": 1}})", "/values/a~1b~0c", "unknown parameter"},
        // Values of the wrong kind.
        {R"({"out": "a.wav", "values": {"flt_type": "ladder"}})", "/values/flt_type",
         "'ladder' is 6"},
        {R"({"out": "a.wav", "values": {"flt_res": "30"}})", "/values/flt_res",
         "expects a number, not a string"},
        {R"({"out": "a.wav", "bpm": "140"})", "/bpm", "120 is used"},
        {R"({"jobs": [{"out": "a.wav", "rate": true}]})", "/jobs/0/rate", "the batch's rate"},
        {R"({"out": "a.wav", "notes": [{"pitch": "C4"}]})", "/notes/0/pitch", "60 is used"},
        {R"({"out": "a.wav", "notes": {"pitch": 60}})", "/notes", "expects an array"},
        {R"({"out": "a.wav", "raw_values": "yes"})", "/raw_values", "true or false"},
        {R"({"out": 7})", "/out", "expects a file name"},
        {R"({"beats": 1})", "", "no 'out'"},
        // Real values outside their range, with range and unit.
        {R"({"out": "a.wav", "values": {"flt_cutoff": 30000}})", "/values/flt_cutoff",
         "range 20..20000 Hz: clamped to 20000"},
        {R"({"out": "a.wav", "values": {"level": 2}})", "/values/level", "range 0..1.5625"},
        {R"({"out": "a.wav", "values": {"poly": 9}})", "/values/poly", "range 1..8: clamped to 8"},
        {R"({"out": "a.wav", "raw_values": true, "values": {"flt_cutoff": 1.5}})",
         "/values/flt_cutoff", "stored value 1.5 is outside 0..1"},
        // Notes that never sound or last one frame; velocities read as fractions.
        {R"({"out": "a.wav", "beats": 2, "notes": [{"start": 2, "pitch": 60}]})", "/notes/0/start",
         "at or after the job's end"},
        {R"({"out": "a.wav", "notes": [{"duration": 0}]})", "/notes/0/duration", "zero or less"},
        {R"({"out": "a.wav", "notes": [{"duration": -1}]})", "/notes/0/duration", "zero or less"},
        {R"({"out": "a.wav", "notes": [{"vel": 1}]})", "/notes/0/vel",
         "fraction of full scale: 127"},
        {R"({"out": "a.wav", "notes": [{"vel": 0.5}]})", "/notes/0/vel", "64 of 127"},
        {R"({"out": "a.wav", "notes": [{"vel": 200}]})", "/notes/0/vel", "outside 1..127"},
        // Note numbers outside the MIDI range (127.4 rounds into it).
        {R"({"out": "a.wav", "notes": [{"pitch": 200}]})", "/notes/0/pitch", "outside 0..127"},
        {R"({"out": "a.wav", "notes": [{"pitch": -1}]})", "/notes/0/pitch", "outside 0..127"},
        // Lengths that render a single frame.
        {R"({"out": "a.wav", "beats": 0})", "/beats", "renders a single frame"},
        {R"({"out": "a.wav", "beats": -3})", "/beats", "renders a single frame"},
        {R"({"out": "a.wav", "beats": 1e12})", "/beats", "renders a single frame"},
        {R"({"out": "a.wav", "rate": 0})", "/rate", "renders a single frame"},
        // Rates the engine does not run at: the inherited one points at the top.
        {R"({"out": "a.wav", "rate": 500})", "/rate", "runs at 44100 Hz"},
        {R"({"rate": 400000, "jobs": [{"out": "a.wav"}]})", "/rate", "plays at the wrong speed"},
        // Per-event values of parameters that act on the whole job.
        {R"({"out": "a.wav", "notes": [{"values": {"pan": 50}}]})", "/notes/0/values/pan",
         "whole job only"},
        {R"({"out": "a.wav", "locks": [{"beat": 1, "values": {"drive_amt": 3}}]})",
         "/locks/0/values/drive_amt", "whole job only"},
        {R"({"out": "a.wav", "beats": 1, "locks": [{"beat": 4, "values": {"tune": 3}}]})",
         "/locks/0/beat", "never applies"},
        {R"({"jobs": [{"out": "a.wav"}, 3]})", "/jobs/1", "a job must be an object"},
    };
    for (const Case& c : cases) {
        const auto problems = problemsOf(c.text);
        ASSERT_GE(problems.size(), 1u) << c.text;
        bool found = false;
        for (const Problem& p : problems)
            found =
                found || (p.pointer == c.pointer && p.message.find(c.says) != std::string::npos);
        EXPECT_TRUE(found) << c.text << "\n  first problem: " << problems[0].pointer << ": "
                           << problems[0].message;
    }
}

// One mistake is reported once, not again by a later check of the same value.
TEST(Check, OneProblemPerMistake) {
    EXPECT_EQ(problemsOf(R"({"out": "a.wav", "values": {"flt_cutof": 300}})").size(), 1u);
    EXPECT_EQ(problemsOf(R"({"out": "a.wav", "notes": [{"pitch": "C4", "vel": 1}]})").size(), 2u);
}

TEST(Check, CleanFilesReportNothing) {
    const char* clean[] = {
        R"({"out": "a.wav"})",
        R"({"out": "a.wav", "notes": [{"pitch": 127.4}, {"pitch": -0.4}]})",
        R"({"rate": 44100, "bpm": 90, "raw_values": false,
            "jobs": [{"out": "a.wav", "beats": 4, "values": {"flt_cutoff": 1200, "7": 2},
                      "notes": [{"start": 0, "duration": 1, "pitch": 48, "vel": 90, "slide": 1,
                                 "values": {"tune": 12}}],
                      "locks": [{"beat": 2, "values": {"flt_res": 40}}]},
                     {"out": "b.wav", "rate": 96000, "raw_values": 1, "values": {"flt_cutoff": 0.5}}]})",
        R"({"out": "a.wav", "values": {"level": 1.5625, "glide": 0.5, "hpf_hz": 15}})",
    };
    for (const char* text : clean) {
        const auto problems = problemsOf(text);
        EXPECT_TRUE(problems.empty())
            << text << "\n  " << problems[0].pointer << ": " << problems[0].message;
    }
}

}  // namespace
