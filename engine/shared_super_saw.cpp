#include "engine/shared_super_saw.h"

namespace qvn_engine {

double SharedSuperSaw::detuneCurve(double) const { return 0.0; }

void SharedSuperSaw::tick(const qvn::BlepTable&, double, double, double, double, double,
                          float& left, float& right) {
    left = 0.0f;
    right = 0.0f;
}

}  // namespace qvn_engine
