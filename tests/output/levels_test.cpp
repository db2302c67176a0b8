// Levels of small fixtures whose figures are known by hand.
#include "output/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qvn_job {
namespace {

TEST(LevelMeter, FiguresOfAKnownFixture) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Left: a full-scale square wave with DC 0.25 added, one sample over.
    const float left[] = {1.25f, -0.75f, 1.25f, -0.75f};
    // Right: silence with two non-finite samples, which are counted apart.
    const float right[] = {0.0f, nan, inf, 0.0f};
    LevelMeter meter;
    meter.add(left, right, 2);  // in two blocks
    meter.add(left + 2, right + 2, 2);

    const ChannelLevels l = meter.left();
    EXPECT_DOUBLE_EQ(l.peak, 1.25);
    EXPECT_NEAR(l.peakDbfs, 1.9382, 1e-4);
    EXPECT_DOUBLE_EQ(l.dc, 0.25);
    EXPECT_NEAR(l.rmsDbfs, 20.0 * std::log10(std::sqrt((1.5625 + 0.5625) / 2.0)), 1e-12);
    EXPECT_EQ(l.over, 2);
    EXPECT_EQ(l.nonFinite, 0);

    const ChannelLevels r = meter.right();
    EXPECT_EQ(r.peak, 0.0);
    EXPECT_TRUE(std::isinf(r.rmsDbfs) && r.rmsDbfs < 0);
    EXPECT_EQ(r.nonFinite, 2);
    EXPECT_EQ(r.over, 0);

    meter.reset();
    EXPECT_EQ(meter.left().over, 0);
}

}  // namespace
}  // namespace qvn_job
