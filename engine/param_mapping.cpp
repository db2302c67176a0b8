/*
 * Maps parameter values through their kValues row in both directions. The row's kind picks
 * clamp-and-round for integer, choice and toggle rows; otherwise the row's curve picks a linear,
 * exponential or squared-gain map. realToParam undoes paramToReal's curves and clamps its answer
 * into [0, 1].
 */
#include "engine/param_mapping.h"

#include <algorithm>
#include <cmath>

#include "dsp/math.h"
#include "engine/params.h"

namespace qvn_engine {

float roundHalfUp(float v) {
    float s = v + 0.5f;
    if (fabsf(s) >= 8388608.0f) return s;
    return floorf(s);
}

float paramToReal(int id, float v) {
    if (id < 0 || id >= kParamCount) return 0.0f;
    const ValueDesc& d = kValues[id];
    if (std::isnan(v)) v = d.def;
    if (d.kind != ValueKind::Continuous) {
        v = std::max(d.min, v);
        v = std::min(d.max, v);
        return roundHalfUp(v);
    }
    float p = v < 0.0f ? 0.0f : std::min(1.0f, v);
    switch (d.curve) {
        case ValueCurve::Linear:
        case ValueCurve::Bipolar:
            return (d.max - d.min) * p + d.min;
        // The quotient first, then the power, then the scale by min.
        case ValueCurve::Exponential:
            // Example: flt_cutoff (20..20000 Hz) at stored 0.85 gives 1000^0.85 * 20, about 7.1
            // kHz.
            return qvn_dsp::math::powf(d.max / d.min, p) * d.min;
        case ValueCurve::Gain:
            // Stored 0.8 gives exactly 1; stored 1 gives 1.5625.
            return (p * 1.25f) * (p * 1.25f);
    }
    return d.min;
}

float realToParam(int id, float x) {
    if (id < 0 || id >= kParamCount) return 0.0f;
    const ValueDesc& d = kValues[id];
    if (std::isnan(x)) return d.def;
    if (d.kind != ValueKind::Continuous) {
        float r = roundHalfUp(x);
        r = std::max(d.min, r);
        return std::min(d.max, r);
    }
    float p;
    switch (d.curve) {
        case ValueCurve::Linear:
        case ValueCurve::Bipolar:
            p = (x - d.min) / (d.max - d.min);
            break;
        case ValueCurve::Exponential: {
            // Clamping first keeps a / min between 1 and max / min, so p lands in [0, 1]; every
            // exponential row in kValues has min above 0.
            float a = x < d.min ? d.min : std::min(d.max, x);
            p = qvn_dsp::math::logf(a / d.min) / qvn_dsp::math::logf(d.max / d.min);
            break;
        }
        case ValueCurve::Gain:
            if (x < 0.0f) return 0.0f;
            p = sqrtf(x) / 1.25f;
            break;
        default:
            return d.def;
    }
    if (p < 0.0f) return 0.0f;
    if (p > 1.0f) return 1.0f;
    return p;
}

}  // namespace qvn_engine
