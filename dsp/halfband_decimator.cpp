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

    return (float)(0.5 * (double)w + halfbandSum<Set, double>(q));
}

template <class Set>
void HalfbandDecimator<Set>::process(const float* in, int n, float* out) {
    // q: the 2M - 1 first-of-pair samples before the block, oldest first,
    // then the block's; e: the M second-of-pair samples before the block
    // (every slot of the ring but the next to write), then the block's.
    // Output t reads the run q[t .. t + 2M - 1] and w = e[t], from M pairs ago.
    double q[2 * M - 1 + kMaxBlock];
    double e[M + kMaxBlock];
    const float* older = oddHistory + oddPos + 1;
    for (int j = 0; j < 2 * M - 1; ++j) q[j] = older[j];
    for (int j = 0; j < M; ++j) {
        const int slot = evenPos + 1 + j;
        e[j] = evenDelay[slot > M ? slot - (M + 1) : slot];
    }
    for (int t = 0; t < n; ++t) {
        q[2 * M - 1 + t] = in[2 * t];
        e[M + t] = in[2 * t + 1];
    }

    int t = 0;
    for (; t + 4 <= n; t += 4) {
        const Double2x2 sum = halfbandSum<Set, Double2x2>(q + t);
        const Double2 y[2] = {0.5 * loadLanes<Double2>(e + t) + sum.lo,
                              0.5 * loadLanes<Double2>(e + t + 2) + sum.hi};
        for (int j = 0; j < 4; ++j) out[t + j] = (float)y[j / 2][j % 2];
    }
    for (; t < n; ++t) out[t] = (float)(0.5 * e[t] + halfbandSum<Set, double>(q + t));

    for (t = 0; t < n; ++t) {
        oddHistory[oddPos] = in[2 * t];
        oddHistory[oddPos + 2 * M] = in[2 * t];
        oddPos = oddPos + 1 == 2 * M ? 0 : oddPos + 1;
        evenDelay[evenPos] = in[2 * t + 1];
        evenPos = evenPos == M ? 0 : evenPos + 1;
    }
}

template struct HalfbandDecimator<HalfbandSteep>;
template struct HalfbandDecimator<HalfbandWide>;

}  // namespace qvn
