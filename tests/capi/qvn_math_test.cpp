/*
 * Checks that each exported qvn_math_* function returns the same bits as the engine's
 * qvn_dsp::math counterpart over a spread of double inputs and their float narrowings. It also
 * checks that the shared library QVN_SHARED_LIB exports every one of them under its C name. All
 * results are compared through sameBits.
 */
#include "qvn/qvn_math.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "dsp/math.h"

namespace {

namespace math = qvn_dsp::math;

// Compares object bytes, not values, so a NaN matches a NaN with the same bits and -0.0 differs
// from 0.0, which == would not catch.
template <class T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each exported function is the engine's, bit for bit, over values from
// every path (tiny, ordinary, huge, infinite, NaN).
TEST(QvnMath, ExportedFunctionsAreTheEngines) {
    const double xs[] = {
        -0.0, 1e-300, 0.3,   -2.5,  7.25,  100.0, -745.5,          709.0,
        3e6,  1e300,  -1e-5, 0.999, 1.5e6, -33.0, __builtin_inf(), __builtin_nan("")};
    for (double x : xs) {
        EXPECT_TRUE(sameBits(qvn_math_sin(x), math::sin(x))) << x;
        EXPECT_TRUE(sameBits(qvn_math_cos(x), math::cos(x))) << x;
        EXPECT_TRUE(sameBits(qvn_math_tan(x), math::tan(x))) << x;
        EXPECT_TRUE(sameBits(qvn_math_exp(x), math::exp(x))) << x;
        EXPECT_TRUE(sameBits(qvn_math_exp2(x), math::exp2(x))) << x;
        EXPECT_TRUE(sameBits(qvn_math_log(x), math::log(x))) << x;
        EXPECT_TRUE(sameBits(qvn_math_log2(x), math::log2(x))) << x;
        EXPECT_TRUE(sameBits(qvn_math_log10(x), math::log10(x))) << x;
        EXPECT_TRUE(sameBits(qvn_math_log1p(x), math::log1p(x))) << x;
        EXPECT_TRUE(sameBits(qvn_math_tanh(x), math::tanh(x))) << x;
        // The exponent 0.37x - 1 changes with x, so pow is checked over many base and exponent
        // pairs; for example x = 100 gives 100^36.
        EXPECT_TRUE(sameBits(qvn_math_pow(x, 0.37 * x - 1.0), math::pow(x, 0.37 * x - 1.0))) << x;
        // The float functions get the same inputs narrowed to float, so 1e300 becomes infinity and
        // 1e-300 becomes 0.
        const float f = float(x);
        EXPECT_TRUE(sameBits(qvn_math_sinf(f), math::sinf(f))) << x;
        EXPECT_TRUE(sameBits(qvn_math_cosf(f), math::cosf(f))) << x;
        EXPECT_TRUE(sameBits(qvn_math_logf(f), math::logf(f))) << x;
        EXPECT_TRUE(sameBits(qvn_math_powf(f, 0.5f), math::powf(f, 0.5f))) << x;
    }
}

// The shared library exports every function under its C name.
TEST(QvnMath, SharedLibraryExportsTheFunctions) {
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here.
    // RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* lib = dlopen(QVN_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"qvn_math_sin", "qvn_math_cos", "qvn_math_tan", "qvn_math_exp", "qvn_math_exp2",
          "qvn_math_log", "qvn_math_log2", "qvn_math_log10", "qvn_math_log1p", "qvn_math_pow",
          "qvn_math_tanh", "qvn_math_sinf", "qvn_math_cosf", "qvn_math_powf", "qvn_math_logf"}) {
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    }
    // Calling through the looked-up pointer shows the exported symbol gives the engine's result,
    // not merely that it exists.
    auto sin = reinterpret_cast<double (*)(double)>(dlsym(lib, "qvn_math_sin"));
    ASSERT_NE(sin, nullptr);
    EXPECT_TRUE(sameBits(sin(2.5), math::sin(2.5)));
    dlclose(lib);
}

}  // namespace
