#include "engine/voice.h"

namespace qvn_engine {

bool Voice::renderChunk(const qvn::BlepTable&, double, float*, float*, int) { return active; }

}  // namespace qvn_engine
