#pragma once
// The active mask of a whole job: the parameters that can change its sound
// through any of its notes and locks (engine/active_mask.h gives the rules).
#include "engine/params.h"
#include "job/schedule.h"

namespace qvn_job {

// Voice parameters are judged note by note, from the note's values (the
// job's with the note's own over them) and every lock from the note's start
// on, since a lock can switch the oscillator mid-note; a parameter is active
// when it is for any note. A job without notes is judged from its own values,
// as a patch. Parameters the engine reads from the job's own values only
// (Scope::Job) are judged from those.
qvn_engine::ParamMask jobActiveParams(const JobSchedule& schedule);

}  // namespace qvn_job
