#pragma once
// Fixed-width lane vectors for running one computation on independent data
// side by side: neighbouring time positions of a block, or the filters of
// several voices. Every lane is an ordinary IEEE operation in its own
// precision (the build never contracts into fused multiply-adds) and nothing
// is summed across lanes, so each lane gives the bits the scalar code gives.
// Overloads for plain float and double let one template serve both forms.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Helpers a kernel's SSE2 and AVX2 builds share are inlined into each, so
// every build runs them with its own instruction set (and -O0 too).
#define QVN_INLINE inline __attribute__((always_inline))

namespace qvn_dsp {

typedef double Double2 __attribute__((vector_size(16)));  // two double lanes
typedef float Float4 __attribute__((vector_size(16)));    // four float lanes
typedef int Int4 __attribute__((vector_size(16)));        // Float4 comparison masks
// Four double lanes in one vector, for AVX2 kernels (see simd_dispatch.h).
// Helpers taking or returning it are always inlined into those kernels, so
// no SSE2 code passes one; the dsp library is built with -Wno-psabi, which
// silences the ABI note such helpers would draw otherwise.
typedef double Double4 __attribute__((vector_size(32)));

// Four double lanes as two vectors, for loops that do two vectors' work per
// step (sharing a broadcast constant, say).
struct Double2x2 {
    Double2 lo;  // lanes 0 and 1
    Double2 hi;  // lanes 2 and 3
};
QVN_INLINE Double2x2 operator+(Double2x2 a, Double2x2 b) { return {a.lo + b.lo, a.hi + b.hi}; }
QVN_INLINE Double2x2& operator+=(Double2x2& a, Double2x2 b) { return a = a + b; }
QVN_INLINE Double2x2 operator-(Double2x2 a, Double2x2 b) { return {a.lo - b.lo, a.hi - b.hi}; }
QVN_INLINE Double2x2 operator*(Double2x2 a, Double2x2 b) { return {a.lo * b.lo, a.hi * b.hi}; }
QVN_INLINE Double2x2 operator*(double c, Double2x2 a) { return {c * a.lo, c * a.hi}; }
QVN_INLINE Double2x2 operator*(Double2x2 a, double c) { return {a.lo * c, a.hi * c}; }

// N consecutive values from p, which need not be aligned.
template <class T>
QVN_INLINE T loadLanes(const double* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <>
QVN_INLINE Double2x2 loadLanes<Double2x2>(const double* p) {
    return {loadLanes<Double2>(p), loadLanes<Double2>(p + 2)};
}

// out[i] = f(x[i]) for i in [0, n): whole lanes of V, then the rest one value
// at a time. f is a function object whose call operator is a template over
// double and V, so the tail gets the same bits as a lane would.
template <class V, class F>
QVN_INLINE void mapLanes(const double* x, int n, double* out, F f) {
    constexpr int kWidth = sizeof(V) / sizeof(double);
    int i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        const V y = f(loadLanes<V>(x + i));
        std::memcpy(out + i, &y, sizeof y);
    }
    for (; i < n; ++i) out[i] = f(x[i]);
}

// The lanes of v rounded to float, stored at p (not necessarily aligned).
template <class V>
QVN_INLINE void storeFloats(float* p, V v) {
    typedef float Floats __attribute__((vector_size(sizeof(V) / 2)));
    const Floats f = __builtin_convertvector(v, Floats);
    std::memcpy(p, &f, sizeof f);
}
template <>
QVN_INLINE void storeFloats<Double2x2>(float* p, Double2x2 v) {
    storeFloats(p, v.lo);
    storeFloats(p + 2, v.hi);
}

// Lane j of four double lanes.
template <class V>
QVN_INLINE double laneOf(V v, int j) {
    return v[j];
}
template <>
QVN_INLINE double laneOf<Double2x2>(Double2x2 v, int j) {
    return j < 2 ? v.lo[j] : v.hi[j - 2];
}

// Four int32 lanes widened to four double lanes (exactly).
template <class Quad>
QVN_INLINE Quad toDoubles(Int4 v) {
    return __builtin_convertvector(v, Quad);
}
template <>
QVN_INLINE Double2x2 toDoubles<Double2x2>(Int4 v) {
#if defined(__SSE2__)
    const __m128i x = (__m128i)v;
    return {(Double2)_mm_cvtepi32_pd(x), (Double2)_mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x))};
#else
    typedef int Int2 __attribute__((vector_size(8)));
    const Int2 lo = __builtin_shufflevector(v, v, 0, 1);
    const Int2 hi = __builtin_shufflevector(v, v, 2, 3);
    return {__builtin_convertvector(lo, Double2), __builtin_convertvector(hi, Double2)};
#endif
}

// Four int16 values from p (not necessarily aligned), widened to int32.
QVN_INLINE Int4 loadShorts(const short* p) {
#if defined(__SSE2__)
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return (Int4)_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
#else
    typedef short Short4 __attribute__((vector_size(8)));
    Short4 s;
    std::memcpy(&s, p, sizeof s);
    return __builtin_convertvector(s, Int4);
#endif
}

// Lanes 0 and 1, and lanes 2 and 3, of four double lanes.
QVN_INLINE Double2 lowPair(Double2x2 v) { return v.lo; }
QVN_INLINE Double2 highPair(Double2x2 v) { return v.hi; }
template <class Quad>
QVN_INLINE Double2 lowPair(Quad v) {
    return __builtin_shufflevector(v, v, 0, 1);
}
template <class Quad>
QVN_INLINE Double2 highPair(Quad v) {
    return __builtin_shufflevector(v, v, 2, 3);
}

// The same value in every double lane.
template <class V>
QVN_INLINE V splatLanes(double v) {
    return V{} + v;
}
template <>
QVN_INLINE Double2x2 splatLanes<Double2x2>(double v) {
    return {splatLanes<Double2>(v), splatLanes<Double2>(v)};
}

// Lane-wise m ? a : b for double lanes, m being their comparison result.
template <class M, class V>
QVN_INLINE V blendLanes(M m, V a, V b) {
    return (V)(((M)a & m) | ((M)b & ~m));
}

// Lane-wise std::floor, exact in every case (NaN, infinities, -0 and
// magnitudes from 2^52 up pass through unchanged) with SSE2 alone: adding
// and removing 2^52 with the lane's sign rounds to an integer, and one is
// taken off where that rounded up.
template <class V>
QVN_INLINE V floorLanes(V x) {
    typedef decltype(x < x) M;
    const V big = splatLanes<V>(4503599627370496.0);
    const M sign = (M)x & (M)splatLanes<V>(-0.0);
    const V signedBig = (V)((M)big | sign);
    V r = (x + signedBig) - signedBig;
    r = r - blendLanes(r > x, splatLanes<V>(1.0), V{});
    r = (V)((M)r | sign);
    const V magnitude = (V)((M)x & ~(M)splatLanes<V>(-0.0));
    return blendLanes(magnitude < big, r, x);
}

// Lane-wise v < lo ? lo : (v > hi ? hi : v), a NaN lane staying NaN.
template <class V>
QVN_INLINE V clampLanes(V v, double lo, double hi) {
    const V l = splatLanes<V>(lo), h = splatLanes<V>(hi);
    return blendLanes(v < l, l, blendLanes(v > h, h, v));
}

// Lane-wise m ? a : b, m being a comparison result.
inline float select(bool m, float a, float b) { return m ? a : b; }
inline Float4 select(Int4 m, Float4 a, Float4 b) {
    return (Float4)(((Int4)a & m) | ((Int4)b & ~m));
}

// The same value in every lane.
template <class T>
inline T splat(float v);
template <>
inline float splat<float>(float v) {
    return v;
}
template <>
inline Float4 splat<Float4>(float v) {
    return Float4{v, v, v, v};
}

}  // namespace qvn_dsp
