/*
 * Checks how a parameter's stored value maps to its real value and back through roundHalfUp,
 * paramToReal and realToParam. It covers the exponential, gain, linear and bipolar curves and the
 * whole-valued kinds. Inputs include ids outside the table, values outside the range, infinities
 * and NaN. Continuous rows store a 0 to 1 position, and a NaN there falls back to the row's
 * default, while whole-valued rows store the real value itself.
 */
#include "engine/param_mapping.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/dsp_test_util.h"
#include "engine/params.h"

namespace qvn_engine {
namespace {

using qvn_test::kInf;
using qvn_test::kNaN;

// Halves round towards positive infinity, so -12.5 goes to -12 while -12.6 goes to -13.
TEST(RoundHalfUp, HalvesGoUp) {
    EXPECT_EQ(roundHalfUp(2.5f), 3.0f);
    EXPECT_EQ(roundHalfUp(-12.5f), -12.0f);
    EXPECT_EQ(roundHalfUp(-12.6f), -13.0f);
    EXPECT_EQ(roundHalfUp(3.49f), 3.0f);
    // The sum rounds to 1 in single precision before the floor.
    EXPECT_EQ(roundHalfUp(0.49999997f), 1.0f);
    // 8388609 + 0.5 falls halfway between two floats and rounds to the even 8388610, which the
    // floor then keeps.
    EXPECT_EQ(roundHalfUp(8388609.0f), 8388610.0f);
    EXPECT_EQ(roundHalfUp(-kInf), -kInf);
}

// Id -1 and id 59, one past body_dec, give 0 in both directions whatever the value, NaN included.
TEST(ParamToReal, IdsOutOfRangeGiveZero) {
    for (float v : {0.0f, 0.5f, 1.0f, kNaN}) {
        EXPECT_EQ(paramToReal(-1, v), 0.0f);
        EXPECT_EQ(paramToReal(59, v), 0.0f);
        EXPECT_EQ(realToParam(-1, v), 0.0f);
        EXPECT_EQ(realToParam(59, v), 0.0f);
    }
}

TEST(ParamToReal, ExponentialCutoff) {
    EXPECT_EQ(paramToReal(pid::flt_cutoff, 0.0f), 20.0f);
    EXPECT_EQ(paramToReal(pid::flt_cutoff, 1.0f), 20000.0f);
    // The curve is 20 x 1000^p, so 0.5 gives 20 x 31.62 = 632.4555 Hz.
    EXPECT_EQ(paramToReal(pid::flt_cutoff, 0.5f), 632.4555f);
    // Positions outside 0 to 1, infinity included, clamp to the ends of the range.
    EXPECT_EQ(paramToReal(pid::flt_cutoff, 2.0f), 20000.0f);
    EXPECT_EQ(paramToReal(pid::flt_cutoff, -3.0f), 20.0f);
    EXPECT_EQ(paramToReal(pid::flt_cutoff, kInf), 20000.0f);
    // NaN takes the row default 0.85, giving 20 x 1000^0.85 = 7096.27 Hz.
    EXPECT_EQ(paramToReal(pid::flt_cutoff, kNaN), paramToReal(pid::flt_cutoff, 0.85f));
    EXPECT_FLOAT_EQ(paramToReal(pid::flt_cutoff, kNaN), 7096.27f);
    EXPECT_EQ(paramToReal(pid::glide, 0.0f), 0.5f);
}

TEST(ParamToReal, GainCurve) {
    // The four cases fit (p / 0.8)^2: 0.8 gives unity, 1.0 gives 1.25^2 = 1.5625 and 0.4 gives
    // 0.5^2 = 0.25.
    EXPECT_EQ(paramToReal(pid::level, 0.8f), 1.0f);
    EXPECT_EQ(paramToReal(pid::level, 1.0f), 1.5625f);
    EXPECT_EQ(paramToReal(pid::level, 0.0f), 0.0f);
    EXPECT_EQ(paramToReal(pid::level, 0.4f), 0.25f);
}

TEST(ParamToReal, LinearAndBipolar) {
    // Bipolar rows put the real 0 at the middle position, with tune running from -48 to 48.
    EXPECT_EQ(paramToReal(pid::tune, 0.5f), 0.0f);
    EXPECT_EQ(paramToReal(pid::tune, 0.0f), -48.0f);
    EXPECT_EQ(paramToReal(pid::tune, 1.0f), 48.0f);
    EXPECT_EQ(paramToReal(pid::tune, kNaN), 0.0f);
    EXPECT_EQ(paramToReal(pid::osc1_width, 0.5f), 50.0f);
    EXPECT_EQ(paramToReal(pid::amp_sus, 0.8f), 80.0f);
}

TEST(ParamToReal, WholeKindsClampThenRound) {
    // Whole-valued rows hold the real value itself, so poly's 3.5 rounds half up to 4 inside 1 to
    // 8.
    EXPECT_EQ(paramToReal(pid::poly, 3.5f), 4.0f);
    EXPECT_EQ(paramToReal(pid::poly, 0.0f), 1.0f);
    EXPECT_EQ(paramToReal(pid::poly, 9.7f), 8.0f);
    // NaN gives the row default, 8 for poly and 0 for mode, rather than an end of the range.
    EXPECT_EQ(paramToReal(pid::poly, kNaN), 8.0f);
    EXPECT_EQ(paramToReal(pid::poly, -kInf), 1.0f);
    EXPECT_EQ(paramToReal(pid::sub_oct, -12.5f), -12.0f);
    EXPECT_EQ(paramToReal(pid::mode, -3.0f), 0.0f);
    EXPECT_EQ(paramToReal(pid::mode, 7.0f), 1.0f);
    EXPECT_EQ(paramToReal(pid::mode, kNaN), 0.0f);
    EXPECT_EQ(paramToReal(pid::flt_type, 8.4f), 8.0f);
}

TEST(RealToParam, ExponentialCutoff) {
    // 0.5663233 to seven digits; the exact float result is one step above.
    EXPECT_FLOAT_EQ(realToParam(pid::flt_cutoff, 1000.0f), 0.5663233f);
    EXPECT_EQ(realToParam(pid::flt_cutoff, 5.0f), 0.0f);
    EXPECT_EQ(realToParam(pid::flt_cutoff, 1e6f), 1.0f);
    EXPECT_EQ(realToParam(pid::flt_cutoff, 20.0f), 0.0f);
    EXPECT_EQ(realToParam(pid::flt_cutoff, 20000.0f), 1.0f);
    // A NaN frequency gives the row's default position instead of a mapped one.
    EXPECT_EQ(realToParam(pid::flt_cutoff, kNaN), 0.85f);
    EXPECT_EQ(realToParam(pid::glide, 0.1f), 0.0f);
}

TEST(RealToParam, GainAndLinear) {
    EXPECT_EQ(realToParam(pid::level, 1.0f), 0.8f);
    // Read back through the same curve, a gain of 4 needs position 2 x 0.8 = 1.6, past the top, so
    // it clamps to 1, as infinity does.
    EXPECT_EQ(realToParam(pid::level, 4.0f), 1.0f);
    EXPECT_EQ(realToParam(pid::level, -1.0f), 0.0f);
    EXPECT_EQ(realToParam(pid::level, kInf), 1.0f);
    EXPECT_EQ(realToParam(pid::tune, 0.0f), 0.5f);
    EXPECT_EQ(realToParam(pid::tune, 100.0f), 1.0f);
    EXPECT_EQ(realToParam(pid::tune, -kInf), 0.0f);
    EXPECT_EQ(realToParam(pid::osc1_width, 50.0f), 0.5f);
}

TEST(RealToParam, WholeKindsRoundThenClamp) {
    // Rounding comes first: 2.5 becomes 3, which the 1 to 8 clamp leaves alone, while 1e30 and NaN
    // both end at 8.
    EXPECT_EQ(realToParam(pid::poly, 2.5f), 3.0f);
    EXPECT_EQ(realToParam(pid::poly, -4.0f), 1.0f);
    EXPECT_EQ(realToParam(pid::poly, 1e30f), 8.0f);
    EXPECT_EQ(realToParam(pid::poly, kNaN), 8.0f);
    EXPECT_EQ(realToParam(pid::sub_oct, -12.5f), -12.0f);
    EXPECT_EQ(realToParam(pid::sub_oct, -12.6f), -13.0f);
    EXPECT_EQ(realToParam(pid::drive_mode, 4.5f), 5.0f);
}

// Continuous rows invert within single-precision rounding across the range.
TEST(RealToParam, InvertsParamToReal) {
    for (int id = 0; id < kParamCount; ++id) {
        // Whole-valued rows are skipped because they store real values, not positions.
        if (kValues[id].kind != ValueKind::Continuous) continue;
        // Steps of 0.125 are exact in float, so the loop reaches 1.0 and covers nine positions.
        for (float p = 0.0f; p <= 1.0f; p += 0.125f) {
            SCOPED_TRACE(kValues[id].key);
            EXPECT_NEAR(realToParam(id, paramToReal(id, p)), p, 1e-5f) << p;
        }
    }
}

}  // namespace
}  // namespace qvn_engine
