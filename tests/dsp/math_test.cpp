/*
 * Checks qvn_dsp::math in two ways: each lane form of twelve one-argument functions must give,
 * lane for lane, the exact bits of its scalar counterpart, and the scalar functions must meet a
 * table of special values. hostileInputs builds the inputs, fixed edge cases followed by seeded
 * pseudo-random values. expectLanesMatchScalar applies each function to them through lanesOf and
 * scalarOf, which share one function index. The AVX2 form runs only when it is compiled in and
 * useAvx2 reports support.
 */
#include "dsp/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/simd_dispatch.h"

namespace {

namespace math = qvn_dsp::math;
using qvn_dsp::Double2;
using qvn_dsp::Double4;

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Copying the double into an integer lets tests compare representations: -0.0 and 0.0 then differ,
// and NaNs can be checked bit for bit, neither of which == on doubles allows.
uint64_t bitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Inputs that reach every path: the engine's ranges, signed zeros,
// subnormals, infinities, NaN, values next to multiples of pi/2 (the fine
// reduction), beyond 1.5e6 (the large reduction) and far out.
std::vector<double> hostileInputs() {
    std::vector<double> v = {0.0,
                             -0.0,
                             1e-310,
                             -1e-310,
                             1e-20,
                             -3e-9,
                             0.5,
                             -0.75,
                             1.0,
                             -1.0,
                             2.0,
                             0.6931471805599453,
                             3.14159,
                             1.5707963267948966,
                             -4.71238898038469,
                             6.283185307179586,
                             21.991148575128552,
                             22.5,
                             -30.0,
                             100.25,
                             709.5,
                             -745.5,
                             1100.0,
                             1.6e6,
                             -3.3e7,
                             1e22,
                             -1e300,
                             kInf,
                             -kInf,
                             kNan,
                             1e-5,
                             0.9999999,
                             1.0000001};
    // The fixed seed gives the same inputs on every run; the step below wraps modulo 2^64, which
    // is defined for unsigned arithmetic.
    uint64_t s = 12345;
    for (int i = 0; i < 400; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits scaled by 2^-53 give u in [0, 1).
        const double u = double(s >> 11) * 0x1p-53;
        // The scale cycles with i % 4, so the spans are [-40, 40), [-1, 1), [-750, 750) and [-5e6,
        // 5e6); the last reaches past 1.5e6 into the large reduction.
        v.push_back((u - 0.5) * (i % 4 == 0 ? 80.0 : i % 4 == 1 ? 2.0 : i % 4 == 2 ? 1500.0 : 1e7));
    }
    return v;
}

// Every function of one argument in its lane form.
template <class V>
QVN_INLINE V lanesOf(int f, V x) {
    // Indices 0 to 10 pick one function each; any other index picks pow with exponent x * 0.37 -
    // 2, so x = 10 tests pow(10, 1.7). The cases must stay aligned with scalarOf.
    switch (f) {
        case 0:
            return math::sinLanes(x);
        case 1:
            return math::cosLanes(x);
        case 2:
            return math::tanLanes(x);
        case 3:
            return math::expLanes(x);
        case 4:
            return math::exp2Lanes(x);
        case 5:
            return math::logLanes(x);
        case 6:
            return math::log2Lanes(x);
        case 7:
            return math::log10Lanes(x);
        case 8:
            return math::log1pLanes(x);
        case 9:
            return math::tanhLanes(x);
        case 10:
            return math::tanhRatioLanes(x);
        default:
            return math::powLanes(x, x * 0.37 - 2.0);
    }
}
// Mirrors lanesOf index for index; case 10 passes a plain double to tanhRatioLanes, as
// SpecialValues also does.
double scalarOf(int f, double x) {
    switch (f) {
        case 0:
            return math::sin(x);
        case 1:
            return math::cos(x);
        case 2:
            return math::tan(x);
        case 3:
            return math::exp(x);
        case 4:
            return math::exp2(x);
        case 5:
            return math::log(x);
        case 6:
            return math::log2(x);
        case 7:
            return math::log10(x);
        case 8:
            return math::log1p(x);
        case 9:
            return math::tanh(x);
        case 10:
            return math::tanhRatioLanes(x);
        default:
            return math::pow(x, x * 0.37 - 2.0);
    }
}
// Covers indices 0 to 11, so the default pow branch is reached only by index 11.
constexpr int kFunctions = 12;

template <class V>
QVN_INLINE void expectLanesMatchScalar(const char* form) {
    // Lane count, taken as V's size in doubles.
    constexpr int n = sizeof(V) / sizeof(double);
    const std::vector<double> in = hostileInputs();
    for (int f = 0; f < kFunctions; ++f) {
        // Each input in every lane position, beside different neighbours.
        for (size_t i = 0; i < in.size(); ++i) {
            V x;
            // The window wraps around the input list, so with n = 4 and i at the last index the
            // lanes hold the last input followed by inputs 0, 1 and 2. Each input thus appears in
            // every lane position.
            for (int j = 0; j < n; ++j) x[j] = in[(i + j) % in.size()];
            const V y = lanesOf(f, x);
            for (int j = 0; j < n; ++j) {
                // ASSERT ends the helper at the first mismatch, and the message names the form,
                // the function and the input.
                ASSERT_EQ(bitsOf(y[j]), bitsOf(scalarOf(f, x[j])))
                    << form << " function " << f << " x = " << x[j];
            }
        }
    }
}

#if QVN_AVX2_KERNELS
// Carries the AVX2 target attribute and is called only after the runtime check in the test below.
QVN_TARGET_AVX2 void expectAvx2LanesMatchScalar() { expectLanesMatchScalar<Double4>("avx2"); }
#endif

// A lane gives the scalar function's bits whatever its neighbours, on the
// two-lane (SSE2) form, the four-lane form built for plain x86-64, and the
// AVX2 build where the processor has it.
TEST(Math, LanesGiveTheScalarBits) {
    expectLanesMatchScalar<Double2>("2 lanes");
    expectLanesMatchScalar<Double4>("4 lanes");
#if QVN_AVX2_KERNELS
    // Processors without AVX2 skip this form; the two generic forms above still run.
    if (qvn_dsp::useAvx2()) expectAvx2LanesMatchScalar();
#endif
}

// The limits the engine relies on: NaN propagates (a voice clears on a
// non-finite state), signs and zeros stay exact, overflow saturates.
TEST(Math, SpecialValues) {
    struct Case {
        const char* what;
        double got, want;
    };
    const Case cases[] = {
        {"sin(-0)", math::sin(-0.0), -0.0},
        {"sin(inf)", math::sin(kInf), kNan},
        {"sin(nan)", math::sin(kNan), kNan},
        {"cos(0)", math::cos(0.0), 1.0},
        {"tan(-0)", math::tan(-0.0), -0.0},
        {"exp(0)", math::exp(0.0), 1.0},
        {"exp(-inf)", math::exp(-kInf), 0.0},
        {"exp(inf)", math::exp(kInf), kInf},
        {"exp(800)", math::exp(800.0), kInf},
        {"exp(nan)", math::exp(kNan), kNan},
        {"exp2(10)", math::exp2(10.0), 1024.0},
        {"exp2(-1074)", math::exp2(-1074.0), 0x1p-1074},
        {"log(1)", math::log(1.0), 0.0},
        {"log(0)", math::log(0.0), -kInf},
        {"log(-1)", math::log(-1.0), kNan},
        {"log(inf)", math::log(kInf), kInf},
        {"log2(2^-1074)", math::log2(0x1p-1074), -1074.0},
        {"log10(1000)", math::log10(1000.0), 3.0},
        {"log1p(-0)", math::log1p(-0.0), -0.0},
        {"log1p(-1)", math::log1p(-1.0), -kInf},
        {"tanh(-0)", math::tanh(-0.0), -0.0},
        {"tanh(inf)", math::tanh(kInf), 1.0},
        {"tanh(-inf)", math::tanh(-kInf), -1.0},
        {"tanh(nan)", math::tanh(kNan), kNan},
        {"tanh(0)/0", math::tanhRatioLanes(0.0), 1.0},
        {"tanh(inf)/inf", math::tanhRatioLanes(kInf), 0.0},
        {"tanh(nan)/nan", math::tanhRatioLanes(kNan), kNan},
        {"pow(nan, 0)", math::pow(kNan, 0.0), 1.0},
        {"pow(1, nan)", math::pow(1.0, kNan), 1.0},
        {"pow(2, 0.5)", math::pow(2.0, 0.5), 1.4142135623730951},
        {"pow(-2, 3)", math::pow(-2.0, 3.0), -8.0},
        {"pow(-2, 0.5)", math::pow(-2.0, 0.5), kNan},
        {"pow(0, -1)", math::pow(0.0, -1.0), kInf},
        {"pow(-0, 3)", math::pow(-0.0, 3.0), -0.0},
        {"pow(-inf, 3)", math::pow(-kInf, 3.0), -kInf},
        {"pow(0.5, inf)", math::pow(0.5, kInf), 0.0},
        {"pow(10, 400)", math::pow(10.0, 400.0), kInf},
        {"powf(4, 0.5)", double(math::powf(4.0f, 0.5f)), 2.0},
        {"logf(1)", double(math::logf(1.0f)), 0.0},
    };
    for (const Case& c : cases) {
        // A NaN expectation accepts any NaN, since NaN never compares equal and its bits are not
        // pinned. Every other case compares bits, so the sign of a zero and the exact subnormal
        // 2^-1074 must match.
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(c.got)) << c.what << " = " << c.got;
        } else {
            EXPECT_EQ(bitsOf(c.got), bitsOf(c.want)) << c.what << " = " << c.got;
        }
    }
}

}  // namespace
