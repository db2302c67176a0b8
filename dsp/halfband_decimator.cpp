#include "dsp/halfband_decimator.h"

namespace qvn {

template <class Set>
void HalfbandDecimator<Set>::clear() {
    for (float& v : oddHistory) v = 0.0f;
    for (float& v : evenDelay) v = 0.0f;
    oddPos = 0;
    evenPos = 0;
}

template <class Set>
float HalfbandDecimator<Set>::tick(float a, float b) {
    oddHistory[oddPos] = a;
    oddHistory[oddPos + 2 * M] = a;
    const float* q = oddHistory + oddPos + 1;
    oddPos = oddPos + 1 == 2 * M ? 0 : oddPos + 1;

    // M + 1 slots: after the write, the slot ahead holds the B' of M pairs ago.
    evenDelay[evenPos] = b;
    evenPos = evenPos == M ? 0 : evenPos + 1;
    const float w = evenDelay[evenPos];

    double total = 0.0;
    for (int i = 0; i < M; ++i) {
        total += Set::kCoefs[i] * ((double)q[M - 1 - i] + (double)q[M + i]);
    }
    return (float)(0.5 * (double)w + total);
}

template struct HalfbandDecimator<HalfbandSteep>;
template struct HalfbandDecimator<HalfbandWide>;

}  // namespace qvn
