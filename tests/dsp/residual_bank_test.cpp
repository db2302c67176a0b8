#include "dsp/residual_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/blep_model.h"
#include "common/dsp_test_util.h"

namespace {

using qvn_dsp::BlepTable;
using qvn_dsp::ComplexDouble;
using qvn_dsp::kBlepModes;
using qvn_dsp::ResidualBank;

BlepTable tableAt(double rate) { return qvn_test::preparedAt<BlepTable>(rate); }

bool sameBits(const ResidualBank& a, const ResidualBank& b) {
    return std::memcmp(&a, &b, sizeof(ResidualBank)) == 0;
}

// Correction of a unit step that happened `age` samples ago, from the table.
double correction(const BlepTable& t, double age) { return qvn_test::stepCorrection(t, age); }

TEST(ResidualBank, ZeroBankStaysSilent) {
    const BlepTable t = tableAt(48000.0);
    ResidualBank b{};
    for (int n = 0; n < 10; ++n) b.decay(t);
    EXPECT_EQ(b.read(), 0.0);
    EXPECT_TRUE(b.isFinite());
}

TEST(ResidualBank, StepsFollowTheTableAcrossSamples) {
    // A step at fraction t of a sample, then n decays: the correction of a
    // step t + n samples old, for any height.
    const BlepTable t = tableAt(44100.0);
    struct Case {
        double h, at;
    } const cases[] = {{1.0, 0.0}, {-2.0, 0.25}, {0.5, 0.5}, {3.0, 1.0}};
    for (const Case& c : cases) {
        ResidualBank b{};
        b.addStep(t, c.h, c.at);
        for (int n = 0; n < 600; ++n) {
            ASSERT_NEAR(b.read(), c.h * correction(t, c.at + n), 1e-12 * std::fabs(c.h))
                << c.h << " " << c.at << " " << n;
            b.decay(t);
        }
    }
}

TEST(ResidualBank, UnitStepAtZeroCancelsTheNaiveStep) {
    const BlepTable t = tableAt(96000.0);
    ResidualBank b{};
    b.addStep(t, 1.0, 0.0);
    EXPECT_NEAR(1.0 + b.read(), 0.0, 1e-14);
}

TEST(ResidualBank, DecayIsTheWrittenOutComplexProduct) {
    const BlepTable t = tableAt(48000.0);
    ResidualBank b{};
    for (int k = 0; k < kBlepModes; ++k) b.state[k] = {0.3 + k, -1.1 * k};
    ResidualBank expected = b;
    b.decay(t);
    for (int k = 0; k < kBlepModes; ++k) {
        const ComplexDouble s = expected.state[k], z = t.decays[k];
        EXPECT_EQ(b.state[k].re, s.re * z.re - s.im * z.im) << k;
        EXPECT_EQ(b.state[k].im, s.re * z.im + s.im * z.re) << k;
    }
}

TEST(ResidualBank, DecayFlushesOnlyWhenBothPartsAreTiny) {
    BlepTable one{};  // every z_k = 1 isolates the flush rule
    for (ComplexDouble& z : one.decays) z = {1.0, 0.0};
    struct Case {
        double re, im;
        bool flushed;
    } const cases[] = {
        {9e-21, -9e-21, true}, {-9.9e-21, 0.0, true}, {1e-20, 0.0, false},
        {0.0, -1e-20, false},  {1e-10, 1e-30, false}, {1e-30, 2e-20, false},
    };
    for (const Case& c : cases) {
        ResidualBank b{};
        b.state[5] = {c.re, c.im};
        b.decay(one);
        EXPECT_EQ(b.state[5].re == 0.0 && b.state[5].im == 0.0, c.flushed) << c.re << " " << c.im;
    }
}

TEST(ResidualBank, ReadSumsInModeOrder) {
    ResidualBank b{};
    b.state[0] = {1e16, 0.0};
    b.state[1] = {1.0, 0.0};
    b.state[2] = {-1e16, 0.0};
    b.state[3] = {1.0, 0.0};
    // ((1e16 + 1) - 1e16) + 1: the first 1 is lost to rounding.
    EXPECT_EQ(b.read(), 1.0);
}

TEST(ResidualBank, StereoStepMatchesTwoSingleSteps) {
    const BlepTable t = tableAt(44100.0);
    ResidualBank l{}, r{}, l2{}, r2{};
    for (int n = 0; n < 50; ++n) {
        const double at = (n % 7) / 6.0;
        const double hl = -2.0 * (0.25 + n * 0.01), hr = 1.5 - n * 0.03;
        qvn_dsp::addStereoStep(l, r, t, hl, hr, at);
        l2.addStep(t, hl, at);
        r2.addStep(t, hr, at);
        l.decay(t);
        r.decay(t);
        l2.decay(t);
        r2.decay(t);
    }
    EXPECT_TRUE(sameBits(l, l2));
    EXPECT_TRUE(sameBits(r, r2));
}

TEST(ResidualBank, FiniteCheckAndClear) {
    const BlepTable t = tableAt(48000.0);
    ResidualBank b{};
    b.addStep(t, 1.0, 0.5);
    EXPECT_TRUE(b.isFinite());
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        ResidualBank re = b, im = b;
        re.state[7].re = bad;
        im.state[0].im = bad;
        EXPECT_FALSE(re.isFinite());
        EXPECT_FALSE(im.isFinite());
        re.clear();
        EXPECT_TRUE(sameBits(re, ResidualBank{}));
    }
}

bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A look at a stereo bank says what the two single banks say.
void expectLookOf(const qvn_dsp::BankLook& look, const ResidualBank& left,
                  const ResidualBank& right, int n) {
    EXPECT_TRUE(sameDouble(look.readL, left.read())) << n;
    EXPECT_TRUE(sameDouble(look.readR, right.read())) << n;
    EXPECT_EQ(look.finite, left.isFinite() && right.isFinite()) << n;
    EXPECT_EQ(look.silent, left.isSilent() && right.isSilent()) << n;
}

// The stereo bank against two single banks fed the same steps, decayed and
// looked at every sample: equal bits in every state, read and flag, through
// steps, flushes down to silence, and non-finite parts in either channel.
TEST(StereoResidualBank, EqualsTwoSingleBanksBitForBit) {
    const BlepTable t = tableAt(44100.0);
    const qvn_dsp::StereoDecays z(t);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double hL, hR;  // step heights
        int every;      // samples between steps; 0 = one step only, at sample 3
        int poisonAt;   // sample at which a part turns non-finite; -1 = never
        int channel;    // channel of the poisoned part
        double bad;
        bool endsSilent;  // every part flushed to +0 by the end
    } const cases[] = {
        {-2.0, 1.5, 97, -1, 0, 0.0, false},    // steady steps
        {0.3, -0.0, 0, -1, 0, 0.0, true},      // one step, decays to silence
        {1.0, 0.0, 13, -1, 0, 0.0, false},     // right channel at a zero gain
        {-1e-19, 1e-19, 5, -1, 0, 0.0, true},  // steps near the flush level
        {1.0, -1.0, 40, 70, 0, nan, false},   {1.0, -1.0, 40, 70, 1, inf, false},
        {1.0, -1.0, 40, 70, 1, -inf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hL << " " << c.hR << " " << c.bad);
        qvn_dsp::StereoResidualBank stereo{};
        ResidualBank left{}, right{};
        for (int n = 0; n < 60000 && !HasFailure(); ++n) {
            if (n == c.poisonAt) {
                stereo.im[6][c.channel] = c.bad;
                (c.channel == 0 ? left : right).state[6].im = c.bad;
            }
            const qvn_dsp::BankLook look = stereo.decay(z);
            left.decay(t);
            right.decay(t);
            expectLookOf(look, left, right, n);
            if (c.every == 0 ? n == 3 : n % c.every == 0) {
                const double at = (n % 11) / 10.0;
                stereo.addStep(t, c.hL, c.hR, at);
                qvn_dsp::addStereoStep(left, right, t, c.hL, c.hR, at);
                expectLookOf(stereo.look(), left, right, n);
            }
            EXPECT_TRUE(sameBits(stereo.channel(0), left)) << n;
            EXPECT_TRUE(sameBits(stereo.channel(1), right)) << n;
        }
        EXPECT_EQ(stereo.isSilent(), c.endsSilent);
    }
}

}  // namespace
