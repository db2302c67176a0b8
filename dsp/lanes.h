#pragma once
// Fixed-width lane vectors for running one computation on independent data
// side by side: neighbouring time positions of a block, or the filters of
// several voices. Every lane is an ordinary IEEE operation in its own
// precision (the build never contracts into fused multiply-adds) and nothing
// is summed across lanes, so each lane gives the bits the scalar code gives.
// Overloads for plain float and double let one template serve both forms.
#include <cstring>

namespace qvn {

typedef double Double2 __attribute__((vector_size(16)));  // two double lanes
typedef float Float4 __attribute__((vector_size(16)));    // four float lanes
typedef int Int4 __attribute__((vector_size(16)));        // Float4 comparison masks

// Four double lanes as two vectors, for loops that do two vectors' work per
// step (sharing a broadcast constant, say).
struct Double2x2 {
    Double2 lo;  // lanes 0 and 1
    Double2 hi;  // lanes 2 and 3
};
inline Double2x2 operator+(Double2x2 a, Double2x2 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Double2x2& operator+=(Double2x2& a, Double2x2 b) { return a = a + b; }
inline Double2x2 operator*(double c, Double2x2 a) { return {c * a.lo, c * a.hi}; }

// N consecutive values from p, which need not be aligned.
template <class T>
inline T loadLanes(const double* p);
template <>
inline double loadLanes<double>(const double* p) {
    return *p;
}
template <>
inline Double2 loadLanes<Double2>(const double* p) {
    Double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <>
inline Double2x2 loadLanes<Double2x2>(const double* p) {
    return {loadLanes<Double2>(p), loadLanes<Double2>(p + 2)};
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

}  // namespace qvn
