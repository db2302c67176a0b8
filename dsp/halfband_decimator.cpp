#include "dsp/halfband_decimator.h"

#include <cstring>

#include "dsp/simd_dispatch.h"

namespace qvn_dsp {

namespace {

// Outputs of a block from q, the 2M - 1 first-of-pair samples before it and
// then its own n, and e, the M second-of-pair samples before it and then its
// own, all widened: output t reads the run q[t .. t + 2M - 1] and e[t], from
// M pairs ago. Quad is four double lanes, as two SSE2 vectors or one AVX2
// vector; outputs go out four at a time.
template <class Set, class Quad>
QVN_INLINE void decimateRuns(const double* q, const double* e, int n, float* out) {
    int t = 0;
    for (; t + 4 <= n; t += 4) {
        const Quad sum = halfbandSum<Set, Quad>(q + t);
        storeFloats(out + t, 0.5 * loadLanes<Quad>(e + t) + sum);
    }
    for (; t < n; ++t) out[t] = (float)(0.5 * e[t] + halfbandSum<Set, double>(q + t));
}

// The same for `W` voice-interleaved filters: q[j x W + v] and e[j x W + v],
// the histories before the block, to which the block's pairs are appended
// here; lanes of type V across the voices.
template <class Set, class V, int W>
QVN_INLINE void decimateLanes(double* q, double* e, const float* in, int n, float* out) {
    constexpr int M = Set::kSize;
    constexpr int kLanes = sizeof(V) / sizeof(double);
    for (int t = 0; t < n; ++t) {
        for (int v = 0; v < W; ++v) {
            q[(2 * M - 1 + t) * W + v] = in[2 * t * W + v];
            e[(M + t) * W + v] = in[(2 * t + 1) * W + v];
        }
    }
    constexpr int K = W / kLanes;
    for (int t = 0; t < n; ++t) {
        const double* run = q + t * W;
        V sum[K];
        halfbandLaneSums<Set, V, W>(run, sum);
        for (int k = 0; k < K; ++k) {
            storeFloats(out + t * W + k * kLanes,
                        0.5 * loadLanes<V>(e + t * W + k * kLanes) + sum[k]);
        }
    }
}

template <class Set>
void runsBaseline(const double* q, const double* e, int n, float* out) {
    decimateRuns<Set, Double2x2>(q, e, n, out);
}

template <class Set, int W>
void lanesBaseline(double* q, double* e, const float* in, int n, float* out) {
    decimateLanes<Set, Double2, W>(q, e, in, n, out);
}

#if QVN_AVX2_KERNELS
template <class Set>
QVN_TARGET_AVX2 void runsAvx2(const double* q, const double* e, int n, float* out) {
    decimateRuns<Set, Double4>(q, e, n, out);
}

template <class Set, int W>
QVN_TARGET_AVX2 void lanesAvx2(double* q, double* e, const float* in, int n, float* out) {
    decimateLanes<Set, Double4, W>(q, e, in, n, out);
}
#endif

}  // namespace

template <class Set>
void HalfbandDecimator<Set>::clear() {
    for (double& v : oddHistory) v = 0.0;
    for (double& v : evenHistory) v = 0.0;
}

template <class Set>
float HalfbandDecimator<Set>::tick(float a, float b) {
    const float in[2] = {a, b};
    float out;
    process(in, 1, &out);
    return out;
}

template <class Set>
void HalfbandDecimator<Set>::process(const float* in, int n, float* out) {
    double q[2 * M - 1 + kMaxBlock];
    double e[M + kMaxBlock];
    std::memcpy(q, oddHistory, sizeof oddHistory);
    std::memcpy(e, evenHistory, sizeof evenHistory);
    // Two pairs at a time, which the compiler widens as vectors.
    int t = 0;
    for (; t + 2 <= n; t += 2) {
        const float a0 = in[2 * t], b0 = in[2 * t + 1], a1 = in[2 * t + 2], b1 = in[2 * t + 3];
        q[2 * M - 1 + t] = a0;
        q[2 * M + t] = a1;
        e[M + t] = b0;
        e[M + 1 + t] = b1;
    }
    if (t < n) {
        q[2 * M - 1 + t] = in[2 * t];
        e[M + t] = in[2 * t + 1];
    }
#if QVN_AVX2_KERNELS
    if (useAvx2()) {
        runsAvx2<Set>(q, e, n, out);
    } else {
        runsBaseline<Set>(q, e, n, out);
    }
#else
    runsBaseline<Set>(q, e, n, out);
#endif
    std::memcpy(oddHistory, q + n, sizeof oddHistory);
    std::memcpy(evenHistory, e + n, sizeof evenHistory);
}

template <class Set>
void HalfbandDecimator<Set>::processLanes(HalfbandDecimator* const* filters, int width,
                                          const float* in, int n, float* out) {
    alignas(32) double q[(2 * M - 1 + kMaxBlock) * kMaxLanes];
    alignas(32) double e[(M + kMaxBlock) * kMaxLanes];
    for (int v = 0; v < width; ++v) {
        const HalfbandDecimator* f = filters[v];
        for (int j = 0; j < 2 * M - 1; ++j)
            q[j * width + v] = f != nullptr ? f->oddHistory[j] : 0.0;
        for (int j = 0; j < M; ++j) e[j * width + v] = f != nullptr ? f->evenHistory[j] : 0.0;
    }
    const bool wide = width == 8;
#if QVN_AVX2_KERNELS
    if (useAvx2()) {
        wide ? lanesAvx2<Set, 8>(q, e, in, n, out) : lanesAvx2<Set, 4>(q, e, in, n, out);
    } else {
        wide ? lanesBaseline<Set, 8>(q, e, in, n, out) : lanesBaseline<Set, 4>(q, e, in, n, out);
    }
#else
    wide ? lanesBaseline<Set, 8>(q, e, in, n, out) : lanesBaseline<Set, 4>(q, e, in, n, out);
#endif

    for (int v = 0; v < width; ++v) {
        HalfbandDecimator* f = filters[v];
        if (f == nullptr) continue;
        for (int j = 0; j < 2 * M - 1; ++j) f->oddHistory[j] = q[(n + j) * width + v];
        for (int j = 0; j < M; ++j) f->evenHistory[j] = e[(n + j) * width + v];
    }
}

template struct HalfbandDecimator<HalfbandSteep>;
template struct HalfbandDecimator<HalfbandWide>;

}  // namespace qvn_dsp
