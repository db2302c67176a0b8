#include "dsp/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The fast paths of fractionalPart give the bits of x - floor(x), at the
// edges of each range, for signed zeros and for values that take the floor.
TEST(Numeric, FractionalPartIsXMinusFloorBitForBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double cases[] = {0.0,
                            -0.0,
                            0.25,
                            0.9999999999999999,
                            1.0,
                            1.5,
                            1.9999999999999998,
                            2.0,
                            -1e-300,
                            -0.25,
                            -1.0,
                            -1.0000000000000002,
                            -2.5,
                            5.75,
                            4e-320,
                            1e300,
                            -1e300,
                            inf,
                            -inf,
                            std::numeric_limits<double>::quiet_NaN()};
    for (double x : cases) {
        const double expected = x - std::floor(x);
        const double got = qvn_dsp::fractionalPart(x);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << x;
    }
}

}  // namespace
