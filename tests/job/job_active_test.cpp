#include "job/job_active.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/active_mask.h"
#include "engine/engine_state.h"
#include "engine/params.h"
#include "job/job_file.h"
#include "job/render_job.h"

namespace qvn_job {
namespace {

using qvn_engine::EngineState;
using qvn_engine::kParamCount;
using qvn_engine::kValues;
using qvn_engine::ParamMask;
using qvn_engine::ValueKind;

class MemorySink final : public FrameSink {
  public:
    bool write(const float* left, const float* right, int32_t frames) override {
        samples.insert(samples.end(), left, left + frames);
        samples.insert(samples.end(), right, right + frames);
        return true;
    }
    std::vector<float> samples;
};

// A job's samples as bits (so -0 and +0 differ).
std::vector<uint32_t> renderBits(const PreparedJob& job, EngineState& engine) {
    MemorySink sink;
    EXPECT_EQ(renderPrepared(job, engine, sink, job.settings.totalFrames), Status::Ok);
    std::vector<uint32_t> bits(sink.samples.size());
    std::memcpy(bits.data(), sink.samples.data(), bits.size() * sizeof(float));
    return bits;
}

PreparedJob prepare(const std::string& text) {
    JobFile file;
    EXPECT_EQ(parseJobFile(text, file), Status::Ok) << text;
    PreparedJob prepared;
    std::string message;
    EXPECT_EQ(prepareJob(*file.jobs.at(0), file.inherited, nullptr, false, prepared, message),
              Status::Ok)
        << message;
    return prepared;
}

// The job with parameter `id` at stored value `v` wherever the job holds
// values: its own, every note's and every lock's.
PreparedJob withValue(const PreparedJob& job, int id, float v) {
    PreparedJob changed = job;
    changed.schedule.baseParams[static_cast<size_t>(id)] = v;
    for (EventValues& e : changed.schedule.eventValues) e.values[static_cast<size_t>(id)] = v;
    return changed;
}

// Stored values across a parameter's range: the ends and points between
// for continuous rows, up to eight whole values for the others.
std::vector<float> valuesAcross(int id) {
    const qvn_engine::ValueDesc& d = kValues[id];
    if (d.kind == ValueKind::Continuous) return {0.0f, 0.07f, 0.31f, 0.5f, 0.77f, 1.0f};
    std::vector<float> values;
    const int span = static_cast<int>(d.max - d.min);
    const int step = span > 7 ? span / 7 : 1;
    for (int v = static_cast<int>(d.min); v <= static_cast<int>(d.max); v += step)
        values.push_back(static_cast<float>(v));
    if (values.back() != d.max) values.push_back(d.max);
    return values;
}

struct Patch {
    const char* name;
    const char* values;                 // the job's own "values" (real units)
    const char* extra;                  // more members of the job: notes, locks
    std::vector<const char*> inactive;  // keys the mask must call inactive
    std::vector<const char*> active;    // keys the mask must call active
};

constexpr const char* kTwoNotes =
    R"("notes": [{"pitch": 48, "start": 0, "duration": 0.25, "vel": 100},
                 {"pitch": 55, "start": 0.25, "duration": 0.25, "vel": 40}])";

std::string jobText(const Patch& p) {
    std::string extra = p.extra[0] != '\0' ? p.extra : kTwoNotes;
    return std::string(R"({"rate": 24000, "bpm": 120, "beats": 1, "values": {)") + p.values +
           "}, " + extra + "}";
}

// Patches across the rules: each oscillator type, filters on and off, both
// modes, sources on and off, and notes or locks with values of their own.
const std::vector<Patch> kPatches = {
    {"defaults",
     "",
     "",
     {"osc1_fm_ratio", "osc1_bank", "sub_shape", "noise_tone", "fenv_dec", "penv_dec", "lfo_rate",
      "drive_mode", "choke_ms", "glide_vel"},
     {"osc1_shape", "flt_res", "amp_rel"}},
    {"fm without index",
     R"("osc1_type": 3, "osc1_fm_ratio": 2)",
     "",
     {"osc1_shape", "osc1_width", "osc1_fm_ratio", "osc1_unison"},
     {"osc1_fm_index"}},
    {"fm with noise",
     R"("osc1_type": 3, "osc1_fm_index": 5, "noise_level": 20, "flam_ms": 8)",
     "",
     {"osc1_shape", "osc1_detune"},
     {"osc1_width", "osc1_fm_ratio", "lfo_rate", "osc1_spread"}},
    {"silent wave, noise",
     R"("osc1_type": 2, "osc1_level": 0, "noise_level": 30, "noise_mode": 1)",
     "",
     {"osc1_bank", "osc1_shape", "osc1_width"},
     {"osc1_detune", "osc1_type"}},
    {"supersaw unfiltered",
     R"("osc1_type": 1, "flt_type": 8, "flt_env": 30, "lfo_cutoff": 12)",
     "",
     {"flt_cutoff", "flt_res", "flt_key", "fenv_atk", "lfo_cutoff", "lfo_rate", "osc1_width"},
     {"osc1_detune"}},
    {"noise oscillator, ladder",
     R"("osc1_type": 4, "flt_type": 6, "flt_res": 60, "flam_ms": 10, "osc1_spread": 0)",
     "",
     {"osc1_shape", "osc1_fm_index", "noise_tone"},
     {"flam_ms", "lfo_rate", "osc1_spread"}},
    {"drum kick",
     R"("mode": 1, "osc1_shape": 0, "body_dec": 120, "click_level": 50, "penv_amt": 24,
        "penv_mid": 12, "flt_env": 20)",
     "",
     {"amp_sus", "amp_rel", "fenv_rel", "osc1_fm_index"},
     {"body_dec", "penv_mid", "click_hz", "fenv_dec"}},
    {"unison with vibrato",
     R"("osc1_unison": 4, "osc1_detune": 30, "osc1_spread": 80, "lfo_pitch": 2, "sub_level": 40,
        "sub_shape": 2)",
     "",
     {"noise_decay", "click_hz", "flam_ms"},
     {"lfo_shape", "sub_oct", "osc1_detune"}},
    {"sub only, diode, drive",
     R"("osc1_level": 0, "sub_level": 70, "flt_type": 7, "flt_res": 50, "drive_amt": 4,
        "drive_mode": 3)",
     "",
     {"osc1_type", "osc1_shape", "osc1_spread", "osc1_unison"},
     {"drive_mode", "drive_mix", "flt_res"}},
    {"mono glide, drive mix 0",
     R"("poly": 1, "glide": 80, "glide_vel": 50, "drive_amt": 6, "drive_mix": 0)",
     "",
     {"drive_amt", "drive_mode"},
     {"glide_vel"}},
    {"ms20 with lfo and click",
     R"("flt_type": 5, "lfo_cutoff": 24, "lfo_rate": 9, "lfo_shape": 4, "click_level": 60,
        "osc1_shape": 3, "osc1_width": 20)",
     "",
     {"osc1_fm_ratio", "penv_curve"},
     {"lfo_shape", "lfo_rate", "click_hz"}},
    // A lock switches the oscillator to FM mid-note: the FM controls matter.
    {"lock to fm",
     R"("osc1_fm_index": 4)",
     R"("notes": [{"pitch": 50, "start": 0, "duration": 0.75}],
        "locks": [{"beat": 0.25, "values": {"osc1_type": 3}}])",
     {"osc1_bank"},
     {"osc1_fm_ratio", "osc1_fm_index", "osc1_width"}},
    // One note of two turns the noise layer on: its controls matter.
    {"note values",
     R"("flt_type": 8)",
     R"("notes": [{"pitch": 50, "start": 0, "duration": 0.25},
                  {"pitch": 62, "start": 0.25, "duration": 0.25,
                   "values": {"noise_level": 40, "flt_type": 0}}])",
     {"sub_oct"},
     {"noise_tone", "flt_cutoff"}},
    // A lock before a note never reaches it.
    {"lock before the note",
     R"("osc1_type": 0)",
     R"("notes": [{"pitch": 50, "start": 0.25, "duration": 0.25}],
        "locks": [{"beat": 0, "values": {"osc1_type": 3}}])",
     {"osc1_fm_index"},
     {"osc1_unison"}},
};

// Every parameter the mask calls inactive leaves the samples bit for bit
// as they were, at values across its whole range; the named keys come out
// as the row says, so the mask is neither empty nor full.
TEST(JobActive, InactiveParametersNeverChangeTheSamples) {
    auto engine = std::make_unique<EngineState>();
    for (const Patch& patch : kPatches) {
        SCOPED_TRACE(patch.name);
        const PreparedJob job = prepare(jobText(patch));
        const ParamMask mask = jobActiveParams(job.schedule);
        for (const char* key : patch.inactive)
            EXPECT_FALSE(mask.has(qvn_engine::findParam(key))) << key << " should be inactive";
        for (const char* key : patch.active)
            EXPECT_TRUE(mask.has(qvn_engine::findParam(key))) << key << " should be active";
        const std::vector<uint32_t> reference = renderBits(job, *engine);
        for (int id = 0; id < kParamCount; ++id) {
            if (mask.has(id)) continue;
            for (float v : valuesAcross(id)) {
                EXPECT_EQ(renderBits(withValue(job, id, v), *engine), reference)
                    << kValues[id].key << " at stored " << v << " changed the sound";
            }
        }
    }
}

// Master-bus and allocation parameters are read from the job's own values:
// a note's drive or polyphony never makes them matter.
TEST(JobActive, JobScopeParametersFollowTheJobsOwnValues) {
    const PreparedJob job = prepare(
        R"({"notes": [{"pitch": 60, "values": {"drive_amt": 5, "drive_mix": 50, "poly": 1}}]})");
    const ParamMask mask = jobActiveParams(job.schedule);
    EXPECT_FALSE(mask.has(qvn_engine::pid::drive_mode));
    EXPECT_FALSE(mask.has(qvn_engine::pid::glide_vel));
}

}  // namespace
}  // namespace qvn_job
