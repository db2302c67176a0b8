#include "job/render_job.h"

#include <cstdio>

namespace qvn_job {

bool renderOneJob(const qvn_json::Json& job, double rate, double bpm, bool rawValues) {
    (void)rate;
    (void)bpm;
    (void)rawValues;
    const qvn_json::Json* out = job.get("out");
    if (out == nullptr || out->tag != qvn_json::JsonTag::String || out->text.empty()) {
        std::fputs("job missing 'out'\n", stderr);
        return false;
    }
    return false;
}

}  // namespace qvn_job
