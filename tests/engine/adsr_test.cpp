#include "engine/adsr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qvn_engine {
namespace {

constexpr double kRate = 48000.0;

struct Times {
    double atk, dec, sus, rel, curve;
};

Adsr started() {
    Adsr env{};
    env.stage = Adsr::kAttack;
    return env;
}

// Per-sample ticks until the envelope is idle; returns how many ticks that took
// (the idle tick included), or -1 when it never got there.
long ticksUntilIdle(Adsr& env, const Times& t, long limit = 10000000) {
    for (long i = 1; i <= limit; ++i) {
        env.tick(kRate, t.atk, t.dec, t.sus, t.rel, t.curve, 1);
        if (env.stage == 0) return i;
    }
    return -1;
}

void tickUntilStage(Adsr& env, const Times& t, int stage) {
    for (int i = 0; i < 10000000 && env.stage != stage; ++i)
        env.tick(kRate, t.atk, t.dec, t.sus, t.rel, t.curve, 1);
    ASSERT_EQ(env.stage, stage);
}

TEST(Adsr, ClearedEnvelopeEqualsAFreshOne) {
    Adsr env = started();
    tickUntilStage(env, {1, 1, 0.5, 1, 0}, Adsr::kSustain);
    env.clear();
    const Adsr fresh{};
    EXPECT_EQ(env.stage, fresh.stage);
    EXPECT_EQ(env.level, fresh.level);
}

// Each operation from each stage: where it leaves the envelope. The level is
// kept, except by noteOn, which starts the attack from 0.
TEST(Adsr, NoteOperationsMoveBetweenStages) {
    struct Case {
        Adsr::Stage from, afterOff, afterLegato;
    };
    const Case cases[] = {
        {Adsr::kIdle, Adsr::kIdle, Adsr::kIdle},
        {Adsr::kAttack, Adsr::kRelease, Adsr::kAttack},
        {Adsr::kDecay, Adsr::kRelease, Adsr::kDecay},
        {Adsr::kSustain, Adsr::kRelease, Adsr::kSustain},
        {Adsr::kRelease, Adsr::kRelease, Adsr::kSustain},
    };
    for (const Case& c : cases) {
        Adsr off{c.from, 0.25}, legato{c.from, 0.25}, on{c.from, 0.25};
        off.noteOff();
        legato.legatoNoteOn();
        on.noteOn();
        EXPECT_EQ(off.stage, c.afterOff) << int(c.from);
        EXPECT_EQ(off.level, 0.25);
        EXPECT_EQ(legato.stage, c.afterLegato) << int(c.from);
        EXPECT_EQ(legato.level, 0.25);
        EXPECT_EQ(on.stage, Adsr::kAttack);
        EXPECT_EQ(on.level, 0.0);
    }
}

TEST(Adsr, IdleReturnsZeroAndStaysIdle) {
    Adsr env{};
    EXPECT_EQ(env.tick(kRate, 10, 10, 0.5, 10, 0, 1), 0.0);
    EXPECT_EQ(env.tick(kRate, 10, 10, 0.5, 10, 0, 32), 0.0);
    EXPECT_EQ(env.stage, 0);
    EXPECT_EQ(env.level, 0.0);
}

TEST(Adsr, AttackIsLinearAndTakesAtLeastHalfAMillisecond) {
    struct Case {
        double atkMs;
        int rampSamples;  // nominal length of the ramp
        int ticksToPeak;  // ticks until the attack reports 1
    };
    // 0 and negative times take the 0.5 ms minimum: 24 samples at 48 kHz. The
    // sum of 24 steps of 1/24 lands a hair below 1, so the peak is reported at
    // the 25th tick; 48 steps of 1/48 do reach 1.
    const Case cases[] = {
        {0.0, 24, 25}, {-5.0, 24, 25}, {0.5, 24, 25}, {1.0, 48, 48}, {10.0, 480, 481}};
    for (const Case& c : cases) {
        Adsr env = started();
        int ticks = 0;
        double v = 0.0;
        while (env.stage == 1 && ticks < 100000) {
            v = env.tick(kRate, c.atkMs, 100, 0.5, 100, 0, 1);
            ++ticks;
            if (env.stage == 1) {
                EXPECT_NEAR(v, ticks / (double)c.rampSamples, 1e-12) << c.atkMs;
            }
        }
        EXPECT_EQ(ticks, c.ticksToPeak) << c.atkMs;
        EXPECT_EQ(v, 1.0);
        EXPECT_EQ(env.level, 1.0);
        EXPECT_EQ(env.stage, 2);
    }
}

TEST(Adsr, AttackIgnoresTheCurve) {
    Adsr a = started(), b = started();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(a.tick(kRate, 5, 100, 0.5, 100, 8, 1), b.tick(kRate, 5, 100, 0.5, 100, -8, 1));
}

TEST(Adsr, ChunkTickOvershootsAttackThenDecaysNextCall) {
    Adsr env = started();
    EXPECT_EQ(env.tick(kRate, 0.1, 50, 0.5, 50, 0, 32), 1.0);
    EXPECT_EQ(env.stage, 2);
    const double dt = 32.0 / kRate;
    const double expected = 0.5 + 0.5 * exp((-4.6 * dt) / 0.05);
    EXPECT_EQ(env.tick(kRate, 0.1, 50, 0.5, 50, 0, 32), expected);
}

TEST(Adsr, DecaySettlesOnSustain) {
    const Times t{0, 100, 0.6, 100, 0};
    Adsr env = started();
    tickUntilStage(env, t, 3);
    EXPECT_EQ(env.level, 0.6);
    // 99 % of the way after one decay time: within 0.0001 of 0.6 only after
    // ln(0.4 / 0.0001) / 4.6 decay times.
    Adsr probe = started();
    tickUntilStage(probe, t, 2);
    long n = 0;
    while (probe.stage == 2) {
        probe.tick(kRate, t.atk, t.dec, t.sus, t.rel, t.curve, 1);
        ++n;
    }
    EXPECT_NEAR(n, std::ceil(log(0.4 / 0.0001) / 4.6 * 0.1 * kRate), 1);
    EXPECT_EQ(env.tick(kRate, 0, 100, 0.6, 100, 0, 1), 0.6);
}

// The decay and release spans of a full-scale envelope, in samples, for curves
// in and beyond the +-8 range; the curve factor is 2^(0.08 x curve).
TEST(Adsr, DecayToZeroAndReleaseTimesFollowTheCurve) {
    struct Case {
        double curve, factor;
    };
    const double m = pow(2.0, 0.64);
    const Case cases[] = {{0, 1.0}, {8, m},          {-8, 1.0 / m},
                          {20, m},  {-1e9, 1.0 / m}, {4, pow(2.0, 0.32)}};
    for (const Case& c : cases) {
        // Sustain 0: idle once the decay falls within 0.0001 of 0, about
        // 2.002 decay times (every DRUM note ends this way).
        Adsr d = started();
        tickUntilStage(d, {0, 200, 0, 200, c.curve}, 2);
        const long decayTicks = ticksUntilIdle(d, {0, 200, 0, 200, c.curve});
        EXPECT_NEAR(decayTicks, log(1e4) / 4.6 * 0.2 * c.factor * kRate, 2) << c.curve;

        // Release from 1: idle below 0.00001, about 1.6685 release times.
        Adsr r{};
        r.stage = Adsr::kRelease;
        r.level = 1.0;
        const long releaseTicks = ticksUntilIdle(r, {0, 200, 0.5, 300, c.curve});
        EXPECT_NEAR(releaseTicks, log(1e5) / 6.9 * 0.3 * c.factor * kRate, 2) << c.curve;
        EXPECT_EQ(r.level, 0.0);
    }
}

TEST(Adsr, ReleaseStepIsExactPerSample) {
    Adsr r{};
    r.stage = Adsr::kRelease;
    r.level = 0.75;
    const double v = r.tick(kRate, 1, 1, 1, 40, 0, 1);
    EXPECT_EQ(v, 0.75 * exp((-6.9 * (1.0 / kRate)) / 0.04));
    EXPECT_EQ(r.level, v);
}

TEST(Adsr, MinimumDecayAndReleaseTimeIsTwoMilliseconds) {
    for (double ms : {0.0, -10.0, 1.0}) {
        Adsr r{};
        r.stage = Adsr::kRelease;
        r.level = 1.0;
        EXPECT_EQ(r.tick(kRate, 1, 1, 1, ms, 0, 1), exp((-6.9 / kRate) / 0.002)) << ms;
        Adsr d{};
        d.stage = Adsr::kDecay;
        d.level = 1.0;
        EXPECT_EQ(d.tick(kRate, 1, ms, 0, 1, -8, 1), exp((-4.6 / kRate) / 0.002)) << ms;
    }
}

TEST(Adsr, NoteOffDuringAttackReleasesFromLevelReached) {
    Adsr env = started();
    for (int i = 0; i < 240; ++i) env.tick(kRate, 10, 100, 0.5, 100, 0, 1);
    const double reached = env.level;
    EXPECT_NEAR(reached, 0.5, 1e-9);
    env.stage = Adsr::kRelease;
    EXPECT_EQ(env.tick(kRate, 10, 100, 0.5, 100, 0, 1), reached * exp((-6.9 / kRate) / 0.1));
}

TEST(Adsr, SustainFollowsParameterAtOnceAndEndsWhenZero) {
    Adsr env{};
    env.stage = Adsr::kSustain;
    env.level = 0.8;
    EXPECT_EQ(env.tick(kRate, 1, 1, 0.3, 1, 0, 1), 0.3);
    EXPECT_EQ(env.level, 0.3);
    EXPECT_EQ(env.tick(kRate, 1, 1, 0.9, 1, 0, 32), 0.9);
    EXPECT_EQ(env.stage, 3);
    EXPECT_EQ(env.tick(kRate, 1, 1, 0.00001, 1, 0, 1), 0.0);
    EXPECT_EQ(env.stage, 0);
    EXPECT_EQ(env.level, 0.0);
}

TEST(Adsr, DecayIntoTinySustainGoesIdle) {
    Adsr env{};
    env.stage = Adsr::kDecay;
    env.level = 0.00005;
    EXPECT_EQ(env.tick(kRate, 1, 100, 0.00001, 1, 0, 1), 0.0);
    EXPECT_EQ(env.stage, 0);
    EXPECT_EQ(env.level, 0.0);
}

TEST(Adsr, StagesAboveFourActAsRelease) {
    Adsr a{}, b{};
    a.stage = Adsr::kRelease;
    b.stage = static_cast<Adsr::Stage>(9);
    a.level = b.level = 0.5;
    EXPECT_EQ(a.tick(kRate, 1, 1, 1, 50, 0, 8), b.tick(kRate, 1, 1, 1, 50, 0, 8));
    EXPECT_EQ(b.stage, 9);
}

TEST(Adsr, RateAtMostOneCountsAs44100) {
    for (double sr : {1.0, 0.0, -48000.0}) {
        Adsr a = started(), b = started();
        EXPECT_EQ(a.tick(sr, 10, 1, 1, 1, 0, 7), b.tick(44100.0, 10, 1, 1, 1, 0, 7)) << sr;
    }
    Adsr c = started();
    EXPECT_EQ(c.tick(1.5, 1000, 1, 1, 1, 0, 1), (1.0 / 1.5) / 1.0);
}

// run() is tick() n times: the same values and count, and the same stage and
// level after, for blocks of 1, 3, 7 and 32 from every stage (one beyond
// release too) and a table of levels and rates, hostile ones included: a
// decay that settles, never moves, grows, swings in sign, a sustain below 0
// or at the silence threshold, and values that are not numbers.
TEST(Adsr, RunEqualsTicks) {
    const double nan = std::nan("");
    const Adsr::Rates rates[] = {
        Adsr::rates(kRate, 1, 5, 0.5, 3, 0, 1),
        Adsr::rates(kRate, 0.2, 2, 0.0, 2, -8, 1),
        Adsr::rates(kRate, 0.1, 1, 0.00001, 1, 8, 1),
        {0.3, 1.0, 0.5, 1.0},
        {0.3, 1.5, 0.2, 1.5},
        {0.3, -0.5, 0.2, -0.5},
        {0.3, 0.9, -0.5, 0.9},
        {0.3, 0.99, nan, 0.99},
        {nan, nan, nan, nan},
    };
    const double levels[] = {0.0, 0.5, 0.50005, 1.0, -0.25, 3.0, 1e-300, nan};
    for (const Adsr::Rates& r : rates) {
        for (int stage = 0; stage <= Adsr::kStageCount; ++stage) {
            for (double level : levels) {
                for (int n : {1, 3, 7, 32}) {
                    Adsr byTick{};
                    byTick.stage = static_cast<Adsr::Stage>(stage);
                    byTick.level = level;
                    Adsr byRun = byTick;
                    for (int pos = 0; pos < 400; pos += n) {
                        double expected[32], got[32];
                        int m = 0;
                        for (; m < n; ++m) {
                            const double e = byTick.tick(r);
                            if (byTick.idle()) break;
                            expected[m] = e;
                        }
                        const int k = byRun.run(r, n, got);
                        ASSERT_EQ(k, m) << stage << " " << level << " " << n << " " << pos;
                        ASSERT_EQ(std::memcmp(got, expected, sizeof(double) * size_t(m)), 0)
                            << stage << " " << level << " " << n << " " << pos;
                        ASSERT_EQ(byRun.stage, byTick.stage);
                        ASSERT_EQ(std::memcmp(&byRun.level, &byTick.level, sizeof(double)), 0);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace qvn_engine
