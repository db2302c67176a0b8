/*
 * Builds what a data set stores per parameter column: the manifest's column list, marked with
 * whether the recipe draws each column, and, per item, the normalised values and the active mask.
 * The mask is read from the item's own job text, passed through the same job parsing, settings and
 * scheduling steps that a render uses.
 */
#include "dataset/columns.h"

#include "dataset/sampler.h"
#include "engine/param_norm.h"
#include "job/description.h"
#include "job/job_active.h"
#include "job/job_file.h"
#include "job/job_schedule.h"

namespace qvn_job {

std::string parameterColumnsJson(const Recipe& recipe) {
    std::string s = "[";
    for (int id = 0; id < qvn_engine::kParamCount; ++id) {
        const ParamRule::Kind kind = recipe.rules[id].kind;
        // Keep and Fixed rules hold a column at one value across the set, so every other rule kind
        // counts as sampled.
        const bool sampled = kind != ParamRule::Kind::Keep && kind != ParamRule::Kind::Fixed;
        s += id == 0 ? "\n    " : ",\n    ";
        s += parameterFields(id).add("sampled", sampled).str();
    }
    s += "\n  ]";
    return s;
}

ItemColumns itemColumns(const Recipe& recipe, const qvn_engine::ParamArray& stored) {
    ItemColumns c;
    for (int id = 0; id < qvn_engine::kParamCount; ++id)
        c.norm[static_cast<size_t>(id)] =
            qvn_engine::storedToNorm(id, stored[static_cast<size_t>(id)]);
    // The schedule of the item's job: the pitch and velocity of a drawn note
    // change no parameter's part in the sound.
    ItemDraw draw;
    draw.stored = stored;
    // The recipe's first pitch and velocity give the job a valid note, with 60 and 100 when the
    // lists are empty.
    draw.pitch = recipe.pitches.empty() ? 60 : recipe.pitches[0];
    draw.velocity = recipe.velocities.empty() ? 100 : recipe.velocities[0];
    JobFile file;
    JobSchedule schedule;
    // If the job text does not parse, the schedule stays default-constructed and the mask is taken
    // from that.
    if (parseJobFile(itemJobJson(recipe, draw, "item.wav"), file) == Status::Ok) {
        JobSettings settings;
        // Only the file's first job is read, with the settings the file passes down to its jobs.
        readJobSettings(*file.jobs[0], file.inherited.rate, file.inherited.bpm,
                        file.inherited.rawValues, settings);
        buildSchedule(*file.jobs[0], settings, schedule);
    }
    const qvn_engine::ParamMask mask = jobActiveParams(schedule);
    for (int id = 0; id < qvn_engine::kParamCount; ++id)
        c.active[static_cast<size_t>(id)] = mask.has(id) ? 1 : 0;
    return c;
}

}  // namespace qvn_job
