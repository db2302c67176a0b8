#include "dsp/halfband_interpolator.h"

namespace qvn {

template <class Set>
void HalfbandInterpolator<Set>::clear() {
    for (float& v : history) v = 0.0f;
    histPos = 0;
}

template <class Set>
void HalfbandInterpolator<Set>::tick(float x, float& a, float& b) {
    history[histPos] = x;
    history[histPos + 2 * M] = x;
    // The doubled buffer makes the 2M newest inputs one straight run, oldest first.
    const float* p = history + histPos + 1;
    histPos = histPos + 1 == 2 * M ? 0 : histPos + 1;

    double sum = 0.0;
    for (int i = 0; i < M; ++i) {
        sum += Set::kCoefs[i] * ((double)p[M - 1 - i] + (double)p[M + i]);
    }
    a = (float)(2.0 * sum);
    b = p[M];
}

template struct HalfbandInterpolator<HalfbandSteep>;
template struct HalfbandInterpolator<HalfbandWide>;

}  // namespace qvn
