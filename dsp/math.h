#pragma once
// The engine's transcendental functions, so that its output does not depend
// on the C library: a C library picks its sin, exp, pow ... code by CPU at
// run time (with fused multiply-add on one machine, without on another), and
// their last bits then differ between machines.
//
// Method. Each function is written once, as a template over double and the
// double lane vectors of lanes.h (Double2, Double4), from plain IEEE adds,
// multiplies, divides, comparisons and bit operations in a fixed order (the
// build never contracts into fused multiply-adds). Branches of the usual
// scalar code become selects that compute both sides, so lane j of a vector
// call gives exactly the bits of the scalar call on lane j's value. Own code
// was chosen over a vector math library's deterministic functions by
// measurement: their scalar forms cost 2 to 8 times the C library's, and the
// state-variable filter's tanh and the drive's curves run one sample after
// another, where lanes cannot help.
// - sin, cos, tan: x = k pi/2 + r, r as a double-double (hi + lo) by
//   Cody-Waite reduction with pi/2 to 86 bits, or to 152 bits in three
//   33-bit pieces where r lost more than 16 bits to cancellation (exact for
//   |x| < 1.5e6, far beyond the engine's phases and drives); larger finite
//   x take a Payne-Hanek reduction with 2/pi to 1280 bits (a scalar path; a
//   vector call reruns just those lanes). The kernels are the classic
//   minimax polynomials of fdlibm (Sun Microsystems, freely distributable),
//   with the tail of r.
// - exp, exp2, pow, tanh: x = (64 k + j) ln 2 / 64 + r, |r| <= ln 2 / 128,
//   exp x = 2^k 2^(j/64) (1 + p), the 64 powers as double-doubles from
//   math_tables.h, p = r + r^2 (1/2 + ... + r^4/720) to 2^-65; the result
//   is scaled in two exact steps (a subnormal result rounds once). pow and
//   exp2 feed y log x and y ln 2 as double-doubles.
// - tanh: below |x| = 0.55, x + x z P(z), z = x^2, P a polynomial of degree
//   10 to 2^-56 (the term it adds is under a tenth of the result, so the
//   result is within about 0.6 ULP); from there on 1 - 2 / (1 + exp 2|x|)
//   with exp as a double-double and one first-order correction of the
//   quotient, which is below 1/2, so its rounding costs at most a quarter
//   ULP of the result.
// - log, log2, log10, log1p: x = 2^e m, m in [sqrt(1/2), sqrt 2); c ~ 1/m
//   (9 bits) from the table by m's top bits, so r = m c - 1 is exact;
//   log x = e ln 2 - log c + log(1 + r), the series to 2^-62, everything
//   but its tail in double-double; log1p adds the rounding error b of
//   1 + x = a + b as b / a.
// The tables are made by scripts/gen_math_tables.py.
// Accuracy: at most 1 ULP (0.91 at most on 10 million points per function
// against MPFR: tools/math_accuracy, docs/math.md) over the ranges the
// engine uses; NaN gives NaN, and
// infinities and zeros give the C library's limits (tanh(+-inf) = +-1,
// exp(-inf) = 0, log(0) = -inf, sin(inf) = NaN, ...).
// Stability: the operations and their order are part of the output's bits;
// changing any of them changes rendered audio and needs new golden hashes.
#include <cstdint>
#include <cstring>

#include "dsp/lanes.h"
#include "dsp/math_tables.h"

namespace qvn_dsp {
namespace math {

// Scalar forms (out of line, like the C library's).
double sin(double x);
double cos(double x);
double tan(double x);
double exp(double x);
double exp2(double x);
double log(double x);
double log2(double x);
double log10(double x);
double log1p(double x);
double pow(double x, double y);
double tanh(double x);
// Single precision: the double function rounded to float once (so within
// one float ULP, and nearly always correctly rounded).
float sinf(float x);
float cosf(float x);
float powf(float x, float y);
float logf(float x);

namespace detail {

// Integer lanes of the same width (and the type of a comparison's mask).
template <class V>
struct IntLanes {
    typedef decltype(V{} < V{}) type;
};
template <>
struct IntLanes<double> {
    typedef int64_t type;
};
template <class V>
using IntOf = typename IntLanes<V>::type;
template <class V>
using MaskOf = decltype(V{} < V{});

template <class V>
constexpr int kLanes = sizeof(V) / sizeof(double);

template <class V>
QVN_INLINE IntOf<V> bitsOf(V v) {
    IntOf<V> i;
    std::memcpy(&i, &v, sizeof v);
    return i;
}
template <class V>
QVN_INLINE V fromBits(IntOf<V> i) {
    V v;
    std::memcpy(&v, &i, sizeof v);
    return v;
}

// Integer steps that may leave the int64 range for special inputs (NaN,
// infinities), whose integer parts a later pick discards: the lanes wrap in
// two's complement, and the scalar forms do the same through uint64 rather
// than overflow, which C++ leaves undefined.
template <class I>
QVN_INLINE I wrappingSub(I a, I b) {
    return a - b;
}
QVN_INLINE int64_t wrappingSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
template <class I>
QVN_INLINE I shiftLeft52(I k) {
    return k << 52;
}
QVN_INLINE int64_t shiftLeft52(int64_t k) {
    return static_cast<int64_t>(static_cast<uint64_t>(k) << 52);
}

// m ? a : b, lane by lane.
QVN_INLINE double pick(bool m, double a, double b) { return m ? a : b; }
template <class M, class V>
QVN_INLINE V pick(M m, V a, V b) {
    return blendLanes(m, a, b);
}
QVN_INLINE bool both(bool a, bool b) { return a && b; }
template <class M>
QVN_INLINE M both(M a, M b) {
    return a & b;
}
QVN_INLINE bool either(bool a, bool b) { return a || b; }
template <class M>
QVN_INLINE M either(M a, M b) {
    return a | b;
}
QVN_INLINE bool notMask(bool a) { return !a; }
template <class M>
QVN_INLINE M notMask(M a) {
    return ~a;
}
// floor(x), exact in scalar and lanes alike.
QVN_INLINE double floorOf(double x) { return __builtin_floor(x); }
template <class V>
QVN_INLINE V floorOf(V x) {
    return floorLanes(x);
}
// m ? v : 0 for integer lanes.
QVN_INLINE int64_t pickInt(bool m, int64_t v) { return m ? v : 0; }
template <class M>
QVN_INLINE M pickInt(M m, int64_t v) {
    return m & v;
}
QVN_INLINE bool lane(bool m, int) { return m; }
template <class M>
QVN_INLINE bool lane(M m, int j) {
    return m[j] != 0;
}
QVN_INLINE double& laneRef(double& v, int) { return v; }
template <class V>
QVN_INLINE double& laneRef(V& v, int j) {
    return reinterpret_cast<double*>(&v)[j];
}
QVN_INLINE int64_t& laneRef(int64_t& v, int) { return v; }

template <class V>
QVN_INLINE V absOf(V x) {
    return fromBits<V>(bitsOf(x) & INT64_C(0x7fffffffffffffff));
}
// x with the sign of s.
template <class V>
QVN_INLINE V withSignOf(V x, V s) {
    return fromBits<V>((bitsOf(x) & INT64_C(0x7fffffffffffffff)) |
                       (bitsOf(s) & (-INT64_C(0x7fffffffffffffff) - 1)));
}

constexpr double kRoundMagic = 0x1.8p52;  // adding and removing it rounds to an integer
constexpr int64_t kRoundMagicBits = INT64_C(0x4338000000000000);

// x rounded to the nearest integer (ties to even), for |x| < 2^51, as a
// double and as an integer.
template <class V>
QVN_INLINE V roundToInt(V x, IntOf<V>& k) {
    const V t = x + kRoundMagic;
    k = wrappingSub(bitsOf(t), IntOf<V>{} + kRoundMagicBits);
    return t - kRoundMagic;
}

// 2^k for whole k in [-1022, 1023].
template <class V>
QVN_INLINE V powerOfTwo(IntOf<V> k) {
    return fromBits<V>(shiftLeft52(k + 1023));
}

// y 2^k for whole k in [-2044, 2046], in two exact steps, so a result below
// the normal range rounds once.
template <class V>
QVN_INLINE V scaleByPowerOfTwo(V y, IntOf<V> k) {
    const IntOf<V> half = k >> 1;
    return (y * powerOfTwo<V>(half)) * powerOfTwo<V>(k - half);
}

// Double-double helpers: a value hi + lo with |lo| <= ulp(hi) / 2.
template <class V>
struct Dd {
    V hi, lo;
};

// a + b exactly as s + e, for |a| >= |b| (or a zero).
template <class V>
QVN_INLINE Dd<V> fastTwoSum(V a, V b) {
    const V s = a + b;
    return {s, b - (s - a)};
}
// a + b exactly as s + e, any order.
template <class V>
QVN_INLINE Dd<V> twoSum(V a, V b) {
    const V s = a + b;
    const V bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
// a b exactly as p + e (Dekker), for |a|, |b| < 2^995.
template <class V>
QVN_INLINE Dd<V> twoProduct(V a, V b) {
    const V ta = 134217729.0 * a;
    const V ah = ta - (ta - a);
    const V al = a - ah;
    const V tb = 134217729.0 * b;
    const V bh = tb - (tb - b);
    const V bl = b - bh;
    const V p = a * b;
    return {p, (((ah * bh - p) + ah * bl) + al * bh) + al * bl};
}
template <class V>
QVN_INLINE Dd<V> mulDd(Dd<V> a, Dd<V> b) {
    const Dd<V> p = twoProduct(a.hi, b.hi);
    return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}
// n / d to about 2^-100, the correction taking the reciprocal in parallel
// with the quotient.
template <class V>
QVN_INLINE Dd<V> divDd(Dd<V> n, Dd<V> d) {
    const V q = n.hi / d.hi;
    const V inv = 1.0 / d.hi;
    const Dd<V> p = twoProduct(q, d.hi);
    const V r = (((n.hi - p.hi) - p.lo) + n.lo) - q * d.lo;
    return fastTwoSum(q, r * inv);
}

// ---- sin, cos, tan ----

// pi/2 = kPio2_1 + kPio2_1t (86 bits) = kPio2_1 + kPio2_2 + kPio2_3
// (33-bit pieces) + kPio2_3t (152 bits); 2/pi.
constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2_1 = 1.57079632673412561417e+00;
constexpr double kPio2_1t = 6.07710050650619224932e-11;
constexpr double kPio2_2 = 6.07710050630396597660e-11;
constexpr double kPio2_3 = 2.02226624871116645580e-21;
constexpr double kPio2_3t = 8.47842766036889956997e-32;
// Below this |x| the reductions below are exact (k below 2^20).
constexpr double kCodyWaiteLimit = 1.5e6;

QVN_INLINE bool anyLane(bool m) { return m; }
template <class M>
QVN_INLINE bool anyLane(M m) {
    bool any = false;
    for (int j = 0; j < int(sizeof(M) / sizeof(m[0])); ++j) any = any || m[j] != 0;
    return any;
}

// x - fn pi/2 with pi/2 to 152 bits, for a result near 0.
template <class V>
QVN_INLINE Dd<V> reduceFine(V x, V fn) {
    const V r1 = x - fn * kPio2_1;  // exact, as are the products with 33-bit pieces
    const Dd<V> r2 = twoSum(r1, -(fn * kPio2_2));
    const Dd<V> r3 = twoSum(r2.hi, -(fn * kPio2_3));
    return fastTwoSum(r3.hi, (r2.lo + r3.lo) - fn * kPio2_3t);
}

// x = q pi/2 + r, r = hi + lo with |r| <= pi/4 (a little more at most), for
// |x| < kCodyWaiteLimit; NaN and infinities give NaN in r. pi/2 to 86 bits
// suffices unless r lost more than 16 bits of x to cancellation; those lanes
// take reduceFine().
template <class V>
QVN_INLINE Dd<V> reduceQuadrant(V x, IntOf<V>& q) {
    const V fn = roundToInt(x * kInvPio2, q);
    const V r = x - fn * kPio2_1;  // exact
    const V w = fn * kPio2_1t;
    const V y0 = r - w;
    Dd<V> out = {y0, (r - y0) - w};
    const MaskOf<V> cancelled = absOf(y0) < absOf(x) * 0x1p-16;
    if (anyLane(cancelled)) {
        const Dd<V> fine = reduceFine(x, fn);
        out = {pick(cancelled, fine.hi, out.hi), pick(cancelled, fine.lo, out.lo)};
    }
    return out;
}

// The Payne-Hanek reduction of a finite |x| >= kCodyWaiteLimit.
Dd<double> reduceLarge(double x, int64_t& q);

// reduceQuadrant() where it is exact, reduceLarge() in the lanes beyond.
template <class V>
QVN_INLINE Dd<V> reduce(V x, IntOf<V>& q) {
    Dd<V> r = reduceQuadrant(x, q);
    const V a = absOf(x);
    const MaskOf<V> large = both(a >= kCodyWaiteLimit, a <= 0x1.fffffffffffffp1023);
    if (!anyLane(large)) return r;
    for (int j = 0; j < kLanes<V>; ++j) {
        if (!lane(large, j)) continue;
        int64_t qj;
        const Dd<double> rj = reduceLarge(laneRef(x, j), qj);
        laneRef(r.hi, j) = rj.hi;
        laneRef(r.lo, j) = rj.lo;
        q[j] = qj;
    }
    return r;
}
template <>
QVN_INLINE Dd<double> reduce<double>(double x, int64_t& q) {
    const double a = absOf(x);
    if (a >= kCodyWaiteLimit && a <= 0x1.fffffffffffffp1023) return reduceLarge(x, q);
    return reduceQuadrant(x, q);
}

// sin(hi + lo) and cos(hi + lo) for |hi| <= pi/4: fdlibm's minimax
// polynomials evaluated by Estrin's scheme (a short dependency chain), the
// tail lo entering through sin(x + y) = sin x + y (1 - x^2/2) and
// cos(x + y) = cos x - x y.
template <class V>
QVN_INLINE V sinKernel(Dd<V> r) {
    constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                     S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                     S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    const V x = r.hi, y = r.lo;
    const V z = x * x;
    const V z2 = z * z;
    const V z4 = z2 * z2;
    const V p = ((S1 + z * S2) + z2 * (S3 + z * S4)) + z4 * (S5 + z * S6);
    const V tail = y - (0.5 * z) * y;
    return x + ((z * x) * p + tail);
}
template <class V>
QVN_INLINE V cosKernel(Dd<V> r) {
    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    const V x = r.hi, y = r.lo;
    const V z = x * x;
    const V z2 = z * z;
    const V z4 = z2 * z2;
    const V p = ((C1 + z * C2) + z2 * (C3 + z * C4)) + z4 * (C5 + z * C6);
    // 1 - z/2 = w + the rounding error of w.
    const V hz = 0.5 * z;
    const V w = 1.0 - hz;
    const V tail = ((1.0 - w) - hz) - x * y;
    return w + (z2 * p + tail);
}

// sin of q pi/2 + r: the kernel the quadrant takes, its sign flipped in
// quadrants 2 and 3.
template <class V>
QVN_INLINE V sinOfQuadrant(IntOf<V> q, Dd<V> r) {
    const V s = sinKernel(r);
    const V c = cosKernel(r);
    const V v = pick((q & 1) != 0, c, s);
    return fromBits<V>(bitsOf(v) ^ ((q & 2) << 62));
}
template <>
QVN_INLINE double sinOfQuadrant<double>(int64_t q, Dd<double> r) {
    const double v = (q & 1) != 0 ? cosKernel(r) : sinKernel(r);
    return fromBits<double>(bitsOf(v) ^ static_cast<int64_t>(static_cast<uint64_t>(q & 2) << 62));
}

// tan(hi + lo) for |hi| <= pi/4, or -1 / tan(hi + lo) when odd.
template <class V>
QVN_INLINE V tanKernel(Dd<V> r, MaskOf<V> odd) {
    constexpr double T[] = {
        3.33333333333334091986e-01, 1.33333333333201242699e-01, 5.39682539762260521377e-02,
        2.18694882948595424599e-02, 8.86323982359930005737e-03, 3.59207910759131235356e-03,
        1.45620945432529025516e-03, 5.88041240820264096874e-04, 2.46463134818469906812e-04,
        7.81794442939557092300e-05, 7.14072491382608190305e-05, -1.85586374855275456654e-05,
        2.59073051863633712884e-05,
    };
    constexpr double kPio4 = 7.85398163397448278999e-01, kPio4lo = 3.06161699786838301793e-17;
    const V x0 = r.hi;
    const MaskOf<V> big = absOf(x0) >= 0.6744;
    const MaskOf<V> negative = x0 < 0.0;
    // Near pi/4, tan(pi/4 - x) is evaluated instead.
    const V xa = pick(negative, -x0, x0);
    const V ya = pick(negative, -r.lo, r.lo);
    const V x = pick(big, (kPio4 - xa) + (kPio4lo - ya), x0);
    const V y = pick(big, V{} + 0.0, r.lo);
    const V z = x * x;
    V w = z * z;
    V p = T[1] + w * (T[3] + w * (T[5] + w * (T[7] + w * (T[9] + w * T[11]))));
    V v = z * (T[2] + w * (T[4] + w * (T[6] + w * (T[8] + w * (T[10] + w * T[12])))));
    const V s = z * x;
    p = y + z * (s * (p + v) + y);
    p = p + T[0] * s;
    w = x + p;
    // Near pi/4.
    const V iy = pick(odd, V{} - 1.0, V{} + 1.0);
    const V nearQuarter =
        pick(negative, V{} - 1.0, V{} + 1.0) * (iy - 2.0 * (x - ((w * w) / (w + iy) - p)));
    // -1 / (x + p) accurately.
    const int64_t highOnly = -INT64_C(0x100000000);
    const V zh = fromBits<V>(bitsOf(w) & highOnly);
    const V vv = p - (zh - x);
    const V a = -1.0 / w;
    const V th = fromBits<V>(bitsOf(a) & highOnly);
    const V sv = 1.0 + th * zh;
    const V inverse = th + a * (sv + th * vv);
    return pick(big, nearQuarter, pick(odd, inverse, w));
}

// ---- exp and relatives ----

// Table entry `col` of row j of a table with `width` columns, lane by lane.
QVN_INLINE int64_t intLane(int64_t j, int) { return j; }
template <class I>
QVN_INLINE int64_t intLane(I j, int n) {
    return j[n];
}
template <class V>
QVN_INLINE V tableAt(const double* table, int width, IntOf<V> j, int col) {
    V v;
    for (int n = 0; n < kLanes<V>; ++n) laneRef(v, n) = table[intLane(j, n) * width + col];
    return v;
}

constexpr double kInvLn2By64 = 92.33248261689366;
constexpr double kLn2By64Hi = 0.010830424695086549;  // 33 bits: n kLn2By64Hi is exact
constexpr double kLn2By64Lo = 1.162596423439437e-12;
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 32 bits: e kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kLn2 = 0.6931471805599453;  // ln 2 as a double-double
constexpr double kLn2Tail = 2.3190468138462996e-17;

// exp(h + l) = 2^k (th + tl) (1 + rh + t), th + tl = 2^(j/64) from the
// table, |rh + t| <= ln 2 / 128.
template <class V>
struct ExpParts {
    IntOf<V> k;
    V th, tl, rh, t;
};

// For |h| <= 746 and |l| <= ulp(h); NaN gives NaN in rh.
template <class V>
QVN_INLINE ExpParts<V> expParts(V h, V l) {
    IntOf<V> n;
    const V fn = roundToInt(h * kInvLn2By64, n);
    ExpParts<V> e;
    e.rh = h - fn * kLn2By64Hi;  // exact
    const V rl = l - fn * kLn2By64Lo;
    // exp(r) - 1 - r = r^2 (1/2 + r/6 + r^2/24 + r^3/120 + r^4/720) to 2^-65,
    // r = rh + rl rounded (rl is up to 2^-24, too large to leave out).
    const V r = e.rh + rl;
    const V r2 = r * r;
    const V q =
        (0.5 + r * (1.0 / 6.0)) + r2 * ((1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0));
    e.t = rl + r2 * q;
    const IntOf<V> j = n & 63;
    e.k = n >> 6;
    e.th = tableAt<V>(&kExp2Table[0][0], 2, j, 0);
    e.tl = tableAt<V>(&kExp2Table[0][0], 2, j, 1);
    return e;
}

// 2^k (th + tl) (1 + rh + t) rounded once.
template <class V>
QVN_INLINE V expFromParts(const ExpParts<V>& e) {
    return scaleByPowerOfTwo(e.th + (e.tl + e.th * (e.rh + e.t)), e.k);
}

// Beyond these exp overflows to infinity or underflows to 0.
constexpr double kExpHigh = 710.0;
constexpr double kExpLow = -746.0;

// exp(h + l), |l| <= ulp(h).
template <class V>
QVN_INLINE V expDd(V h, V l) {
    const MaskOf<V> inside = both(h <= kExpHigh, h >= kExpLow);
    const V hc = pick(h > kExpHigh, V{} + kExpHigh, pick(h < kExpLow, V{} + kExpLow, h));
    const V lc = pick(inside, l, V{});
    return expFromParts(expParts(hc, lc));
}

// ---- log and relatives ----

// (log(1 + r) - r + r^2/2) / r^3 = 1/3 - r/4 + ... - r^9/12, to 2^-62 of
// log(1 + r) for |r| <= 1/64.
template <class V>
QVN_INLINE V log1pTail(V r) {
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V r8 = r4 * r4;
    const V a = (1.0 / 3.0 - r * (1.0 / 4.0)) + r2 * (1.0 / 5.0 - r * (1.0 / 6.0));
    const V b = (1.0 / 7.0 - r * (1.0 / 8.0)) + r2 * (1.0 / 9.0 - r * (1.0 / 10.0));
    const V c = 1.0 / 11.0 - r * (1.0 / 12.0);
    return (a + r4 * b) + r8 * c;
}

// log x as a double-double for a positive finite x (subnormals included):
// x = 2^e m, m in [sqrt(1/2), sqrt 2); c from the table by m's top bits;
// log x = e ln 2 - log c + log(1 + r), r = m c - 1 exactly (m split into
// 26 + 27 bits, c has 9), |r| <= 1/64.
template <class V>
QVN_INLINE Dd<V> logDd(V x) {
    constexpr int64_t kSqrtHalfBits = INT64_C(0x3fe6a09e667f3bcd);
    const MaskOf<V> subnormal = x < 0x1p-1022;
    const V xs = pick(subnormal, x * 0x1p54, x);
    const IntOf<V> i = wrappingSub(bitsOf(xs), IntOf<V>{} + kSqrtHalfBits);
    const IntOf<V> e = (i >> 52) - pickInt(subnormal, 54);
    const IntOf<V> j = (i >> 46) & 63;
    const V m = fromBits<V>((i & INT64_C(0x000fffffffffffff)) + kSqrtHalfBits);
    const V fe = fromBits<V>(e + kRoundMagicBits) - kRoundMagic;
    const V c = tableAt<V>(&kLogTable[0][0], 3, j, 0);
    const V lh = tableAt<V>(&kLogTable[0][0], 3, j, 1);
    const V ll = tableAt<V>(&kLogTable[0][0], 3, j, 2);
    const V tm = 134217729.0 * m;
    const V mh = tm - (tm - m);
    const V ml = m - mh;
    const Dd<V> r = twoSum(mh * c - 1.0, ml * c);  // both terms exact
    const V rest = (r.lo - 0.5 * (r.hi * r.hi)) + ((r.hi * r.hi) * r.hi) * log1pTail(r.hi);
    const Dd<V> a = twoSum(fe * kLn2Hi, lh);
    const Dd<V> b = twoSum(a.hi, r.hi);
    return fastTwoSum(b.hi, ((a.lo + b.lo) + (fe * kLn2Lo + ll)) + rest);
}

// The C library's results where log x is not finite: -inf for 0, NaN below
// 0, x itself for +inf and NaN.
template <class V>
QVN_INLINE V logSpecial(V x, V finite) {
    const V inf = V{} + __builtin_inf();
    return pick(both(x > 0.0, x < inf), finite,
                pick(x == 0.0, -inf, pick(x < 0.0, V{} + __builtin_nan(""), x)));
}

}  // namespace detail

template <class V>
QVN_INLINE V sinLanes(V x) {
    detail::IntOf<V> q;
    const detail::Dd<V> r = detail::reduce(x, q);
    // sin(-0) is -0 and tiny x give x; NaN and infinities give NaN.
    const V s = detail::sinOfQuadrant<V>(q, r);
    return detail::pick(detail::absOf(x) < 0x1p-26, x, s);
}

template <class V>
QVN_INLINE V cosLanes(V x) {
    detail::IntOf<V> q;
    const detail::Dd<V> r = detail::reduce(x, q);
    return detail::sinOfQuadrant<V>(q + 1, r);
}

template <class V>
QVN_INLINE V tanLanes(V x) {
    detail::IntOf<V> q;
    const detail::Dd<V> r = detail::reduce(x, q);
    const V t = detail::tanKernel(r, (q & 1) != 0);
    return detail::pick(detail::absOf(x) < 0x1p-27, x, t);
}

template <class V>
QVN_INLINE V expLanes(V x) {
    return detail::expDd(x, V{});
}

// 2^x.
template <class V>
QVN_INLINE V exp2Lanes(V x) {
    const V xc = detail::pick(x > 1100.0, V{} + 1100.0, detail::pick(x < -1100.0, V{} - 1100.0, x));
    detail::Dd<V> p = detail::twoProduct(xc, V{} + detail::kLn2);
    p.lo = p.lo + xc * detail::kLn2Tail;
    return detail::expDd(p.hi, p.lo);
}

template <class V>
QVN_INLINE V logLanes(V x) {
    const detail::Dd<V> l = detail::logDd(x);
    return detail::logSpecial(x, l.hi);
}

template <class V>
QVN_INLINE V log2Lanes(V x) {
    const detail::Dd<V> l = detail::mulDd(
        detail::logDd(x), detail::Dd<V>{V{} + 1.4426950408889634, V{} + 2.0355273740931033e-17});
    return detail::logSpecial(x, l.hi);
}

template <class V>
QVN_INLINE V log10Lanes(V x) {
    const detail::Dd<V> l = detail::mulDd(
        detail::logDd(x), detail::Dd<V>{V{} + 0.4342944819032518, V{} + 1.098319650216765e-17});
    return detail::logSpecial(x, l.hi);
}

// log(1 + x), exact for tiny x and -0.
template <class V>
QVN_INLINE V log1pLanes(V x) {
    const detail::Dd<V> a = detail::twoSum(V{} + 1.0, x);
    const detail::Dd<V> l = detail::logDd(a.hi);
    const V v = l.hi + (l.lo + a.lo / a.hi);
    const V r = detail::logSpecial(a.hi, v);
    return detail::pick(detail::absOf(x) < 0x1p-60, x, r);
}

// x^y with the C library's special cases: x^0 = 1 and 1^y = 1 (NaN
// included); a negative x only with a whole y (otherwise NaN); 0 and
// infinities by the sign of y and whether it is an odd whole number.
template <class V>
QVN_INLINE V powLanes(V x, V y) {
    using namespace detail;
    const V inf = V{} + __builtin_inf();
    const V ax = absOf(x);
    const Dd<V> l = logDd(ax);
    const Dd<V> p = twoProduct(l.hi, y);
    const V pl = p.lo + l.lo * y;
    const V magnitude = expDd(p.hi, pick(absOf(p.hi) < 1000.0, pl, V{}));
    // Whole and odd y (every y from 2^53 on is whole and even).
    const V ay = absOf(y);
    const MaskOf<V> whole = floorOf(y) == y;
    const V halfY = 0.5 * y;
    const MaskOf<V> odd = both(whole, both(floorOf(halfY) != halfY, ay < 0x1p53));
    const MaskOf<V> negX = bitsOf(x) < 0;  // -0 included
    // x = 0 or |x| = inf.
    const V edge = pick(either(both(ax == 0.0, y < 0.0), both(ax == inf, y > 0.0)), inf, V{});
    V r = pick(either(ax == 0.0, ax == inf), edge, magnitude);
    r = pick(both(negX, odd), -r, r);
    r = pick(both(negX, both(notMask(whole), both(ax != inf, ax != 0.0))), V{} + __builtin_nan(""),
             r);
    // |x| = 1 with y = +-inf gives 1; x or y NaN gives NaN.
    r = pick(both(ax == 1.0, ay == inf), V{} + 1.0, r);
    r = pick(either(x != x, y != y), x + y, r);
    return pick(either(y == 0.0, x == 1.0), V{} + 1.0, r);
}

namespace detail {

// Below this |x| tanh takes its polynomial; from it on tanh |x| >= 0.5.
constexpr double kTanhSmallBelow = 0.55;

// P(z) = (tanh a / a - 1) / z, z = a^2 < 0.55^2, to 2^-56 (Estrin's scheme,
// for a short dependency chain).
template <class V>
QVN_INLINE V tanhSmallTail(V z) {
    const double* c = kTanhSmall;
    const V z2 = z * z;
    const V z4 = z2 * z2;
    const V z8 = z4 * z4;
    const V q0 = (c[0] + z * c[1]) + z2 * (c[2] + z * c[3]);
    const V q1 = (c[4] + z * c[5]) + z2 * (c[6] + z * c[7]);
    const V q2 = (c[8] + z * c[9]) + z2 * c[10];
    return (q0 + z4 * q1) + z8 * q2;
}

// 1 - tanh a = 2 / (1 + e) for a >= 0.55 (NaN gives NaN), e = exp 2a as a
// double-double: 1 + e = dh + dl, and q = 2 / dh rounded once.
template <class V>
struct TanhComplement {
    V q, dh, dl;
};
template <class V>
QVN_INLINE TanhComplement<V> tanhComplement(V a) {
    const V ac = pick(a > 22.0, V{} + 22.0, a);
    const ExpParts<V> e = expParts(2.0 * ac, V{});
    // e = 2^k (th + c), |c| < th / 128.
    const V c = e.tl + e.th * (e.rh + e.t);
    const Dd<V> m = fastTwoSum(e.th, c);
    const V scale = powerOfTwo<V>(e.k);
    const Dd<V> d = fastTwoSum(m.hi * scale, V{} + 1.0);
    const V dl = d.lo + m.lo * scale;
    return {2.0 / d.hi, d.hi, dl};
}

// tanh a as hi + lo for a >= 0.55: 1 - q, q corrected to first order by the
// tail of 1 + e (2 / (dh + dl) = q (1 - dl / dh), 1 / dh = q / 2 to first
// order). q < 1/2, so its rounding is at most a quarter of the result's
// ULP: hi + lo rounded is within 0.76 ULP.
template <class V>
QVN_INLINE Dd<V> tanhLarge(V a) {
    const TanhComplement<V> c = tanhComplement(a);
    const Dd<V> t = fastTwoSum(V{} + 1.0, -c.q);
    return {t.hi, t.lo + (c.q * c.q) * (0.5 * c.dl)};
}

// tanh(a) / a for a >= 0.55: q corrected by its exact remainder
// 2 - q (dh + dl), then (1 - q) / a likewise, so that the result rounds
// about once; 1 / a from 22 on, where tanh a rounds to 1.
template <class V>
QVN_INLINE V tanhRatioLarge(V a) {
    const TanhComplement<V> c = tanhComplement(a);
    const Dd<V> qd = twoProduct(c.q, c.dh);
    const V qRest = (((2.0 - qd.hi) - qd.lo) - c.q * c.dl) / c.dh;
    const Dd<V> t = fastTwoSum(V{} + 1.0, -c.q);
    const V tl = t.lo - qRest;
    const V r = t.hi / a;
    const Dd<V> p = twoProduct(r, a);
    const V rest = ((t.hi - p.hi) - p.lo) + tl;
    // A NaN argument is returned as it is: which NaN the steps above give
    // depends on the order the compiler puts the operands of + and * in.
    return pick(a >= 22.0, 1.0 / a, pick(a == a, r + rest / a, a));
}

template <class V>
QVN_INLINE bool allLanes(MaskOf<V> m) {
    return !anyLane(notMask(m));
}
template <>
QVN_INLINE bool allLanes<double>(bool m) {
    return m;
}

}  // namespace detail

// tanh x: exact sign, x itself below 2^-26, +-1 from 22 on.
template <class V>
QVN_INLINE V tanhLanes(V x) {
    using namespace detail;
    const V a = absOf(x);
    const MaskOf<V> small = a < kTanhSmallBelow;
    V t;
    // Only the side some lane needs is computed.
    if (allLanes<V>(small)) {
        t = a + a * ((a * a) * tanhSmallTail(a * a));
    } else if (!anyLane(small)) {
        const Dd<V> l = tanhLarge(a);
        t = l.hi + l.lo;
    } else {
        const Dd<V> l = tanhLarge(a);
        t = pick(small, a + a * ((a * a) * tanhSmallTail(a * a)), l.hi + l.lo);
    }
    return pick(a < 0x1p-26, x, withSignOf(t, x));
}

// tanh(x) / x for x >= 0 (NaN gives NaN, 1 for 0, 0 for inf): 1 + z P(z)
// below 0.55, where a quotient of tanh would lose precision, tanhRatioLarge
// from there on.
template <class V>
QVN_INLINE V tanhRatioLanes(V x) {
    using namespace detail;
    const MaskOf<V> small = x < kTanhSmallBelow;
    if (allLanes<V>(small)) return 1.0 + (x * x) * tanhSmallTail(x * x);
    if (!anyLane(small)) return tanhRatioLarge(x);
    return pick(small, 1.0 + (x * x) * tanhSmallTail(x * x), tanhRatioLarge(x));
}

}  // namespace math
}  // namespace qvn_dsp
