/*
 * Puts every parameter on [0, 1] on top of param_mapping: continuous stored values are only
 * clamped, other kinds pass through their real value and the row's min..max span.
 */
#include "engine/param_norm.h"

#include <cmath>

#include "engine/param_mapping.h"
#include "engine/params.h"

namespace qvn_engine {

namespace {

float clampUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

float storedToNorm(int id, float stored) {
    if (id < 0 || id >= kParamCount) return 0.0f;
    const ValueDesc& d = kValues[id];
    const float v = finiteOrDefault(id, stored);
    if (d.kind == ValueKind::Continuous) return clampUnit(v);
    // Example: poly (1..8) stored 4 gives 3 / 7, about 0.43.
    return (paramToReal(id, v) - d.min) / (d.max - d.min);
}

float normToStored(int id, float norm) {
    if (id < 0 || id >= kParamCount) return 0.0f;
    const ValueDesc& d = kValues[id];
    const float n = std::isnan(norm) ? storedToNorm(id, d.def) : clampUnit(norm);
    if (d.kind == ValueKind::Continuous) return n;
    return realToParam(id, d.min + n * (d.max - d.min));
}

}  // namespace qvn_engine
