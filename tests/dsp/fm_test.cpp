#include "dsp/fm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "common/dsp_test_util.h"

namespace {

using qvn_dsp::Fm;

using qvn_test::kTwoPi;
constexpr double kRate = 48000.0;
using qvn_test::kInf;
using qvn_test::kNaN;

Fm seeded(uint32_t seed) {
    Fm fm{};
    fm.prepare(kRate);
    fm.reseed(seed);
    return fm;
}

struct Controls {
    float freq, ratio, index, feedback;
};

std::vector<float> render(Fm& fm, const Controls& c, int count) {
    std::vector<float> out(count);
    for (float& v : out) v = fm.tick(c.freq, c.ratio, c.index, c.feedback);
    return out;
}

void expectSameState(const Fm& a, const Fm& b) {
    EXPECT_EQ(a.carPhase, b.carPhase);
    EXPECT_EQ(a.modPhase, b.modPhase);
    EXPECT_EQ(a.modLast, b.modLast);
    EXPECT_EQ(a.modPrev, b.modPrev);
    EXPECT_EQ(a.lastFreq, b.lastFreq);
    EXPECT_EQ(a.lastRatio, b.lastRatio);
    EXPECT_EQ(a.lastIndex, b.lastIndex);
    EXPECT_EQ(a.lastFeedback, b.lastFeedback);
    EXPECT_EQ(a.haveLast, b.haveLast);
    EXPECT_EQ(std::memcmp(&a.downSteep, &b.downSteep, sizeof a.downSteep), 0);
}

// Reference of one call at twice the rate with the controls of each of the
// two samples given outright (phase increments, effective feedback, index).
struct Sample {
    double carInc, modInc, feedback, index;
};

struct Reference {
    double car, mod, last, prev;
    qvn_dsp::HalfbandDecimator<qvn_dsp::HalfbandSteep> down;

    explicit Reference(const Fm& fm)
        : car(fm.carPhase), mod(fm.modPhase), last(fm.modLast), prev(fm.modPrev), down() {}

    float call(const Sample& first, const Sample& second) {
        const double g = std::sin((0.5 * first.feedback) * (last + prev) + kTwoPi * mod);
        const double a = std::sin(kTwoPi * car + g * first.index);
        advance(first);
        const double q = std::sin((0.5 * second.feedback) * (last + g) + kTwoPi * mod);
        prev = g;
        last = q;
        const double b = std::sin(q * second.index + kTwoPi * car);
        advance(second);
        return down.tick((float)a, (float)b);
    }

    void advance(const Sample& s) {
        car = car + s.carInc - std::floor(car + s.carInc);
        mod = mod + s.modInc - std::floor(mod + s.modInc);
    }
};

TEST(Fm, SeedingDrawsBothStartPhases) {
    // xorshift32(8) = 0x210108; the next draw gives the modulator phase.
    const Fm fm = seeded(8);
    EXPECT_EQ(fm.carPhase, 0x2101 * 0x1p-24);
    EXPECT_GE(fm.modPhase, 0.0);
    EXPECT_LT(fm.modPhase, 1.0);
    EXPECT_NE(fm.modPhase, fm.carPhase);
    EXPECT_EQ(fm.lastFreq, 440.0);
    EXPECT_EQ(fm.lastRatio, 1.0);
    EXPECT_FALSE(fm.haveLast);

    const Fm zero = seeded(0);
    EXPECT_EQ(zero.carPhase, 0.0);
    EXPECT_EQ(zero.modPhase, 0.0);

    // A used oscillator cleared, or reseeded from another seed, equals a
    // fresh one and plays the same from there.
    const Controls played = {700.0f, 2.0f, 5.0f, 0.6f};
    Fm cleared = seeded(8);
    render(cleared, played, 100);
    cleared.clear();
    Fm reseeded = seeded(9);
    render(reseeded, played, 100);
    reseeded.reseed(8);
    for (Fm* used : {&cleared, &reseeded}) {
        Fm fresh = seeded(8);
        expectSameState(*used, fresh);
        EXPECT_EQ(render(*used, played, 64), render(fresh, played, 64));
    }
}

// With index 0 the modulator has no effect: the output is the carrier sine,
// whatever ratio and feedback, brought down through the decimator at unity
// gain.
TEST(Fm, IndexZeroIsAPureSine) {
    Fm plain = seeded(0x85ebca7f);
    Fm busy = seeded(0x85ebca7f);
    const std::vector<float> a = render(plain, {1000.0f, 1.0f, 0.0f, 0.0f}, 1024);
    const std::vector<float> b = render(busy, {1000.0f, 3.7f, 0.0f, 0.9f}, 1024);
    ASSERT_EQ(a, b);

    // Fit a sine at 1000 Hz over 480 samples (ten cycles) past the filter's
    // warm-up; the remainder is rounding only.
    const int start = 64, count = 480;
    double s = 0.0, c = 0.0;
    for (int n = start; n < start + count; ++n) {
        s += a[n] * std::sin(kTwoPi * 1000.0 * n / kRate);
        c += a[n] * std::cos(kTwoPi * 1000.0 * n / kRate);
    }
    s = 2.0 * s / count;
    c = 2.0 * c / count;
    EXPECT_NEAR(std::hypot(s, c), 1.0, 1e-4);
    for (int n = start; n < start + count; ++n) {
        const double fit =
            s * std::sin(kTwoPi * 1000.0 * n / kRate) + c * std::cos(kTwoPi * 1000.0 * n / kRate);
        ASSERT_NEAR(a[n], fit, 1e-5) << n;
    }
}

// Out-of-range and non-finite controls act as their stated replacements.
TEST(Fm, ClampsItsControls) {
    struct Case {
        Controls given, meant;
    };
    const Case cases[] = {
        {{500.0f, 0.01f, 3.0f, 0.5f}, {500.0f, 0.0625f, 3.0f, 0.5f}},
        {{500.0f, 40.0f, 3.0f, 0.5f}, {500.0f, 32.0f, 3.0f, 0.5f}},
        {{500.0f, 1.5f, 30.0f, 0.5f}, {500.0f, 1.5f, 24.0f, 0.5f}},
        {{500.0f, 1.5f, -2.0f, 0.5f}, {500.0f, 1.5f, 0.0f, 0.5f}},
        {{500.0f, 1.5f, 3.0f, 1.7f}, {500.0f, 1.5f, 3.0f, 1.0f}},
        {{5e5f, 1.5f, 3.0f, 0.5f}, {23520.0f, 1.5f, 3.0f, 0.5f}},
        {{-5e5f, 1.5f, 3.0f, 0.5f}, {-23520.0f, 1.5f, 3.0f, 0.5f}},
        {{kNaN, 1.5f, 3.0f, 0.5f}, {0.0f, 1.5f, 3.0f, 0.5f}},
        {{kInf, 1.5f, 3.0f, 0.5f}, {0.0f, 1.5f, 3.0f, 0.5f}},
        {{500.0f, kNaN, 3.0f, 0.5f}, {500.0f, 1.0f, 3.0f, 0.5f}},
        {{500.0f, 1.5f, kInf, 0.5f}, {500.0f, 1.5f, 0.0f, 0.5f}},
        {{500.0f, 1.5f, 3.0f, kNaN}, {500.0f, 1.5f, 3.0f, 0.0f}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        Fm a = seeded(11);
        Fm b = seeded(11);
        EXPECT_EQ(render(a, cases[i].given, 200), render(b, cases[i].meant, 200)) << "case " << i;
        // The conditioned controls are the ones remembered for smoothing.
        EXPECT_EQ(a.lastFreq, cases[i].meant.freq) << "case " << i;
        EXPECT_EQ(a.lastRatio, cases[i].meant.ratio) << "case " << i;
        EXPECT_EQ(a.lastIndex, cases[i].meant.index) << "case " << i;
        EXPECT_EQ(a.lastFeedback, cases[i].meant.feedback) << "case " << i;
    }
}

// At F = 0.2 x rate the modulator at ratio 2 sits at 0.4 x rate: feedback x
// (1 - 0.22 / 0.3); at ratio 3 (0.6 x rate) it is down to 15 %; at ratio 5
// the modulator step of 0.5 cycle per high-rate sample is held at 0.45.
TEST(Fm, FeedbackFadesNearNyquist) {
    struct Case {
        float freq, ratio;
        double scale, modInc;
    };
    const Case cases[] = {
        {2400.0f, 2.0f, 1.0, 0.05},  // 0.1 x rate: full feedback
        {9600.0f, 2.0f, 1.0 - 0.22 / 0.3, 0.2},
        {9600.0f, 3.0f, 0.15, 0.3},
        {9600.0f, 5.0f, 0.15, 0.45},
    };
    const float feedback = 0.9f, index = 2.0f;
    for (const Case& c : cases) {
        Fm fm = seeded(3);
        Reference ref(fm);
        const double fb = 3.0 * (double)feedback * (double)feedback * c.scale;
        const Sample s = {c.freq / (2.0 * kRate), c.modInc, fb, index};
        for (int n = 0; n < 300; ++n) {
            ASSERT_NEAR(fm.tick(c.freq, c.ratio, index, feedback), ref.call(s, s), 2e-6)
                << "ratio " << c.ratio << " sample " << n;
        }
    }
}

// The first call after seeding uses its own controls for both samples; later,
// the first sample of a call takes the mean of the previous and current
// controls, so an index jump from 0 to 10 enters it as 5.
TEST(Fm, FirstSampleSmoothsControlJumps) {
    Fm fm = seeded(21);
    Reference ref(fm);
    // Call 1: 1000 Hz, ratio 1.5, index 0, feedback 0.25 in both samples.
    const Sample first = {1000.0 / 96000.0, 1500.0 / 96000.0, 3.0 * 0.0625, 0.0};
    EXPECT_NEAR(fm.tick(1000.0f, 1.5f, 0.0f, 0.25f), ref.call(first, first), 1e-7);
    // Call 2: 2000 Hz, ratio 2.5, index 10, feedback 0.75. Its first sample
    // runs at 1500 Hz, ratio 2, index 5, feedback 0.5.
    const Sample mid = {1500.0 / 96000.0, 3000.0 / 96000.0, 3.0 * 0.25, 5.0};
    const Sample now = {2000.0 / 96000.0, 5000.0 / 96000.0, 3.0 * 0.5625, 10.0};
    Reference unsmoothed = ref;
    EXPECT_NEAR(fm.tick(2000.0f, 2.5f, 10.0f, 0.75f), ref.call(mid, now), 1e-7);
    unsmoothed.call(now, now);
    EXPECT_NEAR(fm.carPhase, ref.car, 1e-12);
    EXPECT_NEAR(fm.modPhase, ref.mod, 1e-12);
    // Steady controls afterwards: both samples alike again. Without the
    // smoothing step the output would differ clearly.
    double apart = 0.0;
    for (int n = 0; n < 100; ++n) {
        const float y = fm.tick(2000.0f, 2.5f, 10.0f, 0.75f);
        ASSERT_NEAR(y, ref.call(now, now), 1e-6) << n;
        apart = std::max(apart, std::fabs(y - (double)unsmoothed.call(now, now)));
    }
    EXPECT_GT(apart, 1e-2);
}

TEST(Fm, NonFiniteStateClears) {
    Fm fm = seeded(5);
    render(fm, {440.0f, 2.0f, 4.0f, 0.3f}, 10);
    fm.modLast = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(fm.tick(440.0f, 2.0f, 4.0f, 0.3f), 0.0f);
    expectSameState(fm, seeded(5));
    // It plays on normally.
    const std::vector<float> out = render(fm, {440.0f, 2.0f, 4.0f, 0.3f}, 200);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace

namespace {

// A steady block pairs its sines in lanes; oscillate() takes them one at a
// time. Over steady and changing frequencies, forwards and backwards, with
// and without feedback, the lane form must give the single form's bits: the
// twice-rate pairs (seen through the same decimator) and every state field.
TEST(Fm, SteadyLanesMatchSingleSines) {
    struct Case {
        float freq, ratio, index, feedback;
    };
    const Case cases[] = {{220.0f, 1.0f, 3.0f, 0.0f},
                          {1000.0f, 3.5f, 24.0f, 1.0f},
                          {-300.0f, 0.25f, 8.0f, 0.6f},
                          {9000.0f, 2.0f, 1.0f, 0.9f}};
    for (const Case& c : cases) {
        Fm lanes{}, single{};
        lanes.prepare(48000.0);
        lanes.reseed(4242u);
        single = lanes;
        for (int block = 0; block < 40; ++block) {
            const int n = 1 + (block * 7) % 64;
            std::vector<float> freq(size_t(n), block % 3 == 2 ? c.freq * 1.5f : c.freq);
            if (block % 5 == 4) freq[size_t(n) / 2] = c.freq * 0.5f;  // a change mid-block
            std::vector<float> out(static_cast<size_t>(n)), expected(static_cast<size_t>(n));
            std::vector<float> pairs(2 * static_cast<size_t>(n));
            lanes.process(freq.data(), n, c.ratio, c.index, c.feedback, out.data());
            for (int i = 0; i < n; ++i) {
                single.oscillate(freq[size_t(i)], c.ratio, c.index, c.feedback,
                                 pairs[2 * size_t(i)], pairs[2 * size_t(i) + 1]);
            }
            single.downSteep.process(pairs.data(), n, expected.data());
            ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)))
                << c.freq << " block " << block;
            ASSERT_EQ(0, std::memcmp(&lanes, &single, sizeof lanes))
                << c.freq << " block " << block;
        }
    }
}

}  // namespace
