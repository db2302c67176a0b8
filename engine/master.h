#pragma once
// The master bus: level and equal-power pan, the oversampled drive and the
// output guard. Its settings come from the job's parameter set only, never
// from a voice or a lock, so they hold for the whole job.
#include "dsp/lanes.h"
#include "engine/params.h"

namespace qvn_engine {

struct MasterSettings {
    float gainL;        // level and pan gain, left
    float gainR;        // level and pan gain, right
    float driveAmount;  // 0..12
    float driveMode;    // curve index 0..5, a whole number
    float driveMix;     // wet fraction 0..1
    bool driveOn;       // whether the master drive runs
};

MasterSettings masterSettings(const ParamArray& baseParams);

// A master sample that is NaN or of magnitude 1e20 or more is written as 0.
// Inline: it runs on every output sample.
inline float outputGuard(float v) { return isUsable(v) ? v : 0.0f; }

// outputGuard() in four float lanes: an unusable lane's bits become +0.
inline qvn_dsp::Float4 outputGuard(qvn_dsp::Float4 v) {
    using qvn_dsp::Int4;
    return (qvn_dsp::Float4)((Int4)v & ((v > -kUnusableMagnitude) & (v < kUnusableMagnitude)));
}

// out[i] += outputGuard(in[i] * gain) for n samples, four at a time in
// lanes, each lane the scalar operations of one sample.
void addGuarded(const float* in, float gain, int n, float* out);

}  // namespace qvn_engine
