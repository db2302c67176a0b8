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

    a = (float)(2.0 * halfbandSum<Set, double>(p));
    b = p[M];
}

template <class Set>
void HalfbandInterpolator<Set>::process(const float* in, int n, float* out) {
    // d holds the 2M - 1 inputs before the block, oldest first, then the
    // block: the run of output t is d[t .. t + 2M - 1].
    double d[2 * M - 1 + kMaxBlock];
    const float* older = history + histPos + 1;
    for (int j = 0; j < 2 * M - 1; ++j) d[j] = older[j];
    for (int t = 0; t < n; ++t) d[2 * M - 1 + t] = in[t];

    int t = 0;
    for (; t + 4 <= n; t += 4) {
        const Double2x2 sum = halfbandSum<Set, Double2x2>(d + t);
        const Double2 a[2] = {2.0 * sum.lo, 2.0 * sum.hi};
        for (int j = 0; j < 4; ++j) {
            out[2 * (t + j)] = (float)a[j / 2][j % 2];
            out[2 * (t + j) + 1] = (float)d[t + j + M];
        }
    }
    for (; t < n; ++t) {
        out[2 * t] = (float)(2.0 * halfbandSum<Set, double>(d + t));
        out[2 * t + 1] = (float)d[t + M];
    }

    for (t = 0; t < n; ++t) {
        history[histPos] = in[t];
        history[histPos + 2 * M] = in[t];
        histPos = histPos + 1 == 2 * M ? 0 : histPos + 1;
    }
}

template struct HalfbandInterpolator<HalfbandSteep>;
template struct HalfbandInterpolator<HalfbandWide>;

}  // namespace qvn
