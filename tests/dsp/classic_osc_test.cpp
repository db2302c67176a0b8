#include "dsp/classic_osc.h"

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
#include "dsp/multimode_filter.h"

namespace {

using qvn_dsp::ClassicOsc;

constexpr double kRate = 48000.0;
using qvn_test::kTwoPi;

qvn_dsp::BlepTable makeTable() { return qvn_test::preparedAt<qvn_dsp::BlepTable>(kRate); }

// Prepared at kRate with every phase at 0.
ClassicOsc zeroOsc() { return qvn_test::zeroPhased<ClassicOsc>(kRate); }

TEST(ClassicOscWave, ShapesAtKnownPhases) {
    struct Case {
        double shape, width, phase, expected;
    };
    const Case cases[] = {
        {0.0, 0.5, 0.25, 1.0},     // sine crest
        {-2.0, 0.5, 0.25, 1.0},    // below 0 is the sine
        {1.0, 0.5, 0.0, 0.0},      // triangle: 0 and rising at phase 0
        {1.0, 0.5, 0.25, 1.0},     // triangle peak after half the rise
        {1.0, 0.5, 0.75, -1.0},    // triangle trough
        {1.0, 0.2, 0.1, 1.0},      // skewed triangle peaks at half its width
        {1.0, 0.2, 0.5, 0.0},      // and falls over the rest
        {2.0, 0.5, 0.25, -0.5},    // saw rises from -1 to +1
        {2.0, 0.5, 0.0, -1.0},     //
        {3.0, 0.3, 0.29, 1.0},     // pulse high below the width
        {3.0, 0.3, 0.3, -1.0},     // and low from the width on
        {7.0, 0.3, 0.1, 1.0},      // above 3 is the pulse
        {1.5, 0.5, 0.25, 0.25},    // half triangle, half saw
        {2.25, 0.5, 0.75, 0.125},  // 0.75 saw (0.5) + 0.25 pulse (-1)
        {0.5, 0.5, 0.125, 0.5 * std::sin(kTwoPi * 0.125) + 0.25},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ClassicOsc::evalWave(c.shape, c.width, c.phase), c.expected, 1e-12)
            << "shape " << c.shape << " width " << c.width << " phase " << c.phase;
    }
}

// Independent model of the band-limited output: the naive waveform of every
// unison voice plus, for each step so far, Re(sum_k h c_k exp(p_k age)).
struct Reference {
    struct Step {
        double time, hL, hR;
    };
    const qvn_dsp::BlepTable& table;
    std::vector<Step> steps;

    double correction(double now, bool leftChannel) const {
        double sum = 0.0;
        for (const Step& s : steps) {
            const double h = leftChannel ? s.hL : s.hR;
            for (int k = 0; k < qvn_dsp::kBlepModes; ++k) {
                const std::complex<double> c(table.stepResidues[k].re, table.stepResidues[k].im);
                const std::complex<double> p(table.poles[k].re, table.poles[k].im);
                sum += (h * c * std::exp(p * (now - s.time))).real();
            }
        }
        return sum;
    }
};

struct StackCase {
    double shape, width, detune, spread;
    int unison;
};

class ClassicOscSteps : public ::testing::TestWithParam<StackCase> {};

TEST_P(ClassicOscSteps, MatchesIndependentBandLimitedModel) {
    const StackCase c = GetParam();
    const qvn_dsp::BlepTable table = makeTable();
    ClassicOsc osc = zeroOsc();
    const double freq = 1234.5;
    const double f = c.shape - std::floor(c.shape);
    const double sawW = c.shape < 3.0 ? (c.shape >= 2.0 ? 1.0 - f : f) : 0.0;
    const double pulseW = c.shape >= 2.0 ? (c.shape < 3.0 ? f : 1.0) : 0.0;
    const double g = 1.0 / std::sqrt(double(c.unison));

    Reference ref{table, {}};
    double phases[7] = {0, 0.1, 0.9, 0.3, 0.6, 0.45, 0.8};
    std::memcpy(osc.phases, phases, sizeof phases);
    for (int n = 0; n < 600; ++n) {
        double naiveL = 0.0, naiveR = 0.0;
        for (int m = 0; m < c.unison; ++m) {
            const double ratio =
                m == 0 ? 1.0 : std::pow(2.0, (0.6 * c.detune * ClassicOsc::kOffsets[m]) / 12.0);
            const double d = (ratio * freq) / kRate;
            const double theta =
                c.unison > 1 ? ((1.0 + c.spread * ClassicOsc::kPans[m]) * M_PI) / 4.0 : M_PI / 4.0;
            const double gL = std::cos(theta) * g * 1.41421356;
            const double gR = std::sin(theta) * g * 1.41421356;
            const double p = phases[m];
            double q = p + d;
            if (pulseW > 0.0 && p < c.width && c.width <= q) {
                ref.steps.push_back(
                    {n - (q - c.width) / d, -2.0 * pulseW * gL, -2.0 * pulseW * gR});
            }
            if (q >= 1.0) {
                q -= 1.0;
                const double h = -2.0 * sawW + 2.0 * pulseW;
                ref.steps.push_back({n - q / d, h * gL, h * gR});
            }
            phases[m] = q;
            const double naive = sawW * (2.0 * q - 1.0) + pulseW * (q < c.width ? 1.0 : -1.0);
            naiveL += gL * naive;
            naiveR += gR * naive;
        }
        float left = 0.0f, right = 0.0f;
        osc.tick(table, freq, c.shape, c.width, c.unison, c.detune, c.spread, left, right);
        ASSERT_NEAR(left, naiveL + ref.correction(n, true), 2e-6) << "sample " << n;
        ASSERT_NEAR(right, naiveR + ref.correction(n, false), 2e-6) << "sample " << n;
    }
    EXPECT_GT(ref.steps.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Stacks, ClassicOscSteps,
                         ::testing::Values(StackCase{2.0, 0.5, 0.0, 0.0, 1},    // saw
                                           StackCase{3.0, 0.3, 0.0, 0.0, 1},    // pulse
                                           StackCase{2.5, 0.2, 0.0, 0.0, 1},    // saw + pulse
                                           StackCase{2.0, 0.5, 0.8, 1.0, 2},    // lopsided pair
                                           StackCase{2.7, 0.6, 0.5, 0.7, 7}));  // full stack

// With frequency 0 the phases stand still, so a single voice parked at a
// sine crest (others at phase 0, where the sine is exactly 0) reads out that
// voice's pan gains directly.
struct Probe {
    float left, right;
};
Probe probeVoice(int unison, double spread, int voice) {
    const qvn_dsp::BlepTable table = makeTable();
    ClassicOsc osc = zeroOsc();
    osc.phases[voice] = 0.25;
    Probe out{};
    osc.tick(table, 0.0, 0.0, 0.5, unison, 0.0, spread, out.left, out.right);
    return out;
}

TEST(ClassicOscUnison, PanGainsPerVoice) {
    const double k = 1.41421356;
    const double g7 = 1.0 / std::sqrt(7.0);
    struct Case {
        int unison;
        double spread;
        int voice;
        double left, right;
    };
    const Case cases[] = {
        {1, 1.0, 0, std::cos(M_PI / 4) * k, std::sin(M_PI / 4) * k},  // spread ignored
        {7, 1.0, 5, g7 * k, 0.0},                                     // hard left
        {7, 1.0, 6, 0.0, g7 * k},                                     // hard right
        {7, 1.0, 0, std::cos(M_PI / 4) * g7 * k, std::sin(M_PI / 4) * g7 * k},
        {7, 0.5, 3, std::cos(0.575 * M_PI / 4) * g7 * k, std::sin(0.575 * M_PI / 4) * g7 * k},
        {2, 1.0, 1, std::cos(M_PI / 8) / std::sqrt(2.0) * k,
         std::sin(M_PI / 8) / std::sqrt(2.0) * k},
        {2, 1.0, 2, 0.0, 0.0},      // voice 2 is not part of a pair
        {0, 1.0, 1, 0.0, 0.0},      // a count of 0 plays the centre voice only
        {12, 1.0, 6, 0.0, g7 * k},  // counts above 7 play 7
    };
    for (const Case& c : cases) {
        const Probe p = probeVoice(c.unison, c.spread, c.voice);
        EXPECT_NEAR(p.left, c.left, 1e-7) << "unison " << c.unison << " voice " << c.voice;
        EXPECT_NEAR(p.right, c.right, 1e-7) << "unison " << c.unison << " voice " << c.voice;
    }
}

TEST(ClassicOscUnison, SingleVoiceIsMonoAtUnityGain) {
    const qvn_dsp::BlepTable table = makeTable();
    ClassicOsc osc = zeroOsc();
    for (int n = 0; n < 2000; ++n) {
        float left, right;
        osc.tick(table, 3000.0, 2.0001, 0.5, 1, 0.7, 1.0, left, right);
        ASSERT_NEAR(left, right, 1e-6f * (std::fabs(left) + 1e-6f));
    }
}

TEST(ClassicOscUnison, DetuneRatiosAndIdleVoices) {
    const qvn_dsp::BlepTable table = makeTable();
    struct Case {
        double detune;
        int unison;
    };
    for (const Case c : {Case{1.0, 7}, Case{0.5, 3}, Case{0.0, 7}}) {
        ClassicOsc osc = zeroOsc();
        float left, right;
        osc.tick(table, 1000.0, 2.0, 0.5, c.unison, c.detune, 0.5, left, right);
        for (int m = 0; m < 7; ++m) {
            const double cents = 0.6 * c.detune * ClassicOsc::kOffsets[m] * 100.0;
            const double expected =
                m < c.unison ? std::pow(2.0, cents / 1200.0) * 1000.0 / kRate : 0.0;
            EXPECT_NEAR(osc.phases[m], expected, 1e-15) << "detune " << c.detune << " voice " << m;
        }
    }
}

TEST(ClassicOscFailure, NonFiniteBankClearsBothBanksForOneSample) {
    const qvn_dsp::BlepTable table = makeTable();
    ClassicOsc osc = zeroOsc();
    float left, right;
    for (int n = 0; n < 100; ++n) osc.tick(table, 2000.0, 2.0, 0.5, 3, 0.3, 0.5, left, right);
    const double phase0 = osc.phases[0];
    osc.residual.im[3][1] = INFINITY;
    osc.tick(table, 2000.0, 2.0, 0.5, 3, 0.3, 0.5, left, right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
    for (int k = 0; k < qvn_dsp::kBlepModes; ++k) {
        EXPECT_EQ(osc.residual.re[k][0], 0.0);
        EXPECT_EQ(osc.residual.im[k][1], 0.0);
    }
    EXPECT_NE(osc.phases[0], phase0);  // the phases carry on
    osc.tick(table, 2000.0, 2.0, 0.5, 3, 0.3, 0.5, left, right);
    EXPECT_TRUE(std::isfinite(left) && left != 0.0f);
}

// A used oscillator cleared, or reseeded from another seed, equals a fresh
// one: the same start phases (voice 0 at 0) and the same output from there.
TEST(ClassicOscLifecycle, ClearedAndReseededEqualFresh) {
    const qvn_dsp::BlepTable table = makeTable();
    auto fresh = [] {
        ClassicOsc osc = qvn_test::preparedAt<ClassicOsc>(kRate);
        osc.reseed(77);
        return osc;
    };
    auto play = [&](ClassicOsc& osc, int n, std::vector<float>& out) {
        for (int i = 0; i < n; ++i) {
            float l, r;
            osc.tick(table, 330.0 + i, 2.4, 0.3, 5, 0.4, 0.8, l, r);
            out.push_back(l);
            out.push_back(r);
        }
    };
    const ClassicOsc ref = fresh();
    EXPECT_EQ(ref.phases[0], 0.0);
    EXPECT_NE(ref.phases[1], 0.0);
    qvn_test::expectClearedAndReseededEqualFresh<ClassicOsc>(fresh, play);
}

// The block form is tick() n times: the same output bits and record bytes,
// for block lengths that split the run differently, for each kind of shape,
// a stack and a single voice (whose quiet blocks run in lanes), with the
// frequency held, gliding, repeated in runs and once NaN.
TEST(ClassicOscBlock, EqualsTicks) {
    const qvn_dsp::BlepTable table = makeTable();
    std::vector<double> freq(2000);
    for (size_t i = 0; i < freq.size(); ++i) {
        freq[i] = i < 700 ? 330.0 : (i < 1400 ? 330.0 + double(i / 9) : 5000.0 - double(i));
    }
    freq[1900] = NAN;  // the phases stay NaN from here on
    for (int unison : {5, 1}) {
        for (double shape : {0.0, 0.5, 1.0, 1.25, 2.0, 2.5, 3.0}) {
            for (int n : {1, 3, 32, 33}) {
                ClassicOsc byTick = zeroOsc(), byBlock = zeroOsc();
                for (size_t pos = 0; pos + size_t(n) <= freq.size(); pos += size_t(n)) {
                    float bl[64], br[64];
                    byBlock.process(table, &freq[pos], n, shape, 0.3, unison, 0.4, 0.8, bl, br);
                    for (int i = 0; i < n; ++i) {
                        float l, r;
                        byTick.tick(table, freq[pos + size_t(i)], shape, 0.3, unison, 0.4, 0.8, l,
                                    r);
                        ASSERT_EQ(std::memcmp(&l, &bl[i], 4), 0)
                            << unison << " " << shape << " " << n << " " << i;
                        ASSERT_EQ(std::memcmp(&r, &br[i], 4), 0)
                            << unison << " " << shape << " " << n << " " << i;
                    }
                    ASSERT_EQ(std::memcmp(&byTick, &byBlock, sizeof byTick), 0)
                        << unison << " " << shape << " " << n;
                }
            }
        }
    }
}

// With a stage the samples pass through it inside the oscillator's loop; the
// result must be the stage run over the block afterwards: mono and stereo,
// both topologies, drive on and off, a NaN frequency (the oscillator's
// clear) and a level that overflows (the filter's clear and new setup).
TEST(ClassicOscBlock, StageInsideEqualsStageAfter) {
    const qvn_dsp::BlepTable table = makeTable();
    std::vector<double> freq(1500);
    for (size_t i = 0; i < freq.size(); ++i) freq[i] = 220.0 + double(i % 300);
    freq[900] = NAN;
    struct Case {
        double shape;
        float mode, drive, gain;
        bool stereo;
    } const cases[] = {
        {2.0, 0.0f, 3.0f, 0.8f, false},  {3.0, 1.0f, 0.0f, 0.5f, true},
        {1.25, 5.0f, 2.0f, 1.0f, false}, {0.0, 6.0f, 0.0f, 0.7f, true},
        {2.5, 2.0f, 1.0f, 3e38f, true},
    };
    for (const Case& c : cases) {
        for (int n : {1, 7, 32}) {
            ClassicOsc inside = zeroOsc(), after = zeroOsc();
            qvn_dsp::MultimodeFilter filters[4] = {};
            for (auto& f : filters) f.prepare(kRate);
            qvn_dsp::FilterStage stageIn = {&filters[0], &filters[1], {},     900.0f,  c.mode,
                                            0.7f,        c.drive,     c.gain, c.stereo};
            qvn_dsp::FilterStage stageAfter = stageIn;
            stageAfter.left = &filters[2];
            stageAfter.right = &filters[3];
            for (size_t pos = 0; pos + size_t(n) <= freq.size(); pos += size_t(n)) {
                stageIn.prepare();
                stageAfter.prepare();
                float il[32], ir[32], al[32], ar[32];
                inside.process(table, &freq[pos], n, c.shape, 0.4, 3, 0.3, 0.6, il, ir, stageIn);
                after.process(table, &freq[pos], n, c.shape, 0.4, 3, 0.3, 0.6, al, ar);
                for (int i = 0; i < n; ++i) stageAfter(al[i], ar[i]);
                ASSERT_EQ(std::memcmp(il, al, sizeof(float) * size_t(n)), 0)
                    << c.mode << " " << pos;
                ASSERT_EQ(std::memcmp(ir, ar, sizeof(float) * size_t(n)), 0)
                    << c.mode << " " << pos;
            }
            EXPECT_EQ(std::memcmp(&inside, &after, sizeof inside), 0);
            EXPECT_EQ(std::memcmp(&filters[0], &filters[2], sizeof filters[0]), 0);
            EXPECT_EQ(std::memcmp(&filters[1], &filters[3], sizeof filters[1]), 0);
        }
    }
}

using qvn_test::Fnv;
using qvn_test::laneCaseFreq;

// The kernels (step banks in lanes, on the path the processor selects or, in
// the simd_baseline run, SSE2) against the scalar form, one bank per channel
// and one mode at a time: a hash of the output bits and phases over a table
// of cases, each segment of the morph, whole and crossfaded, with and
// without unison and pulse steps; the value the scalar form gave.
uint64_t oscLaneHash() {
    qvn_dsp::BlepTable table;
    std::memset(&table, 0, sizeof table);
    table.prepare(48000.0);
    struct Case {
        double shape, width;
        int unison;
        double detune, spread;
        int n;
    } const cases[] = {
        {0.0, 0.5, 1, 0.0, 0.0, 32},   {0.4, 0.3, 3, 0.2, 0.5, 32},  {1.0, 0.5, 1, 0.0, 0.0, 7},
        {1.6, 0.7, 7, 1.0, 1.0, 33},   {2.0, 0.5, 1, 0.0, 0.5, 32},  {2.0001, 0.5, 1, 0.0, 0.5, 32},
        {2.5, 0.2, 5, 0.4, 0.8, 1},    {3.0, 0.3, 2, 0.8, 1.0, 32},  {2.7, 0.05, 7, 0.5, 0.7, 64},
        {-1.0, 0.01, 1, 0.0, 0.0, 32}, {9.0, 0.99, 9, 0.3, 0.2, 32},
    };
    Fnv h;
    for (const Case& c : cases) {
        ClassicOsc osc = zeroOsc();
        double freq[64];
        float left[64], right[64];
        for (int pos = 0; pos + c.n <= 4800; pos += c.n) {
            for (int i = 0; i < c.n; ++i) freq[i] = laneCaseFreq(pos + i);
            osc.process(table, freq, c.n, c.shape, c.width, c.unison, c.detune, c.spread, left,
                        right);
            h.mix(left, sizeof(float) * size_t(c.n));
            h.mix(right, sizeof(float) * size_t(c.n));
        }
        h.mix(osc.phases, sizeof osc.phases);
    }
    return h.hash;
}

TEST(ClassicOscBlock, LaneFormsMatchTheScalarForm) {
    EXPECT_EQ(oscLaneHash(), 6051222209221558072u);
}

}  // namespace
