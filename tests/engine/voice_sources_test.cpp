/*
 * Tests the per-voice sound sources: noisePair, noiseLayer, clickSample and subSample. The fixture
 * zeroes a Voice and a BlepTable, prepares both at 48 kHz, seeds the voice generator with kSeed
 * and sets the noise and click envelopes to 1. Loops call SetUp again so every case starts from
 * that same state. Draws are counted by replaying rngStep from kSeed until it reaches the voice
 * state. Sub shapes are checked against a naive waveform plus an independent per-step sum of
 * complex exponentials built from the table's poles and residues.
 */
#include "engine/voice_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "engine/voice_rng.h"

namespace {

using namespace qvn_engine;

// Sample rate shared by the fixture, the filter tone and the click timing.
constexpr double kRate = 48000.0;
// Seed every test starts from; drawsTaken replays the generator from it.
constexpr uint32_t kSeed = 0x2545f491u;

class VoiceSources : public ::testing::Test {
  protected:
    // Zeroing first gives every field SetUp does not set a known value, so re-running SetUp inside
    // a loop fully restarts a case.
    void SetUp() override {
        std::memset(&voice, 0, sizeof voice);
        std::memset(&table, 0, sizeof table);
        table.prepare(kRate);
        voice.rngState = kSeed;
        voice.clickFilter.prepare(kRate);
        voice.noiseEnv = 1.0;
        voice.clickEnv = 1.0;
    }

    // Number of generator steps between kSeed and the voice's state.
    int drawsTaken() const {
        uint32_t x = kSeed;
        for (int n = 0; n <= 64; ++n) {
            if (x == voice.rngState) return n;
            rngStep(x);
        }
        return -1;
    }

    Voice voice;
    qvn_dsp::BlepTable table;
};

TEST_F(VoiceSources, DrawCountsFollowTheStereoFlag) {
    struct Case {
        int source;  // 0 noisePair, 1 noiseLayer, 2 clickSample
        bool stereo;
        int draws;
    };
    // The noise sources take 3 draws in mono and 6 in stereo; clickSample takes 3 whatever the
    // flag says, since the flag is never passed to it.
    const Case cases[] = {{0, false, 3}, {0, true, 6},  {1, false, 3},
                          {1, true, 6},  {2, false, 3}, {2, true, 3}};
    for (const Case& c : cases) {
        // Re-running SetUp restores kSeed, so each case is counted from the same start.
        SetUp();
        float left = 0.0f, right = 0.0f;
        if (c.source == 0) noisePair(voice, c.stereo, 0.5, left, right);
        if (c.source == 1)
            noiseLayer(voice, c.stereo, 0.5, 1.0, 1.0, 0.3, 0, true, 0.99, left, right);
        if (c.source == 2) clickSample(voice, 2000.0f, 1.0, 0.99);
        EXPECT_EQ(drawsTaken(), c.draws) << "source " << c.source << " stereo " << c.stereo;
    }
}

TEST_F(VoiceSources, NoisePairSpreadsTwoNoisesAcrossTheField) {
    // Replays the first two noise values drawn from kSeed: a is the first and b the second.
    uint32_t ref = kSeed;
    const float a = noiseSample(ref);
    const float b = noiseSample(ref);
    struct Case {
        bool stereo;
        double spread;
        float left, right, tolerance;
    };
    // Spread 1 allows 1e-7 for rounding in the mix; the mono and spread-0 cases must match
    // exactly.
    const Case cases[] = {
        {false, 1.0, a, a, 0.0f},                           // mono: both get A
        {true, 0.0, (a + b) * 0.5f, (a + b) * 0.5f, 0.0f},  // the average, six draws
        {true, 1.0, a, b, 1e-7f},                           // each its own noise
    };
    for (const Case& c : cases) {
        SetUp();
        float left, right;
        noisePair(voice, c.stereo, c.spread, left, right);
        EXPECT_NEAR(left, c.left, c.tolerance) << "stereo " << c.stereo << " spread " << c.spread;
        EXPECT_NEAR(right, c.right, c.tolerance) << "stereo " << c.stereo << " spread " << c.spread;
    }
}

// A zero state draws as the zero seed does (the generator's zero rule, taken
// once at the start of a source's draws): the same samples and state after.
TEST_F(VoiceSources, ZeroStateDrawsAsTheZeroSeed) {
    // Runs every source in mono and stereo.
    for (int source = 0; source < 3; ++source) {
        for (bool stereo : {false, true}) {
            SetUp();
            Voice& zero = voice;
            zero.rngState = 0;
            // The copy is taken before anything is drawn, so rngState is the only difference
            // between the two voices.
            Voice seeded = zero;
            seeded.rngState = qvn_dsp::kXorshiftZeroSeed;
            float out[2][2] = {};
            Voice* voices[2] = {&zero, &seeded};
            for (int k = 0; k < 2; ++k) {
                Voice& v = *voices[k];
                if (source == 0) noisePair(v, stereo, 0.7, out[k][0], out[k][1]);
                if (source == 1)
                    noiseLayer(v, stereo, 0.7, 1.0, 1.0, 0.3, 1, true, 0.99, out[k][0], out[k][1]);
                if (source == 2) out[k][0] = clickSample(v, 2000.0f, 1.0, 0.99);
            }
            EXPECT_EQ(std::memcmp(out[0], out[1], sizeof out[0]), 0) << source << " " << stereo;
            // The whole voices must match bytewise after the draws, so a zero state leaves no
            // trace once it has been replaced.
            EXPECT_EQ(std::memcmp(&zero, &seeded, sizeof zero), 0) << source << " " << stereo;
        }
    }
}

TEST_F(VoiceSources, NoiseLayerMonoLeavesRightStatesAlone) {
    // Nonzero right-channel states make any write by the mono path visible below.
    voice.noiseLowR = 0.25;
    voice.noiseHighR = -0.5;
    for (int mode = 0; mode < 3; ++mode) {
        for (int n = 0; n < 100; ++n) {
            float left = 0.0f, right = 0.0f;
            noiseLayer(voice, false, 1.0, 1.0, 0.8, 0.2, mode, false, 1.0, left, right);
            // In mono the right output is a copy of the left in all three filter modes.
            ASSERT_EQ(left, right);
        }
    }
    EXPECT_EQ(voice.noiseLowR, 0.25);
    EXPECT_EQ(voice.noiseHighR, -0.5);
}

// Noise-layer output in one filter mode with a 500 Hz tone.
std::vector<double> layerNoise(Voice& voice, int mode) {
    // g = tan(pi*500/48000) is about 0.03274, so the coefficient g/(1+g) is about 0.0317. Only the
    // left channel is kept, for one second of output with the decay off.
    const double g = std::tan(M_PI * 500.0 / kRate);
    std::vector<double> out;
    for (int n = 0; n < 48000; ++n) {
        float left = 0.0f, right = 0.0f;
        noiseLayer(voice, true, 0.5, 1.0, 1.0, g / (1.0 + g), mode, false, 1.0, left, right);
        out.push_back(left);
    }
    return out;
}

// RMS of the first difference over the RMS of the signal: high-frequency
// weight (sqrt 2 for white noise).
double roughness(const std::vector<double>& y) {
    // Squares are summed from index 1, so the signal energy and the difference energy cover the
    // same samples before the square root of their ratio is taken.
    double e = 0.0, de = 0.0;
    for (size_t i = 1; i < y.size(); ++i) {
        e += y[i] * y[i];
        de += (y[i] - y[i - 1]) * (y[i] - y[i - 1]);
    }
    return std::sqrt(de / e);
}

// RMS of 480-sample block means over the RMS of the signal: weight below
// about 100 Hz.
double lowness(const std::vector<double>& y) {
    double e = 0.0, be = 0.0;
    // 480 samples are 10 ms at 48 kHz, so a block mean keeps mostly content below about 100 Hz.
    // 48000 samples give exactly 100 blocks; a trailing partial block would be skipped.
    for (size_t b = 0; b + 480 <= y.size(); b += 480) {
        double mean = 0.0;
        for (size_t i = b; i < b + 480; ++i) {
            mean += y[i] / 480.0;
            e += y[i] * y[i];
        }
        // Squared mean times 480 is the energy of the block mean, comparable with e.
        be += mean * mean * 480.0;
    }
    return std::sqrt(be / e);
}

TEST_F(VoiceSources, NoiseLayerModesShapeTheSpectrum) {
    // SetUp between modes gives each mode the same noise sequence and zeroed filter states.
    const std::vector<double> lp = layerNoise(voice, 0);
    SetUp();
    const std::vector<double> bp = layerNoise(voice, 1);
    SetUp();
    const std::vector<double> hp = layerNoise(voice, 2);
    // Low-pass: smooth and rich in lows; band-pass: smooth without the lows;
    // high-pass: nearly as rough as white noise, almost no lows.
    EXPECT_LT(roughness(lp), 0.4);
    EXPECT_GT(lowness(lp), 0.15);
    EXPECT_LT(roughness(bp), 0.5);
    EXPECT_LT(lowness(bp), 0.1);
    EXPECT_GT(roughness(hp), 1.3);
    EXPECT_LT(lowness(hp), 0.02);
}

TEST_F(VoiceSources, NoiseLayerGainAndDecay) {
    Voice copy = voice;
    Voice adding = voice;
    // l3 and r3 start at 1 and -1 to show the layer adds into its outputs rather than overwriting
    // them.
    float l1 = 0.0f, r1 = 0.0f, l2 = 0.0f, r2 = 0.0f, l3 = 1.0f, r3 = -1.0f;
    noiseLayer(voice, true, 0.3, 1.0, 1.0, 0.4, 1, false, 0.5, l1, r1);
    noiseLayer(copy, true, 0.3, 0.5, 0.5, 0.4, 1, false, 0.5, l2, r2);
    noiseLayer(adding, true, 0.3, 1.0, 1.0, 0.4, 1, false, 0.5, l3, r3);
    // Levels 0.5 and 0.5 scale by 0.25; a power-of-two factor is exact in float, so equality
    // holds.
    EXPECT_EQ(l1, l2 * 4.0f);  // scaled by flam gain x level
    EXPECT_EQ(r1, r2 * 4.0f);
    EXPECT_NE(l1, r1);
    EXPECT_EQ(l3, 1.0f + l1);  // added into the running sample
    EXPECT_EQ(r3, -1.0f + r1);
    EXPECT_EQ(voice.noiseEnv, 1.0);  // decay off: the envelope holds

    // With decay on and a factor of 0.5, the envelope after n calls is exactly 0.5^n.
    for (int n = 1; n <= 3; ++n) {
        float left = 0.0f, right = 0.0f;
        noiseLayer(voice, false, 0.0, 1.0, 1.0, 0.4, 0, true, 0.5, left, right);
        EXPECT_EQ(voice.noiseEnv, std::pow(0.5, n));
    }
    // After 103 calls 0.5^103 is about 9.9e-32, far above the double denormal range, so an exact
    // 0.0 shows the envelope was snapped to zero.
    for (int n = 0; n < 100; ++n) {
        float left = 0.0f, right = 0.0f;
        noiseLayer(voice, false, 0.0, 1.0, 1.0, 0.4, 0, true, 0.5, left, right);
    }
    EXPECT_EQ(voice.noiseEnv, 0.0);  // flushed, not denormal
}

TEST_F(VoiceSources, ClickFallsSixtyDecibelsInEightMilliseconds) {
    // 8 ms at 48 kHz is 384 samples, so after 384 multiplications the envelope is exp(-6.9), about
    // 0.001, or -60 dB.
    const double factor = std::exp(-6.9 / (8.0 * kRate * 0.001));
    double early = 0.0, late = 0.0;
    for (int n = 0; n < 384; ++n) {
        const float y = clickSample(voice, 2743.83f, 0.5, factor);
        // Both windows are 48 samples long (0.5 to 1.5 ms and the last 1 ms), so their energies
        // compare directly; the bound of -40 dB is looser than the envelope's fall.
        if (n >= 24 && n < 72) early += y * y;
        if (n >= 336) late += y * y;
    }
    EXPECT_NEAR(voice.clickEnv, std::exp(-6.9), 1e-9);
    EXPECT_LT(10.0 * std::log10(late / early), -40.0);
    EXPECT_GT(early, 0.0);
}

// Each shape against its naive formula plus, for the saw and the pulse, an
// independent model of the band-limited steps: Re(sum_k h c_k exp(p_k age)).
struct SubCase {
    // 0 sine, 1 triangle, 2 saw, 3 square, matching the naive table in the test.
    int shape;
    // Frequency of the note passed in; the sub plays 12 semitones below it.
    double freqHz;
};

// Reuses the VoiceSources fixture, so each parameter starts from the same prepared voice and
// table.
class SubShapes : public VoiceSources, public ::testing::WithParamInterface<SubCase> {};

TEST_P(SubShapes, MatchNaiveShapePlusBandLimitedSteps) {
    const SubCase c = GetParam();
    // Turns the frequency into a MIDI note; 300 Hz gives about 62.37, and with the -12 offset the
    // sub runs at 150 Hz, so d = 0.003125 of a cycle per sample.
    const double note = 69.0 + 12.0 * std::log2(c.freqHz / 440.0);
    const double offset = -12.0;
    const double freq = 440.0 * std::pow(2.0, ((note + offset) - 69.0) / 12.0);
    const double d = freq / kRate;
    struct Step {
        double time, h;
    };
    std::vector<Step> steps;
    double q = 0.0;
    for (int n = 0; n < 3000; ++n) {
        const double p = q;
        q = p + d;
        // Square falls by 2 at the half-cycle; the crossing time is n less the overshoot in
        // samples. For example p = 0.499 and q = 0.502125 give n - 0.68.
        if (c.shape == 3 && p < 0.5 && 0.5 <= q) steps.push_back({n - (q - 0.5) / d, -2.0});
        if (q >= 1.0) {
            q -= 1.0;
            // At the wrap the saw drops by 2 and the square rises by 2, timed the same way from
            // the leftover phase.
            if (c.shape == 2) steps.push_back({n - q / d, -2.0});
            if (c.shape == 3) steps.push_back({n - q / d, 2.0});
        }
        // Every step so far stays in the list and adds Re(h c_k exp(p_k age)) for each of the
        // kBlepModes modes.
        double correction = 0.0;
        for (const Step& s : steps) {
            for (int k = 0; k < qvn_dsp::kBlepModes; ++k) {
                const std::complex<double> ck(table.stepResidues[k].re, table.stepResidues[k].im);
                const std::complex<double> pk(table.poles[k].re, table.poles[k].im);
                correction += (s.h * ck * std::exp(pk * (n - s.time))).real();
            }
        }
        // Naive shapes: sine, triangle from -1 to 1, saw rising from -1 to 1, and square high in
        // the first half.
        const double naive[4] = {std::sin(2.0 * M_PI * q), 1.0 - 4.0 * std::fabs(q - 0.5),
                                 2.0 * q - 1.0, q < 0.5 ? 1.0 : -1.0};
        // Amplitude 0.5 scales the naive shape and the correction alike.
        const float y = subSample(voice, table, kRate, note, offset, c.shape, 0.5);
        ASSERT_NEAR(y, 0.5 * (naive[c.shape] + correction), 2e-6) << "sample " << n;
    }
    // The voice phase must follow the model phase q.
    EXPECT_NEAR(voice.subPhase, q, 1e-12);
}

// 7000 Hz and 5100 Hz put the sub at 3500 Hz and 2550 Hz, where steps fall only a few samples
// apart.
INSTANTIATE_TEST_SUITE_P(Shapes, SubShapes,
                         ::testing::Values(SubCase{0, 300.0}, SubCase{1, 300.0}, SubCase{2, 300.0},
                                           SubCase{3, 300.0}, SubCase{2, 7000.0},
                                           SubCase{3, 5100.0}));

TEST_F(VoiceSources, SubFrequencyIsClamped) {
    struct Case {
        double note, offset, freqHz;
    };
    // -60-24 is far below the floor and clamps to 8 Hz; 200+24 clamps to 0.48 of the rate, 23040
    // Hz; 69-12 is 220 Hz and is not clamped.
    const Case cases[] = {{-60.0, -24.0, 8.0}, {200.0, 24.0, 0.48 * kRate}, {69.0, -12.0, 220.0}};
    for (const Case& c : cases) {
        SetUp();
        // From a zero phase one sample advances subPhase by exactly freq/rate, which is how the
        // used frequency is read.
        subSample(voice, table, kRate, c.note, c.offset, 0, 1.0);
        EXPECT_NEAR(voice.subPhase, c.freqHz / kRate, 1e-15) << "note " << c.note;
    }
}

TEST_F(VoiceSources, SwitchingToSineLetsTheCorrectionDecayUnheard) {
    // Saw steps at note 72 leave a nonzero correction residual behind.
    for (int n = 0; n < 500; ++n) subSample(voice, table, kRate, 72.0, 0.0, 2, 1.0);
    const double before = std::fabs(voice.subResidual.read());
    EXPECT_GT(before, 0.0);
    for (int n = 0; n < 200; ++n) {
        const float y = subSample(voice, table, kRate, 72.0, 0.0, 0, 1.0);
        // Sine output must be exactly the plain sine of the phase, so the leftover residual adds
        // nothing while it keeps decaying.
        ASSERT_EQ(y, float(std::sin(6.283185307179586 * voice.subPhase)));
    }
    EXPECT_LT(std::fabs(voice.subResidual.read()), before);
}

}  // namespace
