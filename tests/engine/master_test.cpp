// The master bus settings from the job's parameter set: level, pan and drive.
#include "engine/master.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace qvn_engine {
namespace {

// Default params give 0.99999994f per side, which is one float step below 1 and not exactly 1, so
// any change to the level or pan law shows up here; drive is off with a full mix.
TEST(MasterSettings, DefaultsGiveUnityCentredGainsAndNoDrive) {
    const MasterSettings m = masterSettings(defaultParams());
    EXPECT_EQ(m.gainL, 0.99999994f);
    EXPECT_EQ(m.gainR, 0.99999994f);
    EXPECT_EQ(m.driveAmount, 0.0f);
    EXPECT_EQ(m.driveMode, 0.0f);
    EXPECT_EQ(m.driveMix, 1.0f);
    EXPECT_FALSE(m.driveOn);
}

TEST(MasterSettings, PanLevelAndDriveFromStoredValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float sqrt2 = 1.4142135f;
    // Each case changes one stored value from the defaults. Hard left gives sqrt(2) and 0. Pan
    // below range is clamped, and NaN pan falls back to the centred gains. Level 1 gives 1.5625
    // per side, and 1e20 behaves like the default. The drive amount is the stored value × 12 and
    // only switches drive on above a small level. The mode is rounded (2.5 → 3) and clamped to
    // 0..5.
    const struct {
        int id;
        float stored;
        float gainL, gainR, amount, mode, mix;
        bool on;
    } cases[] = {
        {pid::pan, 0.0f, sqrt2, 0.0f, 0.0f, 0.0f, 1.0f, false},   // hard left
        {pid::pan, -3.0f, sqrt2, 0.0f, 0.0f, 0.0f, 1.0f, false},  // clamped
        {pid::pan, nan, 0.99999994f, 0.99999994f, 0.0f, 0.0f, 1.0f, false},
        {pid::level, 1.0f, 1.5625f, 1.5625f, 0.0f, 0.0f, 1.0f, false},
        {pid::level, 1e20f, 0.99999994f, 0.99999994f, 0.0f, 0.0f, 1.0f, false},
        {pid::level, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, false},
        {pid::drive_amt, 0.5f, 0.99999994f, 0.99999994f, 6.0f, 0.0f, 1.0f, true},
        {pid::drive_amt, 0.00008f, 0.99999994f, 0.99999994f, 0.00008f * 12.0f, 0.0f, 1.0f, false},
        {pid::drive_mode, 2.5f, 0.99999994f, 0.99999994f, 0.0f, 3.0f, 1.0f, false},
        {pid::drive_mode, 9.0f, 0.99999994f, 0.99999994f, 0.0f, 5.0f, 1.0f, false},
        {pid::drive_mode, -2.0f, 0.99999994f, 0.99999994f, 0.0f, 0.0f, 1.0f, false},
        {pid::drive_mix, 0.25f, 0.99999994f, 0.99999994f, 0.0f, 0.0f, 0.25f, false},
    };
    for (const auto& c : cases) {
        ParamArray p = defaultParams();
        p[c.id] = c.stored;
        const MasterSettings m = masterSettings(p);
        const std::string where = std::to_string(c.id) + " = " + std::to_string(c.stored);
        EXPECT_EQ(m.gainL, c.gainL) << where;
        EXPECT_EQ(m.gainR, c.gainR) << where;
        EXPECT_EQ(m.driveAmount, c.amount) << where;
        EXPECT_EQ(m.driveMode, c.mode) << where;
        EXPECT_EQ(m.driveMix, c.mix) << where;
        EXPECT_EQ(m.driveOn, c.on) << where;
    }
    // Full drive amount with a mix of 0 still reports drive off, because a fully dry mix turns the
    // stage off.
    ParamArray off = defaultParams();
    off[pid::drive_amt] = 1.0f;
    off[pid::drive_mix] = 0.0f;
    EXPECT_FALSE(masterSettings(off).driveOn);
}

// The lanes of the last step give the bits of the per-sample form: NaN,
// infinities, values at and just inside 1e20 (after the gain), -0,
// denormals, for every length that ends in the scalar tail.
TEST(MasterOutput, AddGuardedEqualsThePerSampleForm) {
    const float inf = std::numeric_limits<float>::infinity();
    const float in[] = {0.5f,   -0.0f,    std::numeric_limits<float>::quiet_NaN(),
                        inf,    -inf,     5e19f,
                        -5e19f, 4.99e19f, 1e-40f,
                        -1.0f,  0.0f,     0.25f};
    // Lengths 0 to 12 split the work differently between vector lanes and the scalar tail; memcmp
    // is used because NaN and -0 must match bit for bit, which float equality cannot check.
    for (float gain : {2.0f, 0.5f, -1.0f}) {
        for (int n = 0; n <= 12; ++n) {
            float lanes[12], scalar[12];
            // The output is pre-filled with nonzero values, so the comparison also proves that
            // addGuarded adds into it and leaves indices at or past n untouched.
            for (int i = 0; i < 12; ++i) lanes[i] = scalar[i] = 0.125f * float(i) - 0.5f;
            addGuarded(in, gain, n, lanes);
            // The reference result: the per-sample guard applied to in × gain, added in place.
            for (int i = 0; i < n; ++i) scalar[i] += outputGuard(in[i] * gain);
            EXPECT_EQ(std::memcmp(lanes, scalar, sizeof lanes), 0) << gain << " " << n;
        }
    }
}

}  // namespace
}  // namespace qvn_engine
