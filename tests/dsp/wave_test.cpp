/*
 * Tests Wave, a five-voice wavetable oscillator with per-voice phases, rotating drift phasors and
 * cached pan gains. They cover reproducible seeding, clear() restoring the exact record that
 * seeding made, mip selection from pitch, and the sine frame under warp. They also cover morphing
 * between neighbouring frames, unison gains that keep one voice's power, mono output at zero
 * detune, drift rotation, replacement of bad arguments, and reseeding after non-finite output. The
 * helpers seed an oscillator with prepare followed by reseed and drive it with fixed arguments
 * sample by sample.
 */
#include "dsp/wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/dsp_test_util.h"
namespace {

using qvn_dsp::Wave;
using qvn_test::kNaN;
using qvn_test::kTwoPi;

constexpr double kRate = 44100.0;

// Prepare comes before reseed, and every test builds its reference this way, so equal seeds give
// equal state.
Wave seeded(uint32_t seed, double rate = kRate) {
    Wave w{};
    w.prepare(rate);
    w.reseed(seed);
    return w;
}

// Compares the per-voice fields that seeding sets and ticking changes, plus tickCount. It does not
// compare the gains.
void expectSameState(const Wave& a, const Wave& b) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a.phases[i], b.phases[i]) << i;
        EXPECT_EQ(a.drift[i].stepCos, b.drift[i].stepCos) << i;
        EXPECT_EQ(a.drift[i].stepSin, b.drift[i].stepSin) << i;
        EXPECT_EQ(a.drift[i].re, b.drift[i].re) << i;
        EXPECT_EQ(a.drift[i].im, b.drift[i].im) << i;
    }
    EXPECT_EQ(a.tickCount, b.tickCount);
}

// Defaults are 220 Hz, bank 0, shape 0, no warp, no detune and spread 0.5. Each test overrides
// only the fields it studies.
struct Args {
    float freq = 220.0f, bank = 0.0f, shape = 0.0f, warp = 0.0f, detune = 0.0f, spread = 0.5f;
};

// Every argument is held for all count samples, and the caller's arrays must hold at least count
// values.
void run(Wave& w, const Args& a, int count, float* left, float* right) {
    for (int n = 0; n < count; ++n) {
        w.tick(a.freq, a.bank, a.shape, a.warp, a.detune, a.spread, left[n], right[n]);
    }
}

TEST(Wave, SeedingIsReproducible) {
    Wave a = seeded(0x85ebca7f);
    Wave b = seeded(0x85ebca7f);
    expectSameState(a, b);
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(a.phases[i], 0.0);
        EXPECT_LT(a.phases[i], 1.0);
        // Each drift phasor starts on the unit circle, and its per-sample step angle is 2 pi
        // kDriftHz[i] / rate.
        EXPECT_NEAR(std::hypot(a.drift[i].re, a.drift[i].im), 1.0, 1e-15);
        EXPECT_DOUBLE_EQ(std::atan2(a.drift[i].stepSin, a.drift[i].stepCos),
                         kTwoPi * Wave::kDriftHz[i] / kRate);
    }
    // A used oscillator seeded again equals a fresh one.
    Args args;
    args.detune = 0.4f;
    float l[100], r[100];
    run(a, args, 100, l, r);
    // b was never ticked, so matching it after 100 unison samples shows that clear() restores the
    // seeded phases, drift and tick count.
    a.clear();
    expectSameState(a, b);

    // Seed 1 starts the centre voice at phase 0; another seed does not.
    EXPECT_EQ(seeded(1).phases[0], 0.0);
    EXPECT_NE(seeded(2).phases[0], 0.0);
    EXPECT_NE(seeded(3).phases[1], seeded(2).phases[1]);
}

// prepare assigns every field, and clear brings a used oscillator back to
// the record seeding made, cached pan gains included: it then plays the same.
TEST(Wave, ClearedOscillatorEqualsAFreshOne) {
    for (uint32_t seed : {0u, 1u, 12345u}) {
        Wave used;
        // Fill bytes make any field that prepare or reseed leaves unassigned differ from the
        // zero-initialized fresh oscillator.
        std::memset(&used, 0x5a, sizeof used);
        used.prepare(48000.0);
        used.reseed(seed);
        Wave fresh{};
        fresh.prepare(48000.0);
        fresh.reseed(seed);
        EXPECT_EQ(std::memcmp(&used, &fresh, sizeof(Wave)), 0) << seed;

        Args args;
        args.detune = 0.4f;
        args.warp = 0.3f;
        float l[300], r[300], l2[300], r2[300];
        run(used, args, 300, l, r);
        used.clear();
        // After 300 unison samples with warp, clear() must give the same bytes as fresh, and both
        // then produce identical output.
        EXPECT_EQ(std::memcmp(&used, &fresh, sizeof(Wave)), 0) << seed;
        run(used, args, 300, l, r);
        run(fresh, args, 300, l2, r2);
        EXPECT_EQ(std::memcmp(l, l2, sizeof l), 0) << seed;
        EXPECT_EQ(std::memcmp(r, r2, sizeof r), 0) << seed;
    }
}

TEST(Wave, MipChoiceFollowsThePitch) {
    struct Case {
        double freq;
        int mipA, mipB;
        double mipFrac;
    };
    // n = 0.42 x 44100 / f harmonics fit: 185.22, 42.1 and 1.85.
    const Case cases[] = {
        {100.0, 0, 0, 0.0},
        {440.0, 1, 2, 0.5686},
        {10000.0, 6, 7, std::log2(3.0 / 1.8522) / std::log2(3.0)},
        {0.5, 0, 0, 0.0},
        {20000.0, 7, 7, 0.0},
    };
    for (const Case& c : cases) {
        // Only pitch and rate choose the mips. The pitch ends clamp: at 0.5 Hz the mip stays 0,
        // and at 20000 Hz, where 0.42 × 44100 / 20000 ≈ 0.93 harmonics fit, mip 7 is used alone.
        const Wave::MipChoice m = Wave::chooseMips(c.freq, kRate);
        EXPECT_EQ(m.mipA, c.mipA) << c.freq;
        EXPECT_EQ(m.mipB, c.mipB) << c.freq;
        EXPECT_NEAR(m.mipFrac, c.mipFrac, 1e-4) << c.freq;
    }
}

// At low pitch, shape 0 of bank 0 reads the sine frame: 0.8165 (the saw's RMS)
// times the sine of the phase, bent by sin(2 pi phi) x w / (2 pi) under warp.
TEST(Wave, PlaysTheSineFrameAtTheSeededPhase) {
    const float warps[] = {0.0f, 1.0f};
    for (float warp : warps) {
        Wave w = seeded(0x1234567);
        double phi = w.phases[0];
        // At warp 1 the phase bend has amplitude 0.85 / (2 pi) ≈ 0.135 of a cycle.
        const double bend = 0.85 * warp / kTwoPi;
        for (int n = 0; n < 500; ++n) {
            float l, r;
            w.tick(100.0f, 0.0f, 0.0f, warp, 0.0f, 0.5f, l, r);
            const double bent = phi + bend * std::sin(kTwoPi * phi);
            // The reference models the bend only, so the tolerance widens from 1e-4 to 2e-3 when
            // warp is on.
            ASSERT_NEAR(l, 0.8165 * std::sin(kTwoPi * bent), warp == 0.0f ? 1e-4 : 2e-3)
                << "warp " << warp << " sample " << n;
            // With detune 0 the single voice is centred, so left and right must be bit-equal.
            ASSERT_EQ(l, r);
            // Reference phase advance of 100 / 44100 cycles per sample, wrapped into [0, 1).
            phi = phi + 100.0 / kRate;
            phi -= std::floor(phi);
        }
    }
}

// Shape 0 plays frame 0 only, shape 1 frame 7 only, shape 0.5 frames 3 and 4
// half and half; bank 5 plays bank 3.
TEST(Wave, ShapeMorphsBetweenNeighbouringFrames) {
    struct Case {
        float shape;
        int frameA, frameB;
        double weightB;
    };
    const Case cases[] = {{0.0f, 0, 0, 0.0}, {1.0f, 7, 7, 0.0}, {0.5f, 3, 4, 0.5}};
    for (const Case& c : cases) {
        Wave w = seeded(77);
        Wave refA = seeded(77);
        Wave refB = seeded(77);
        for (int n = 0; n < 300; ++n) {
            float l, r;
            w.tick(100.0f, 5.0f, c.shape, 0.0f, 0.0f, 0.5f, l, r);
            // Each reference runs on its own copy of the seeded oscillator, so the two evalVoice
            // calls per sample do not share state. Bank 3 stands in for the clamped bank 5.
            const double ya = refA.evalVoice(0, 100.0, 3, c.frameA, c.frameA, 0.0, 0, 0, 0.0, 0.0);
            const double yb = refB.evalVoice(0, 100.0, 3, c.frameB, c.frameB, 0.0, 0, 0, 0.0, 0.0);
            // Linear blend of the two frames; a weightB of 0 reduces the check to frame A alone.
            ASSERT_NEAR(l, ya + (yb - ya) * c.weightB, 1e-6) << "shape " << c.shape;
        }
    }
}

TEST(Wave, UnisonGainsKeepThePowerOfOneVoice) {
    Wave w{};
    // Detune 0.01 with spread 0, giving a centre gain of 0.9741 and four side gains of 0.1130.
    // Their squares sum to 0.9489 + 4 × 0.01277 ≈ 1.
    w.updateGains(0.01, 0.0);
    // Spread 0: every voice at the centre, cos = sin = 1/sqrt(2).
    const double g0 = w.gainL[0] * std::sqrt(2.0);
    const double gs = w.gainL[1] * std::sqrt(2.0);
    EXPECT_NEAR(g0, 0.9741, 5e-5);  // a = 0.2, u = 0.116
    EXPECT_NEAR(gs, 0.1130, 5e-5);
    EXPECT_NEAR(g0 * g0 + 4.0 * gs * gs, 1.0, 1e-12);
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(w.gainL[i], w.gainR[i]);

    // Full detune and spread: voice 3 hard right, voice 4 hard left.
    w.updateGains(1.0, 1.0);
    EXPECT_NEAR(w.gainL[3], 0.0, 1e-16);
    EXPECT_EQ(w.gainR[4], 0.0);
    // 0.58 / sqrt(2.3456) ≈ 0.3787, the gain of voice 3 placed fully right.
    EXPECT_NEAR(w.gainR[3], 0.58 / std::sqrt(2.3456), 1e-15);
}

TEST(Wave, DetuneZeroIsMonoWithoutDrift) {
    Wave w = seeded(99);
    const Wave start = w;
    Args args;
    args.shape = 0.4f;
    args.warp = 0.3f;
    float l[63], r[63];
    run(w, args, 63, l, r);
    for (int n = 0; n < 63; ++n) ASSERT_EQ(l[n], r[n]);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w.drift[i].re, start.drift[i].re);
        EXPECT_EQ(w.drift[i].im, start.drift[i].im);
    }
    // With detune 0 only voice 0 advances; voice 1's phase and every drift phasor stay as seeded.
    EXPECT_EQ(w.phases[1], start.phases[1]);
}

// In unison each drift phasor turns at its own rate and stays on the unit
// circle; spread 0 leaves left and right equal up to rounding.
TEST(Wave, UnisonDriftsAndSpreads) {
    Wave w = seeded(99);
    const Wave start = w;
    Args args;
    args.detune = 0.3f;
    args.spread = 0.0f;
    const int count = 1000;
    // count is a constant so that these arrays have a fixed size.
    float l[count], r[count];
    run(w, args, count, l, r);
    double energy = 0.0;
    for (int n = 0; n < count; ++n) {
        ASSERT_NEAR(l[n], r[n], 1e-6);
        energy += l[n] * l[n];
    }
    EXPECT_GT(energy, 10.0);
    for (int i = 0; i < 5; ++i) {
        const double turned = std::atan2(w.drift[i].im, w.drift[i].re) -
                              std::atan2(start.drift[i].im, start.drift[i].re);
        const double expected = count * kTwoPi * Wave::kDriftHz[i] / kRate;
        // remainder folds the difference into [-pi, pi], so whole turns of the phasor do not count
        // as error.
        EXPECT_NEAR(std::remainder(turned - expected, kTwoPi), 0.0, 1e-9) << i;
        EXPECT_NEAR(std::hypot(w.drift[i].re, w.drift[i].im), 1.0, 1e-14) << i;
        EXPECT_NE(w.phases[i], start.phases[i]);
    }

    // Spread 1 separates the channels.
    args.spread = 1.0f;
    run(w, args, count, l, r);
    double diff = 0.0;
    for (int n = 0; n < count; ++n) diff += (l[n] - r[n]) * (l[n] - r[n]);
    // Sum of squared left-minus-right differences over the second run.
    EXPECT_GT(diff, 1.0);
}

// Bad arguments take their stated replacements.
TEST(Wave, ConditionsItsArguments) {
    struct Case {
        Args given, meant;
        double tolerance;
    };
    Args base;
    base.detune = 0.2f;
    // Copies base, which sets detune to 0.2, and applies one change, so each case differs from
    // base in a single field.
    auto with = [&](auto change) {
        Args a = base;
        change(a);
        return a;
    };
    // Examples: NaN spread plays as 0.7, bank 1.49 rounds to 1, NaN frequency plays as 440 Hz, and
    // 1e9 Hz clamps to 21168 Hz, which is 0.48 × 44100.
    const Case cases[] = {
        {with([](Args& a) { a.spread = kNaN; }), with([](Args& a) { a.spread = 0.7f; }), 1e-6},
        {with([](Args& a) { a.bank = 5.0f; }), with([](Args& a) { a.bank = 3.0f; }), 0.0},
        {with([](Args& a) { a.bank = kNaN; }), with([](Args& a) { a.bank = 0.0f; }), 0.0},
        {with([](Args& a) { a.bank = 1.49f; }), with([](Args& a) { a.bank = 1.0f; }), 0.0},
        {with([](Args& a) { a.freq = kNaN; }), with([](Args& a) { a.freq = 440.0f; }), 0.0},
        {with([](Args& a) { a.freq = 1e9f; }), with([](Args& a) { a.freq = 21168.0f; }), 0.0},
        {with([](Args& a) { a.shape = 3.0f; }), with([](Args& a) { a.shape = 1.0f; }), 0.0},
        {with([](Args& a) { a.shape = kNaN; }), with([](Args& a) { a.shape = 0.0f; }), 0.0},
        {with([](Args& a) { a.warp = -5.0f; }), with([](Args& a) { a.warp = -1.0f; }), 0.0},
        {with([](Args& a) { a.detune = kNaN; }), with([](Args& a) { a.detune = 0.0f; }), 0.0},
    };
    // Both oscillators start from seed 5, so only the arguments differ between the two outputs.
    for (size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
        Wave a = seeded(5);
        Wave b = seeded(5);
        float la[200], ra[200], lb[200], rb[200];
        run(a, cases[c].given, 200, la, ra);
        run(b, cases[c].meant, 200, lb, rb);
        for (int n = 0; n < 200; ++n) {
            ASSERT_NEAR(la[n], lb[n], cases[c].tolerance) << "case " << c;
            ASSERT_NEAR(ra[n], rb[n], cases[c].tolerance) << "case " << c;
        }
    }
}

// A corrupted state gives one silent sample and a freshly seeded oscillator,
// in both the single-voice and the unison path.
TEST(Wave, NonFiniteOutputReseeds) {
    const float detunes[] = {0.0f, 0.5f};
    for (float detune : detunes) {
        Wave w = seeded(42);
        float l, r;
        w.tick(220.0f, 0.0f, 0.3f, 0.0f, detune, 0.5f, l, r);
        // Poisons voice 0's phase after one normal tick, so the next tick's output is non-finite.
        w.phases[0] = std::numeric_limits<double>::quiet_NaN();
        w.tick(220.0f, 0.0f, 0.3f, 0.0f, detune, 0.5f, l, r);
        EXPECT_EQ(l, 0.0f);
        EXPECT_EQ(r, 0.0f);
        // The whole compared state, tick count included, must equal a fresh seed-42 oscillator, so
        // the tick that caught the fault leaves no trace.
        expectSameState(w, seeded(42));
    }
}

}  // namespace
