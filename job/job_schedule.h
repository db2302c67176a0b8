#pragma once
// One job object read into its settings and its schedule (job/schedule.h):
// the JSON side of the schedule.
#include <cstdint>
#include <string>

#include "engine/params.h"
#include "job/schedule.h"
#include "json/json.h"

namespace qvn_job {

// The id a "values" member key names: a parameter key, or leading decimal
// digits (taken modulo 2^32); -1 when it names no parameter.
int paramIdFromKey(const std::string& key);

// Applies a JSON object of parameter values to `params` (a ParamArray) and
// adds the ids it sets to `mask` unless that is null. Keys name a parameter by its key or by
// leading decimal digits; members are visited in key order, so a later key for one id wins.
void fillParamsFromJson(const qvn_json::Json* values, bool rawValues, float* params,
                        qvn_engine::ParamMask* mask);

// Reads the job's settings over the inherited ones. False when the job has
// no usable output path (then nothing else about it matters).
bool readJobSettings(const qvn_json::Json& job, double rate, double bpm, bool rawValues,
                     JobSettings& settings);

// Builds the parameter set and the sorted event list of a job whose
// settings were read by readJobSettings.
void buildSchedule(const qvn_json::Json& job, const JobSettings& settings, JobSchedule& schedule);

}  // namespace qvn_job
