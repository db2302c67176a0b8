#include "engine/shared_osc.h"

namespace qvn_engine {

double SharedOsc::evalWave(double, double, double) { return 0.0; }

void SharedOsc::tick(const qvn::BlepTable&, double, double, double, double, int, double, double,
                     float& left, float& right) {
    left = 0.0f;
    right = 0.0f;
}

}  // namespace qvn_engine
