/*
 * Turns job results into JSON stats lines and a totals line, and reads an earlier stats file back
 * for resuming. statsLine writes one line per JobResult, with the levels of both channels only
 * when the job was metered. Totals gathers counts and sums as each result is added, and line()
 * reports them together with the wall time and worker count. readRecordedOutputs keeps, keyed by
 * "out", the hashes and output settings of the earlier lines whose status was ok or skipped.
 */
#include "apps/batch/stats.h"

#include <fstream>

#include "apps/common/messages.h"
#include "json/json.h"
#include "json/json_text.h"

namespace qvn_batch {

using qvn_json::JsonLine;

namespace {

// One channel's levels as a JSON object, inserted raw into the "channels" array of a stats line.
std::string channelJson(const qvn_job::ChannelLevels& c) {
    return JsonLine()
        .add("peak", c.peak)
        .add("peak_dbfs", c.peakDbfs)
        .add("rms_dbfs", c.rmsDbfs)
        .add("dc", c.dc)
        .add("over", c.over)
        .add("non_finite", c.nonFinite)
        .str();
}

}  // namespace

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok:
            return "ok";
        case Outcome::Failed:
            return "failed";
        case Outcome::Refused:
            return "refused";
        case Outcome::Skipped:
            return "skipped";
    }
    // Reached only for a value outside the four enumerators, which is reported as failed.
    return "failed";
}

std::string statsLine(const JobResult& r) {
    JsonLine line;
    // The per-job realtime factor is audio seconds per CPU second, or 0 when no CPU time was
    // measured: 480000 frames at 48000 Hz rendered in 2.5 CPU seconds gives 10 / 2.5 = 4.
    line.add("file", r.file)
        .add("job", r.job)
        .add("index", r.index)
        .add("out", r.out)
        .add("frames", int64_t(r.frames))
        .add("rate", r.rate)
        .add("status", outcomeName(r.outcome))
        .add("error", r.error)
        .add("problems", r.problems)
        .add("cpu_seconds", r.cpuSeconds)
        .add("realtime_factor", r.cpuSeconds > 0.0 ? r.audioSeconds() / r.cpuSeconds : 0.0)
        .add("sha256", r.sha256)
        .add("samples_sha256", r.samplesSha256)
        .addRaw("output", qvn_job::outputJson(r.output, r.shaping));
    // The key is written either way, as null for a job that was not metered, so every line has the
    // same keys.
    if (r.metered)
        line.addRaw("channels", "[" + channelJson(r.left) + ", " + channelJson(r.right) + "]");
    else
        line.addRaw("channels", "null");
    return line.str();
}

// Problems and CPU seconds count for every outcome; frames and audio seconds count only for jobs
// that came out ok.
void Totals::add(const JobResult& r) {
    ++jobs_;
    problems_ += r.problems;
    switch (r.outcome) {
        case Outcome::Ok:
            ++ok_;
            frames_ += r.frames;
            audio_ += r.audioSeconds();
            break;
        case Outcome::Failed:
            ++failed_;
            break;
        case Outcome::Refused:
            ++refused_;
            break;
        case Outcome::Skipped:
            ++skipped_;
            break;
    }
    cpu_ += r.cpuSeconds;
}

// This realtime factor divides by wall time rather than CPU time, so with several workers it can
// be higher than that of any single job.
std::string Totals::line(double wallSeconds, int workers) const {
    return JsonLine()
        .add("totals", true)
        .add("jobs", jobs_)
        .add("ok", ok_)
        .add("failed", failed_)
        .add("refused", refused_)
        .add("skipped", skipped_)
        .add("problems", problems_)
        .add("frames", frames_)
        .add("audio_seconds", audio_)
        .add("cpu_seconds", cpu_)
        .add("wall_seconds", wallSeconds)
        .add("workers", workers)
        .add("realtime_factor", wallSeconds > 0.0 ? audio_ / wallSeconds : 0.0)
        .add("engine_version", qvn_apps::releaseVersion())
        .str();
}

namespace {

// The output object of a stats line; false when it is not one.
bool readOutput(const qvn_json::Json& o, Recorded& r) {
    using qvn_json::JsonTag;
    const qvn_json::Json* gain = o.get("gain");
    const qvn_json::Json* silent = o.get("silent");
    const qvn_json::Json* clipped = o.get("clipped");
    // Besides the settings that readOutputSettings accepts, the object must carry a numeric gain,
    // a boolean silent and a numeric clipped count.
    if (!qvn_job::readOutputSettings(o, r.output) || gain == nullptr ||
        gain->tag != JsonTag::Number || silent == nullptr || silent->tag != JsonTag::Bool ||
        clipped == nullptr || clipped->tag != JsonTag::Number)
        return false;
    r.shaping.gain = static_cast<float>(gain->number);
    r.shaping.silent = silent->boolean;
    // The clipped count is truncated toward zero when it is converted to an integer.
    r.shaping.clipped = static_cast<int64_t>(clipped->number);
    return true;
}

}  // namespace

void readRecordedOutputs(const std::string& path,
                         std::unordered_map<std::string, Recorded>& byOut) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened fails the first getline, so it records nothing.
    for (std::string text; std::getline(in, text);) {
        qvn_json::Json line;
        qvn_json::Parser parser(text);
        // A half-written last line fails to parse and is skipped here.
        if (!parser.parse(line) || line.tag != qvn_json::JsonTag::Object) continue;
        const qvn_json::Json* out = line.get("out");
        const qvn_json::Json* status = line.get("status");
        const qvn_json::Json* sha = line.get("sha256");
        // The totals line has no "out" and is skipped here. A failed job's empty sha256 is skipped
        // too, because a record needs a 64-character digest.
        if (out == nullptr || status == nullptr || sha == nullptr ||
            out->tag != qvn_json::JsonTag::String || sha->tag != qvn_json::JsonTag::String ||
            sha->text.size() != 64)
            continue;
        // Only ok and skipped lines stand for an output that is known to be good.
        if (status->text != "ok" && status->text != "skipped") continue;
        Recorded r;
        r.sha256 = sha->text;
        if (const qvn_json::Json* samples = line.get("samples_sha256");
            samples != nullptr && samples->tag == qvn_json::JsonTag::String)
            r.samplesSha256 = samples->text;
        const qvn_json::Json* output = line.get("output");
        // A line with no output object keeps the default settings of Recorded; a line whose output
        // object is malformed is dropped entirely.
        if (output != nullptr && output->tag == qvn_json::JsonTag::Object &&
            !readOutput(*output, r))
            continue;
        // A later line for the same "out" replaces an earlier one, so the last record wins.
        byOut[out->text] = r;
    }
}

}  // namespace qvn_batch
