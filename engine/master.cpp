#include "engine/master.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/math.h"

namespace qvn_engine {

namespace {

// The pan law in single precision. The oscillators keep their own double
// forms of sqrt 2 (correctly rounded in the wavetable oscillator, 1.41421356
// in the classic one): each gives its own output bits, so they stay apart.
constexpr float kQuarterPiF = 0.7853982f;
constexpr float kSqrt2F = 1.4142135f;

// A stored continuous value limited to [0, 1] the way the value mapping does.
float unit(const ParamArray& params, int id) {
    const float v = finiteOrDefault(id, params[id]);
    return v < 0.0f ? 0.0f : std::min(1.0f, v);
}

}  // namespace

MasterSettings masterSettings(const ParamArray& baseParams) {
    MasterSettings m;
    const float level = unit(baseParams, pid::level);
    const float g = (level * 1.25f) * (level * 1.25f);
    // Equal-power pan: the angle runs over a quarter turn, scaled by sqrt 2 so
    // the centre keeps the level.
    const float p = std::clamp((unit(baseParams, pid::pan) * 200.0f - 100.0f) * 0.01f, -1.0f, 1.0f);
    const float a = (p + 1.0f) * kQuarterPiF;
    m.gainL = (g * qvn_dsp::math::cosf(a)) * kSqrt2F;
    m.gainR = (g * qvn_dsp::math::sinf(a)) * kSqrt2F;
    m.driveAmount = unit(baseParams, pid::drive_amt) * 12.0f;
    const float mode =
        std::clamp(finiteOrDefault(pid::drive_mode, baseParams[pid::drive_mode]), 0.0f, 5.0f);
    m.driveMode = std::floor(mode + 0.5f);
    m.driveMix = (unit(baseParams, pid::drive_mix) * 100.0f) * 0.01f;
    m.driveOn = m.driveAmount > 0.001f && m.driveMix > 0.0001f;
    return m;
}

void guardedGain(const float* in, float gain, int n, float* out) {
    const qvn_dsp::Float4 gains = {gain, gain, gain, gain};
    const qvn_dsp::Float4 zeros = {};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        qvn_dsp::Float4 x;
        std::memcpy(&x, in + i, sizeof x);
        const qvn_dsp::Float4 o = zeros + outputGuard(x * gains);
        std::memcpy(out + i, &o, sizeof o);
    }
    for (; i < n; ++i) out[i] = 0.0f + outputGuard(in[i] * gain);
}

}  // namespace qvn_engine
