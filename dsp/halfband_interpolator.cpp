#include "dsp/halfband_interpolator.h"

#include <cstring>

#include "dsp/simd_dispatch.h"

namespace qvn_dsp {

namespace {

// Outputs of a block from d, the 2M - 1 inputs before it and then its own
// n, all widened: output t reads the run d[t .. t + 2M - 1]. Quad is four
// double lanes, as two SSE2 vectors or one AVX2 vector; outputs go out four
// pairs at a time.
template <class Set, class Quad>
QVN_INLINE void interpolateRuns(const double* d, int n, float* out) {
    constexpr int M = Set::kSize;
    int t = 0;
    for (; t + 4 <= n; t += 4) {
        const Quad sum = halfbandSum<Set, Quad>(d + t);
        const Quad a = 2.0 * sum;
        float pairs[8];
        for (int j = 0; j < 4; ++j) {
            pairs[2 * j] = (float)laneOf(a, j);
            pairs[2 * j + 1] = (float)d[t + j + M];
        }
        std::memcpy(out + 2 * t, pairs, sizeof pairs);
    }
    for (; t < n; ++t) {
        out[2 * t] = (float)(2.0 * halfbandSum<Set, double>(d + t));
        out[2 * t + 1] = (float)d[t + M];
    }
}

// The same for `W` voice-interleaved filters: d[j x W + v], the history
// before the block, to which the block's inputs are appended here; lanes
// of type V across the voices.
template <class Set, class V, int W>
QVN_INLINE void interpolateLanes(double* d, const float* in, int n, float* out) {
    constexpr int M = Set::kSize;
    constexpr int kLanes = sizeof(V) / sizeof(double);
    constexpr int K = W / kLanes;
    for (int s = 0; s < n * W; ++s) d[(2 * M - 1) * W + s] = in[s];
    for (int t = 0; t < n; ++t) {
        const double* run = d + t * W;
        V sum[K];
        halfbandLaneSums<Set, V, W>(run, sum);
        for (int k = 0; k < K; ++k) {
            storeFloats(out + 2 * t * W + k * kLanes, 2.0 * sum[k]);
            storeFloats(out + (2 * t + 1) * W + k * kLanes, loadLanes<V>(run + M * W + k * kLanes));
        }
    }
}

template <class Set>
void runsBaseline(const double* d, int n, float* out) {
    interpolateRuns<Set, Double2x2>(d, n, out);
}

template <class Set, int W>
void lanesBaseline(double* d, const float* in, int n, float* out) {
    interpolateLanes<Set, Double2, W>(d, in, n, out);
}

#if QVN_AVX2_KERNELS
template <class Set>
QVN_TARGET_AVX2 void runsAvx2(const double* d, int n, float* out) {
    interpolateRuns<Set, Double4>(d, n, out);
}

template <class Set, int W>
QVN_TARGET_AVX2 void lanesAvx2(double* d, const float* in, int n, float* out) {
    interpolateLanes<Set, Double4, W>(d, in, n, out);
}
#endif

}  // namespace

template <class Set>
void HalfbandInterpolator<Set>::clear() {
    for (double& v : history) v = 0.0;
}

template <class Set>
void HalfbandInterpolator<Set>::tick(float x, float& a, float& b) {
    float out[2];
    process(&x, 1, out);
    a = out[0];
    b = out[1];
}

template <class Set>
void HalfbandInterpolator<Set>::process(const float* in, int n, float* out) {
    double d[2 * M - 1 + kMaxBlock];
    std::memcpy(d, history, sizeof history);
    for (int t = 0; t < n; ++t) d[2 * M - 1 + t] = in[t];
#if QVN_AVX2_KERNELS
    if (useAvx2()) {
        runsAvx2<Set>(d, n, out);
    } else {
        runsBaseline<Set>(d, n, out);
    }
#else
    runsBaseline<Set>(d, n, out);
#endif
    std::memcpy(history, d + n, sizeof history);
}

template <class Set>
void HalfbandInterpolator<Set>::processLanes(HalfbandInterpolator* const* filters, int width,
                                             const float* in, int n, float* out) {
    alignas(32) double d[(2 * M - 1 + kMaxBlock) * kMaxLanes];
    for (int v = 0; v < width; ++v) {
        const double* h = filters[v] != nullptr ? filters[v]->history : nullptr;
        for (int j = 0; j < 2 * M - 1; ++j) d[j * width + v] = h != nullptr ? h[j] : 0.0;
    }
    const bool wide = width == 8;
#if QVN_AVX2_KERNELS
    if (useAvx2()) {
        wide ? lanesAvx2<Set, 8>(d, in, n, out) : lanesAvx2<Set, 4>(d, in, n, out);
    } else {
        wide ? lanesBaseline<Set, 8>(d, in, n, out) : lanesBaseline<Set, 4>(d, in, n, out);
    }
#else
    wide ? lanesBaseline<Set, 8>(d, in, n, out) : lanesBaseline<Set, 4>(d, in, n, out);
#endif

    for (int v = 0; v < width; ++v) {
        if (filters[v] == nullptr) continue;
        for (int j = 0; j < 2 * M - 1; ++j) filters[v]->history[j] = d[(n + j) * width + v];
    }
}

template struct HalfbandInterpolator<HalfbandSteep>;
template struct HalfbandInterpolator<HalfbandWide>;

}  // namespace qvn_dsp
