#include "dsp/drive_os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/dsp_test_util.h"

namespace {

using qvn_dsp::DriveOS;

constexpr double kRate = 48000.0;
using qvn_test::kInf;
using qvn_test::kNaN;
using qvn_test::kPi;

DriveOS prepared() {
    DriveOS d{};
    d.prepare(kRate);
    return d;
}

float sine(int i, double freq, double amp) {
    return float(amp * std::sin(2.0 * kPi * freq * i / kRate));
}

std::vector<float> run(float mode, float drive, float mix, int n) {
    DriveOS d = prepared();
    std::vector<float> out;
    for (int i = 0; i < n; ++i) out.push_back(d.tick(sine(i, 440.0, 0.7), drive, mode, mix));
    return out;
}

TEST(DriveOS, CurveValues) {
    struct Case {
        int mode;
        double v;
        double f;
        double tol;
    } cases[] = {
        {qvn_dsp::kDriveTanh, 0.5, 0.46211715726000974, 1e-15},
        {qvn_dsp::kDriveSoft, 0.5, 0.5, 0.0},
        {qvn_dsp::kDriveSoft, 1.0, 0.75, 0.0},
        {qvn_dsp::kDriveSoft, -2.0, -0.875, 0.0},
        {qvn_dsp::kDriveSoft, 1e6, 1.0, 1e-6},
        {qvn_dsp::kDriveHard, 3.0, 1.0, 0.0},
        {qvn_dsp::kDriveHard, -3.0, -1.0, 0.0},
        {qvn_dsp::kDriveHard, -0.3, -0.3, 0.0},
        {qvn_dsp::kDriveFold, kPi / 2.0, 1.0, 0.0},
        {qvn_dsp::kDriveFold, kPi, 0.0, 1e-15},
        // The biased curves pass through 0 and saturate asymmetrically.
        {qvn_dsp::kDriveTube, 0.0, 0.0, 1e-15},
        {qvn_dsp::kDriveTape, 0.0, 0.0, 1e-11},  // its stated t is 1e-12 above tanh(0.14)
        {qvn_dsp::kDriveTube, -50.0, -1.0, 1e-12},
        {qvn_dsp::kDriveTube, 50.0, 0.549, 1e-3},
        {qvn_dsp::kDriveTape, 50.0, 0.756, 1e-3},
        {qvn_dsp::kDriveTape, -50.0, -1.0, 1e-12},
        {9, 50.0, 0.756, 1e-3},  // out-of-range modes play TAPE
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(DriveOS::curve(c.v, c.mode), c.f, c.tol) << c.mode << " at " << c.v;
    }
}

// F' = f everywhere, including across the joins of SOFT (0.5) and HARD (1),
// so every antiderivative and its constants are consistent with its curve.
TEST(DriveOS, AntiderivativeMatchesCurve) {
    const double points[] = {-40.0, -3.0, -1.001, -0.999, -0.51, -0.49, -0.2, 0.0,
                             0.2,   0.49, 0.501,  0.999,  1.001, 2.0,   7.5,  40.0};
    const double h = 1e-6;
    for (int mode = 0; mode < qvn_dsp::kDriveModeCount; ++mode) {
        for (double v : points) {
            double slope =
                (DriveOS::antiderivative(v + h, mode) - DriveOS::antiderivative(v - h, mode)) /
                (2.0 * h);
            EXPECT_NEAR(slope, DriveOS::curve(v, mode), 2e-5) << "mode " << mode << " at " << v;
        }
        // Every curve has slope 1 at the origin.
        EXPECT_NEAR((DriveOS::curve(h, mode) - DriveOS::curve(-h, mode)) / (2.0 * h), 1.0, 1e-9)
            << mode;
    }
    // Continuity at the joins, where the pieces must meet exactly in value.
    struct Join {
        int mode;
        double at;
    } joins[] = {{qvn_dsp::kDriveSoft, 0.5},
                 {qvn_dsp::kDriveSoft, -0.5},
                 {qvn_dsp::kDriveHard, 1.0},
                 {qvn_dsp::kDriveHard, -1.0}};
    for (const Join& j : joins) {
        EXPECT_NEAR(DriveOS::antiderivative(std::nextafter(j.at, 0.0), j.mode),
                    DriveOS::antiderivative(std::nextafter(j.at, 2.0 * j.at), j.mode), 1e-15)
            << j.mode << " at " << j.at;
    }
    EXPECT_EQ(DriveOS::antiderivative(0.5, qvn_dsp::kDriveSoft), 0.125);
    EXPECT_EQ(DriveOS::antiderivative(0.0, qvn_dsp::kDriveTanh), 0.0);
    EXPECT_EQ(DriveOS::antiderivative(3.0, -1), DriveOS::antiderivative(3.0, qvn_dsp::kDriveTape));
    // ln cosh stays finite where cosh itself overflows.
    EXPECT_NEAR(DriveOS::antiderivative(1000.0, qvn_dsp::kDriveTanh), 1000.0 - std::log(2.0), 1e-9);
}

TEST(DriveOS, ConstantInputSettles) {
    struct Case {
        int mode;
        float c;
        float drive;
        double expected;
    } cases[] = {
        {qvn_dsp::kDriveTanh, 0.3f, 2.0f, std::tanh(2.0 * double(0.3f))},
        {qvn_dsp::kDriveTanh, -0.2f, 13.0f, std::tanh(13.0 * double(-0.2f))},
        {qvn_dsp::kDriveSoft, 0.4f, 3.0f, (1.2 - 0.25) / 1.2},
        {qvn_dsp::kDriveHard, 0.3f, 5.0f, 1.0},
        {qvn_dsp::kDriveFold, 0.5f, 3.0f, std::sin(1.5)},
        {qvn_dsp::kDriveTube, 0.4f, 4.0f, 0.0},  // DC-blocked
        {qvn_dsp::kDriveTape, -0.5f, 6.0f, 0.0},
    };
    for (const Case& c : cases) {
        DriveOS d = prepared();
        float y = 0.0f;
        for (int i = 0; i < 48000; ++i) y = d.tick(c.c, c.drive, float(c.mode), 1.0f);
        EXPECT_NEAR(y, c.expected, 1e-4) << "mode " << c.mode;
    }
}

// Every curve has slope 1 at 0, so a quiet signal comes out as the dry path
// gives it: the TAPE emphasis is undone exactly and the ADAA lag matches the
// dry lag.
TEST(DriveOS, QuietSignalPassesEveryCurve) {
    const double amp = 0.001;
    for (int mode = 0; mode < qvn_dsp::kDriveModeCount; ++mode) {
        for (double freq : {1000.0, 8000.0}) {
            DriveOS wet = prepared();
            DriveOS dry = prepared();
            double worst = 0.0;
            for (int i = 0; i < 12000; ++i) {
                float x = sine(i, freq, amp);
                float a = wet.tick(x, 1.0f, float(mode), 1.0f);
                float b = dry.tick(x, 1.0f, float(mode), 0.0f);
                if (i > 4800) worst = std::max(worst, double(std::fabs(a - b)));
            }
            EXPECT_LT(worst, 0.02 * amp) << "mode " << mode << " at " << freq;
        }
    }
}

// With mix 0 the output is the raw twice-rate signal, averaged over
// successive samples, through the resamplers.
TEST(DriveOS, DryPathIsResampledMean) {
    DriveOS d = prepared();
    qvn_dsp::HalfbandInterpolator<qvn_dsp::HalfbandSteep> up{};
    qvn_dsp::HalfbandDecimator<qvn_dsp::HalfbandSteep> down{};
    double last = 0.0;
    for (int i = 0; i < 2000; ++i) {
        float x = sine(i, 3000.0, 0.9);
        float a;
        float b;
        up.tick(x, a, b);
        double dryA = (last + double(a)) / 2.0;
        double dryB = (double(a) + double(b)) / 2.0;
        last = b;
        ASSERT_EQ(d.tick(x, 7.0f, float(i % 6), 0.0f), down.tick(float(dryA), float(dryB))) << i;
    }
}

TEST(DriveOS, ModeRounding) {
    struct Case {
        float mode;
        float same;
    } cases[] = {
        {2.4f, 2.0f}, {2.5f, 3.0f}, {9.0f, 5.0f},  {-1.0f, 0.0f},
        {kNaN, 0.0f}, {kInf, 5.0f}, {-kInf, 0.0f}, {0.49999997f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.mode, 4.0f, 1.0f, 500), run(c.same, 4.0f, 1.0f, 500)) << c.mode;
    }
    for (float m = 0.0f; m < 5.0f; m += 1.0f) {
        EXPECT_NE(run(m, 4.0f, 1.0f, 500), run(m + 1.0f, 4.0f, 1.0f, 500)) << m;
    }
}

// Switching curves between calls re-bases the cached antiderivative, so the
// first difference quotient is a mean of the new curve, not a jump between two
// antiderivatives divided by a small step.
TEST(DriveOS, ModeSwitchWithoutSpike) {
    for (int from = 0; from <= 5; ++from) {
        for (int to = 0; to <= 5; ++to) {
            DriveOS d = prepared();
            double peak = 0.0;
            for (int i = 0; i < 4000; ++i) {
                float y = d.tick(sine(i, 200.0, 0.5), 3.0f, float(i < 2000 ? from : to), 1.0f);
                peak = std::max(peak, double(std::fabs(y)));
            }
            EXPECT_LT(peak, 2.0) << from << " -> " << to;
        }
    }
}

TEST(DriveOS, NonFiniteArguments) {
    struct Case {
        float in, drive, mix;        // given
        float inAs, driveAs, mixAs;  // treated as
    } cases[] = {
        {kInf, 4.0f, 1.0f, 0.0f, 4.0f, 1.0f}, {kNaN, 4.0f, 1.0f, 0.0f, 4.0f, 1.0f},
        {0.6f, kNaN, 1.0f, 0.6f, 0.0f, 1.0f}, {0.6f, -kInf, 1.0f, 0.6f, 0.0f, 1.0f},
        {0.6f, 4.0f, kNaN, 0.6f, 4.0f, 0.0f}, {0.6f, 4.0f, kInf, 0.6f, 4.0f, 0.0f},
        {0.6f, 4.0f, 3.0f, 0.6f, 4.0f, 1.0f}, {0.6f, 4.0f, -2.0f, 0.6f, 4.0f, 0.0f},
    };
    for (const Case& c : cases) {
        for (int mode = 0; mode < qvn_dsp::kDriveModeCount; ++mode) {
            DriveOS a = prepared();
            DriveOS b = prepared();
            for (int i = 0; i < 100; ++i) {
                float x = sine(i, 500.0, 0.5);
                ASSERT_EQ(a.tick(x, 4.0f, float(mode), 1.0f), b.tick(x, 4.0f, float(mode), 1.0f));
            }
            // The odd sample, then ordinary ones: both twins stay identical.
            ASSERT_EQ(a.tick(c.in, c.drive, float(mode), c.mix),
                      b.tick(c.inAs, c.driveAs, float(mode), c.mixAs));
            for (int i = 0; i < 100; ++i) {
                float x = sine(i, 500.0, 0.5);
                ASSERT_EQ(a.tick(x, 4.0f, float(mode), 1.0f), b.tick(x, 4.0f, float(mode), 1.0f))
                    << "mode " << mode << " in " << c.in << " drive " << c.drive;
            }
        }
    }
}

TEST(DriveOS, NonFiniteArgumentResetsState) {
    for (int mode = 0; mode < qvn_dsp::kDriveModeCount; ++mode) {
        DriveOS d = prepared();
        for (int i = 0; i < 50; ++i) d.step(sine(i, 500.0, 0.5), 3.0, mode, 0.5);
        // 1e30 x 1e300 overflows: the curve argument is infinite.
        EXPECT_EQ(d.step(1e30f, 1e300, mode, 0.5), 0.0) << mode;
        EXPECT_EQ(d.lastX, 0.0);
        EXPECT_EQ(d.lastF, 0.0);
        EXPECT_EQ(d.lastIn, 0.0);
        EXPECT_EQ(d.tapeLow, 0.0);
        EXPECT_EQ(d.tapeX1, 0.0);
        EXPECT_EQ(d.tapeY1, 0.0);
        EXPECT_EQ(d.dcX1, 0.0);
        EXPECT_EQ(d.dcY1, 0.0);
        EXPECT_EQ(d.lastMode, mode);
        EXPECT_TRUE(std::isfinite(d.step(0.25f, 3.0, mode, 0.5)));
    }
}

TEST(DriveOS, AdaaAndMidpoint) {
    // HARD: two arguments beyond 1 give exactly 1; with mix 1 the dry path
    // cancels exactly here.
    DriveOS d = prepared();
    d.step(2.0f, 1.0, qvn_dsp::kDriveHard, 1.0);
    EXPECT_EQ(d.step(3.0f, 1.0, qvn_dsp::kDriveHard, 1.0), 1.0);
    // Arguments closer than 1e-6: the curve at the midpoint.
    DriveOS t = prepared();
    t.step(0.4f, 2.0, qvn_dsp::kDriveTanh, 1.0);
    const double x0 = 2.0 * double(0.4f);
    const double x1 = 2.0 * double(std::nextafter(0.4f, 1.0f));
    EXPECT_DOUBLE_EQ(t.step(std::nextafter(0.4f, 1.0f), 2.0, qvn_dsp::kDriveTanh, 1.0),
                     std::tanh((x0 + x1) / 2.0));
    // Otherwise the mean of the curve over the segment.
    DriveOS f = prepared();
    f.step(0.5f, 1.0, qvn_dsp::kDriveFold, 1.0);
    EXPECT_NEAR(f.step(1.5f, 1.0, qvn_dsp::kDriveFold, 1.0), std::cos(0.5) - std::cos(1.5), 1e-15);
}

// The first call after prepare uses its drive for both twice-rate samples;
// later calls ramp: the first sample takes the mean of the previous and the
// current drive.
TEST(DriveOS, DriveRampsBetweenCalls) {
    const float drives[] = {5.0f, 5.0f, 1.0f, 13.0f, 13.0f, 2.0f};
    DriveOS d = prepared();
    DriveOS twin = prepared();
    double previous = 0.0;
    for (int i = 0; i < 64; ++i) {
        float x = float(0.3 + double(sine(i, 2000.0, 0.6)));
        float a;
        float b;
        twin.upSteep.tick(x, a, b);
        double driveA = i == 0 ? drives[0] : (previous + drives[i % 6]) / 2.0;
        double ya = twin.step(a, driveA, qvn_dsp::kDriveSoft, 1.0);
        double yb = twin.step(b, drives[i % 6], qvn_dsp::kDriveSoft, 1.0);
        previous = drives[i % 6];
        ASSERT_EQ(d.tick(x, drives[i % 6], float(qvn_dsp::kDriveSoft), 1.0f),
                  twin.downSteep.tick(float(ya), float(yb)))
            << i;
    }
}

// A used shaper cleared equals a freshly prepared one: same state, and the
// same output from there on in every curve.
TEST(DriveOS, ClearedEqualsFresh) {
    for (int mode = 0; mode < qvn_dsp::kDriveModeCount; ++mode) {
        DriveOS used = prepared();
        for (int i = 0; i < 300; ++i) used.tick(sine(i, 700.0, 0.8), 9.0f, float(mode), 0.7f);
        used.clear();
        DriveOS fresh = prepared();
        EXPECT_EQ(used.lastMode, fresh.lastMode);
        EXPECT_EQ(used.lastDrive, fresh.lastDrive);
        EXPECT_EQ(used.haveLastDrive, fresh.haveLastDrive);
        EXPECT_EQ(std::memcmp(&used.upSteep, &fresh.upSteep, sizeof used.upSteep), 0);
        EXPECT_EQ(std::memcmp(&used.downSteep, &fresh.downSteep, sizeof used.downSteep), 0);
        for (int i = 0; i < 256; ++i) {
            const float x = sine(i, 300.0, 0.9);
            ASSERT_EQ(used.tick(x, 4.0f, float(mode), 1.0f), fresh.tick(x, 4.0f, float(mode), 1.0f))
                << mode << " at " << i;
        }
    }
}

TEST(DriveOS, Prepare) {
    DriveOS d = prepared();
    EXPECT_NEAR(d.dcCoef, 1.0 - 2.0 * kPi * 5.0 / (2.0 * kRate), 1e-15);
    EXPECT_NEAR(d.tapeCoef, 1.0 - std::exp(-2.0 * kPi * 3500.0 / (2.0 * kRate)), 1e-15);
    EXPECT_EQ(d.lastDrive, 1.0);
    EXPECT_FALSE(d.haveLastDrive);
    EXPECT_EQ(d.lastMode, 0);
    // From the all-zero state the first outputs are silent.
    EXPECT_EQ(d.tick(0.0f, 13.0f, 4.0f, 1.0f), 0.0f);
}

}  // namespace
