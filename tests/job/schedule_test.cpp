/*
 * Checks toInt32 over a table of doubles: whole numbers inside the int32 range convert exactly,
 * -0.0 gives 0, and anything one past either end, huge, NaN or infinite gives INT32_MIN. Each
 * failure names its input.
 */
#include "job/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qvn_job {
namespace {

TEST(ToInt32, WholeNumbersConvertAndEverythingElseGivesTheMinimum) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {42.0, 42},
        {-7.0, -7},
        {2147483647.0, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {nan, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(toInt32(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qvn_job
