#include "dsp/phase_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The wrap happens at 1 exactly, and a NaN phase neither wraps nor steps (a
// corrupted oscillator must not feed a step into its bank).
TEST(PhaseStep, WrapAtOneOnly) {
    struct Case {
        double in, out;
        bool wrapped;
    } const cases[] = {{0.999, 0.999, false}, {1.0, 0.0, true}, {1.25, 0.25, true}};
    for (const Case& c : cases) {
        double q = c.in;
        EXPECT_EQ(qvn_dsp::wrapPhase(q), c.wrapped) << c.in;
        EXPECT_EQ(q, c.out) << c.in;
    }
    double q = kNaN;
    EXPECT_FALSE(qvn_dsp::wrapPhase(q));
    EXPECT_TRUE(std::isnan(q));
}

TEST(PhaseStep, CrossingAndAge) {
    EXPECT_TRUE(qvn_dsp::crossedUp(0.2, 0.5, 0.5));   // landing on the edge crosses it
    EXPECT_FALSE(qvn_dsp::crossedUp(0.5, 0.7, 0.5));  // starting on it does not
    EXPECT_FALSE(qvn_dsp::crossedUp(0.3, 0.3, 0.3));  // a phase at rest crosses nothing
    EXPECT_FALSE(qvn_dsp::crossedUp(0.2, kNaN, 0.5));
    EXPECT_EQ(qvn_dsp::crossingAge(0.05, 0.1), 0.5);
    EXPECT_EQ(qvn_dsp::crossingAge(0.3, 0.1), 1.0);  // clamped to the sample
    EXPECT_EQ(qvn_dsp::crossingAge(0.3, 0.0), 0.0);
    EXPECT_TRUE(std::isnan(qvn_dsp::crossingAge(kNaN, 0.1)));
}

}  // namespace
