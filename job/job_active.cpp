#include "job/job_active.h"

#include <map>
#include <vector>

#include "engine/active_mask.h"

namespace qvn_job {

using qvn_engine::kActiveRules;
using qvn_engine::kParamCount;
using qvn_engine::ParamMask;
using qvn_engine::Scope;

ParamMask jobActiveParams(const JobSchedule& schedule) {
    // The earliest start of each distinct set of note values (-1: the job's
    // own), so that notes sharing values are judged once, with every lock
    // that can reach any of them.
    std::map<int32_t, int32_t> firstFrame;
    for (const Event& event : schedule.events) {
        if (event.type != EventType::NoteOn) continue;
        auto [it, fresh] = firstFrame.emplace(event.valuesIndex, event.frame);
        if (!fresh && event.frame < it->second) it->second = event.frame;
    }
    if (firstFrame.empty()) firstFrame.emplace(-1, 0);

    ParamMask voice{};
    std::vector<qvn_engine::LockValues> locks;
    for (const auto& [valuesIndex, frame] : firstFrame) {
        locks.clear();
        // Locks at a note's own frame come after it and reach it.
        for (const Event& event : schedule.events) {
            if (event.type != EventType::Lock || event.valuesIndex < 0 || event.frame < frame)
                continue;
            const EventValues& v = schedule.eventValues[static_cast<size_t>(event.valuesIndex)];
            locks.push_back({&v.mask, v.values.data()});
        }
        const qvn_engine::ParamArray& values =
            valuesIndex < 0 ? schedule.baseParams
                            : schedule.eventValues[static_cast<size_t>(valuesIndex)].values;
        const ParamMask m = qvn_engine::activeParams(values, locks.data(), locks.size());
        for (int w = 0; w < 4; ++w) voice.words[w] |= m.words[w];
    }

    const ParamMask job = qvn_engine::activeParams(schedule.baseParams);
    ParamMask result{};
    for (int id = 0; id < kParamCount; ++id) {
        const bool jobScope = kActiveRules[id].scope == Scope::Job;
        if (jobScope ? job.has(id) : voice.has(id)) result.add(id);
    }
    return result;
}

}  // namespace qvn_job
