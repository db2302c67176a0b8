#include "dataset/columns.h"

#include "engine/description.h"
#include "engine/param_norm.h"
#include "job/job_active.h"
#include "job/job_schedule.h"

namespace qvn_job {

std::string parameterColumnsJson(const Recipe& recipe) {
    std::string s = "[";
    for (int id = 0; id < qvn_engine::kParamCount; ++id) {
        const ParamRule::Kind kind = recipe.rules[id].kind;
        const bool sampled = kind != ParamRule::Kind::Keep && kind != ParamRule::Kind::Fixed;
        s += id == 0 ? "\n    {" : ",\n    {";
        s += qvn_engine::parameterFieldsJson(id);
        s += sampled ? ", \"sampled\": true}" : ", \"sampled\": false}";
    }
    s += "\n  ]";
    return s;
}

ItemColumns itemColumns(const qvn_engine::ParamArray& stored, const qvn_json::Json& job) {
    ItemColumns c;
    for (int id = 0; id < qvn_engine::kParamCount; ++id)
        c.norm[static_cast<size_t>(id)] =
            qvn_engine::storedToNorm(id, stored[static_cast<size_t>(id)]);
    JobSettings settings;
    readJobSettings(job, 48000.0, 120.0, false, settings);
    JobSchedule schedule;
    buildSchedule(job, settings, schedule);
    const qvn_engine::ParamMask mask = jobActiveParams(schedule);
    for (int id = 0; id < qvn_engine::kParamCount; ++id)
        c.active[static_cast<size_t>(id)] = mask.has(id) ? 1 : 0;
    return c;
}

}  // namespace qvn_job
