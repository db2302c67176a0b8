#include "dsp/super_saw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "common/dsp_test_util.h"

namespace {

using qvn_dsp::SuperSaw;

constexpr double kRate = 48000.0;

qvn_dsp::BlepTable makeTable() { return qvn_test::preparedAt<qvn_dsp::BlepTable>(kRate); }

// Prepared at kRate with every phase at 0.
SuperSaw zeroSaw() { return qvn_test::zeroPhased<SuperSaw>(kRate); }

TEST(SuperSawDetune, CurveValuesAndClamp) {
    const SuperSaw saw = zeroSaw();
    EXPECT_EQ(saw.detuneCurve(0.0), 0.0030115596);
    EXPECT_NEAR(saw.detuneCurve(0.5), 0.0980, 5e-5);
    EXPECT_NEAR(saw.detuneCurve(0.75), 0.2425, 5e-5);
    EXPECT_NEAR(saw.detuneCurve(1.0), 0.99995, 5e-5);
    EXPECT_EQ(saw.detuneCurve(-3.0), saw.detuneCurve(0.0));
    EXPECT_EQ(saw.detuneCurve(1.5), saw.detuneCurve(1.0));
}

// What the fitted detune polynomial does on [0, 1], measured on a fine grid:
// it stays inside [0.003, 1), so the clamp of its result never acts there;
// it rises everywhere except a ripple of about 1.2e-4 just above x = 0.03;
// Horner's scheme in double stays within 3e-11 of the long double value in
// spite of the alternating coefficients of size 1e5.
TEST(SuperSawDetune, FitRangeRippleAndRounding) {
    static constexpr long double kCoef[12] = {
        10028.7312891634L,  -50818.8652045924L, 111363.4808729368L, -138150.6761080548L,
        106649.6679158292L, -53046.9642751875L, 17019.951858008L,   -3425.0836591318L,
        404.2703938388L,    -24.1878824391L,    0.6717417634L,      0.0030115596L};
    const SuperSaw saw = zeroSaw();
    double lowest = 1.0, highest = 0.0, worstDrop = 0.0, lastDropAt = 0.0, worstError = 0.0;
    double previous = saw.detuneCurve(0.0);
    for (int i = 0; i <= 20000; ++i) {
        const double x = i / 20000.0;
        const double y = saw.detuneCurve(x);
        long double exact = kCoef[0];
        for (int k = 1; k < 12; ++k) exact = exact * x + kCoef[k];
        worstError = std::max(worstError, double(std::fabs(exact - y)));
        lowest = std::min(lowest, y);
        highest = std::max(highest, y);
        if (y < previous) {
            worstDrop = std::max(worstDrop, previous - y);
            lastDropAt = x;
        }
        previous = y;
    }
    EXPECT_EQ(lowest, 0.0030115596);
    EXPECT_LT(highest, 1.0);
    EXPECT_GT(highest, 0.9999);
    EXPECT_LT(worstDrop, 1e-5);  // per grid step; the whole dip is below
    EXPECT_GT(lastDropAt, 0.03);
    EXPECT_LT(lastDropAt, 0.05);
    EXPECT_NEAR(saw.detuneCurve(0.0316), saw.detuneCurve(0.0455) + 1.2e-4, 2e-5);
    EXPECT_LT(worstError, 3e-11);
}

// From zero phases, one tick advances each saw by its ratio x f / rate.
TEST(SuperSawDetune, SawPitchesInCents) {
    const qvn_dsp::BlepTable table = makeTable();
    struct Case {
        double detune;
        int saw;
        double cents, tolerance;
    };
    const Case cases[] =
        {
            {0.0, 0, -0.57, 0.01},  {0.0, 6, 0.56, 0.01}, {0.0, 3, 0.0, 0.0},
            {0.5, 0, -19.0, 0.5},   {0.5, 6, 18.0, 0.5},  {0.5, 3, 0.0, 0.0},
            {1.0, 0, -202.0, 0.5},  {1.0, 6, 177.0, 0.5}, {1.0, 3, 0.0, 0.0},
            {-2.0, 0, -0.57, 0.01}, {7.0, 6, 177.0, 0.5},  // outside [0, 1]: nearest bound
        };
    for (const Case& c : cases) {
        SuperSaw saw = zeroSaw();
        float left, right;
        saw.tick(table, 1000.0, c.detune, 0.5, 0.5, left, right);
        const double cents = 1200.0 * std::log2(saw.phases[c.saw] / (1000.0 / kRate));
        EXPECT_NEAR(cents, c.cents, c.tolerance) << "detune " << c.detune << " saw " << c.saw;
    }
}

// At frequency 0 nothing moves: every saw parked at phase 0.5 (value 0)
// except saw k at 0.75 (value 0.5) reads out half of k's channel gains.
struct Probe {
    double left, right;
};
Probe probeSaw(double mix, double spread, int k) {
    const qvn_dsp::BlepTable table = makeTable();
    SuperSaw saw = zeroSaw();
    for (double& p : saw.phases) p = 0.5;
    saw.phases[k] = 0.75;
    float left, right;
    saw.tick(table, 0.0, 0.3, mix, spread, left, right);
    return {2.0 * left, 2.0 * right};
}

TEST(SuperSawGains, MixBalancesCentreAndSides) {
    const double centred = std::cos(M_PI / 4.0);
    struct Case {
        double mix;
        int saw;
        double gain;
    };
    const Case cases[] = {
        {0.0, 3, 0.99785},  {0.0, 0, 0.044372}, {0.0, 5, 0.044372},
        {1.0, 3, 0.44419},  {1.0, 1, 0.590832}, {1.0, 6, 0.590832},
        {-1.0, 3, 0.99785}, {4.0, 2, 0.590832},  // outside [0, 1]: nearest bound
    };
    for (const Case& c : cases) {
        const Probe p = probeSaw(c.mix, 0.0, c.saw);
        EXPECT_NEAR(p.left, 0.9 * c.gain * centred, 1e-6) << "mix " << c.mix << " saw " << c.saw;
        EXPECT_NEAR(p.right, 0.9 * c.gain * centred, 1e-6) << "mix " << c.mix << " saw " << c.saw;
    }
}

TEST(SuperSawGains, FullSpreadPansWithoutCompensation) {
    const double side = 0.9 * ((-0.73764 * 0.25 + 1.2841 * 0.5) + 0.044372);  // mix 0.5
    const double centre = 0.9 * (-0.55366 * 0.5 + 0.99785);
    struct Case {
        int saw;
        double pan;
    };
    const Case cases[] = {{0, -1.0},      {1, 2.0 / 3.0},  {2, -1.0 / 3.0}, {3, 0.0},
                          {4, 1.0 / 3.0}, {5, -2.0 / 3.0}, {6, 1.0}};
    for (const Case& c : cases) {
        const double w = c.saw == 3 ? centre : side;
        const double theta = (1.0 + c.pan) * M_PI / 4.0;
        const Probe p = probeSaw(0.5, 1.0, c.saw);
        EXPECT_NEAR(p.left, std::cos(theta) * w, 1e-6) << "saw " << c.saw;
        EXPECT_NEAR(p.right, std::sin(theta) * w, 1e-6) << "saw " << c.saw;
    }
    EXPECT_EQ(probeSaw(0.5, 1.0, 0).right, 0.0);  // hard left
}

TEST(SuperSawGains, ZeroSpreadIsMonoToTheLastBit) {
    const qvn_dsp::BlepTable table = makeTable();
    SuperSaw saw = zeroSaw();
    const double starts[7] = {0.13, 0.71, 0.42, 0.0, 0.88, 0.27, 0.56};
    std::memcpy(saw.phases, starts, sizeof starts);
    for (int n = 0; n < 4000; ++n) {
        float left, right;
        saw.tick(table, 1500.0, 0.7, 0.5, 0.0, left, right);
        ASSERT_TRUE(right == left || right == std::nextafter(left, right)) << "sample " << n;
    }
}

// Independent model: the naive saws plus Re(sum_k h c_k exp(p_k age)) for
// each wrap so far, with h = -2 gL on the left and -2 gR on the right.
TEST(SuperSawSteps, WrapsCorrectedPerChannel) {
    const qvn_dsp::BlepTable table = makeTable();
    SuperSaw saw = zeroSaw();
    const double detune = 0.6, mix = 0.4, spread = 0.8, freq = 2345.0;
    double phases[7] = {0.13, 0.71, 0.42, 0.0, 0.88, 0.27, 0.56};
    std::memcpy(saw.phases, phases, sizeof phases);
    const double a = saw.detuneCurve(detune);
    const double side = (-0.73764 * (mix * mix) + 1.2841 * mix) + 0.044372;
    const double centre = -0.55366 * mix + 0.99785;

    struct Step {
        double time, hL, hR;
    };
    std::vector<Step> steps;
    auto correction = [&](double now, bool leftChannel) {
        double sum = 0.0;
        for (const Step& s : steps) {
            for (int k = 0; k < qvn_dsp::kBlepModes; ++k) {
                const std::complex<double> c(table.stepResidues[k].re, table.stepResidues[k].im);
                const std::complex<double> p(table.poles[k].re, table.poles[k].im);
                sum += ((leftChannel ? s.hL : s.hR) * c * std::exp(p * (now - s.time))).real();
            }
        }
        return sum;
    };
    for (int n = 0; n < 500; ++n) {
        double naiveL = 0.0, naiveR = 0.0;
        for (int k = 0; k < 7; ++k) {
            const double w = 0.9 * (k == 3 ? centre : side);
            const double theta = ((1.0 + spread * SuperSaw::kPan[k]) * M_PI) / 4.0;
            const double gL = std::cos(theta) * w, gR = std::sin(theta) * w;
            const double d = ((1.0 + a * SuperSaw::kOffset[k]) * freq) / kRate;
            double q = phases[k] + d;
            if (q >= 1.0) {
                q -= 1.0;
                steps.push_back({n - q / d, -2.0 * gL, -2.0 * gR});
            }
            phases[k] = q;
            naiveL += gL * (2.0 * q - 1.0);
            naiveR += gR * (2.0 * q - 1.0);
        }
        float left, right;
        saw.tick(table, freq, detune, mix, spread, left, right);
        ASSERT_NEAR(left, naiveL + correction(n, true), 2e-6) << "sample " << n;
        ASSERT_NEAR(right, naiveR + correction(n, false), 2e-6) << "sample " << n;
    }
    EXPECT_GT(steps.size(), 100u);
}

TEST(SuperSawFailure, NonFiniteOutputClearsBothBanks) {
    const qvn_dsp::BlepTable table = makeTable();
    SuperSaw saw = zeroSaw();
    float left, right;
    for (int n = 0; n < 50; ++n) saw.tick(table, 3000.0, 0.5, 0.5, 0.5, left, right);
    saw.residual.re[2][0] = NAN;
    saw.tick(table, 3000.0, 0.5, 0.5, 0.5, left, right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
    for (int k = 0; k < qvn_dsp::kBlepModes; ++k) {
        EXPECT_EQ(saw.residual.re[k][0], 0.0);
        EXPECT_EQ(saw.residual.re[k][1], 0.0);
    }
    saw.tick(table, 3000.0, 0.5, 0.5, 0.5, left, right);
    EXPECT_TRUE(std::isfinite(left) && left != 0.0f);
}

// A used supersaw cleared, or reseeded from another seed, equals a fresh
// one: the same start phases (the centre saw at 0) and the same output.
TEST(SuperSawLifecycle, ClearedAndReseededEqualFresh) {
    const qvn_dsp::BlepTable table = makeTable();
    auto fresh = [] {
        SuperSaw saw = qvn_test::preparedAt<SuperSaw>(kRate);
        saw.reseed(77);
        return saw;
    };
    auto play = [&](SuperSaw& saw, int n, std::vector<float>& out) {
        for (int i = 0; i < n; ++i) {
            float l, r;
            saw.tick(table, 330.0 + i, 0.6, 0.4, 0.7, l, r);
            out.push_back(l);
            out.push_back(r);
        }
    };
    const SuperSaw ref = fresh();
    EXPECT_EQ(ref.phases[qvn_dsp::kSuperSawCentre], 0.0);
    EXPECT_NE(ref.phases[0], 0.0);
    qvn_test::expectClearedAndReseededEqualFresh<SuperSaw>(fresh, play);
}

// The block form is tick() n times: the same output bits and record bytes,
// for block lengths that split the run differently, with the frequency held,
// gliding, repeated in runs and once NaN.
TEST(SuperSawBlock, EqualsTicks) {
    const qvn_dsp::BlepTable table = makeTable();
    std::vector<double> freq(3000);
    for (size_t i = 0; i < freq.size(); ++i) {
        freq[i] = i < 1000 ? 220.0 : (i < 2000 ? 220.0 + double(i / 7) : 3000.0 - double(i));
    }
    freq[2900] = NAN;  // the phases stay NaN from here on
    for (int n : {1, 3, 32, 33}) {
        SuperSaw byTick = zeroSaw(), byBlock = zeroSaw();
        byTick.phases[0] = byBlock.phases[0] = 0.9;
        for (size_t pos = 0; pos + size_t(n) <= freq.size(); pos += size_t(n)) {
            float bl[64], br[64];
            byBlock.process(table, &freq[pos], n, 0.6, 0.4, 0.7, bl, br);
            for (int i = 0; i < n; ++i) {
                float l, r;
                byTick.tick(table, freq[pos + size_t(i)], 0.6, 0.4, 0.7, l, r);
                ASSERT_EQ(std::memcmp(&l, &bl[i], 4), 0) << n << " " << pos + size_t(i);
                ASSERT_EQ(std::memcmp(&r, &br[i], 4), 0) << n << " " << pos + size_t(i);
            }
            ASSERT_EQ(std::memcmp(&byTick, &byBlock, sizeof byTick), 0) << n << " " << pos;
        }
    }
}

using qvn_test::Fnv;
using qvn_test::laneCaseFreq;

// The kernels against the scalar form (see the same test of ClassicOsc): a
// hash of the output bits and phases over a table of settings; the value the
// scalar form gave.
uint64_t superSawLaneHash() {
    qvn_dsp::BlepTable table;
    std::memset(&table, 0, sizeof table);
    table.prepare(48000.0);
    struct Case {
        double detune, mix, spread;
    } const cases[] = {{0.0, 0.0, 0.0}, {0.3, 0.5, 1.0}, {1.0, 1.0, 0.5}, {0.7, 0.2, -1.0}};
    Fnv h;
    for (const Case& c : cases) {
        SuperSaw saw = zeroSaw();
        for (int k = 0; k < 4800; ++k) {
            float left, right;
            saw.tick(table, laneCaseFreq(k), c.detune, c.mix, c.spread, left, right);
            h.mix(&left, sizeof left);
            h.mix(&right, sizeof right);
        }
        h.mix(saw.phases, sizeof saw.phases);
    }
    return h.hash;
}

TEST(SuperSawBlock, LaneFormsMatchTheScalarForm) {
    EXPECT_EQ(superSawLaneHash(), 15016465925453820879u);
}

}  // namespace
