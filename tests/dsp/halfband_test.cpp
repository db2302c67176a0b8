/*
 * Tests the half-band interpolator and decimator templates with both coefficient sets,
 * HalfbandSteep and HalfbandWide. Small helpers drive them one sample at a time. interpolate turns
 * each low-rate input into an (a, b) pair, decimate folds each high-rate pair into one output, and
 * throughPair chains the two so a signal comes back at the low rate after the chain delay. The
 * checks cover the taps themselves (DC sum and the closed-form response), impulse timing and
 * linear phase, constant-input settling, pass and stop bands measured on sines, and clear()
 * restoring the zero-initialised record.
 */
#include "dsp/halfband.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "common/dsp_test_util.h"
#include "dsp/halfband_decimator.h"
#include "dsp/halfband_interpolator.h"
namespace {

using qvn_dsp::HalfbandSteep;
using qvn_dsp::HalfbandWide;

using qvn_test::kPi;
using qvn_test::kTwoPi;

// Value-initialised with {} so every history starts at zero, which checkClear compares against
// byte for byte.
template <class Set>
struct Pair {
    qvn_dsp::HalfbandInterpolator<Set> up;
    qvn_dsp::HalfbandDecimator<Set> down;
};

// Low-rate signal up and straight back down (identity at the high rate).
template <class Set>
std::vector<float> throughPair(const std::vector<float>& in) {
    Pair<Set> p{};
    std::vector<float> out;
    for (float x : in) {
        float a, b;
        p.up.tick(x, a, b);
        out.push_back(p.down.tick(a, b));
    }
    return out;
}

template <class Set>
std::vector<float> interpolate(const std::vector<float>& in) {
    qvn_dsp::HalfbandInterpolator<Set> up{};
    std::vector<float> out;
    for (float x : in) {
        float a, b;
        up.tick(x, a, b);
        out.push_back(a);
        out.push_back(b);
    }
    return out;
}

template <class Set>
std::vector<float> decimate(const std::vector<float>& in) {
    qvn_dsp::HalfbandDecimator<Set> down{};
    std::vector<float> out;
    for (size_t i = 0; i + 1 < in.size(); i += 2) out.push_back(down.tick(in[i], in[i + 1]));
    return out;
}

std::vector<float> sine(double cyclesPerSample, int n) {
    std::vector<float> s(n);
    for (int i = 0; i < n; ++i) s[i] = (float)std::sin(kTwoPi * cyclesPerSample * i);
    return s;
}

// Amplitude of the component at a whole number of cycles over the last n samples.
double amplitude(const std::vector<float>& x, double cyclesPerSample, int n) {
    std::complex<double> acc = 0.0;
    // Only the last n samples are measured so filter warm-up is skipped; n must not exceed
    // x.size(), and cyclesPerSample times n should be whole for a unit sine to give 2|acc|/n = 1.
    const size_t start = x.size() - n;
    for (int i = 0; i < n; ++i) {
        acc += (double)x[start + i] * std::polar(1.0, -kTwoPi * cyclesPerSample * i);
    }
    return 2.0 * std::abs(acc) / n;
}

double db(double v) { return 20.0 * std::log10(v); }

TEST(Halfband, CoefficientSetsHaveUnitDcGain) {
    double steep = 0.0, wide = 0.0;
    // Each set's taps sum to 0.25, so response() at f = 0 gives 0.5 + 2 x 0.25 = 1; the
    // interpolator keeps 2 x kSize - 1 history values (31 and 9), the decimator kSize.
    for (double c : qvn_dsp::kHalfbandSteep) steep += c;
    for (double c : qvn_dsp::kHalfbandWide) wide += c;
    EXPECT_NEAR(steep, 0.25, 0.000003);
    EXPECT_NEAR(wide, 0.25, 0.000003);
    EXPECT_EQ(HalfbandSteep::kSize, 16);
    EXPECT_EQ(HalfbandWide::kSize, 5);
    EXPECT_EQ(sizeof(qvn_dsp::HalfbandInterpolator<HalfbandSteep>::history), 31 * sizeof(double));
    EXPECT_EQ(sizeof(qvn_dsp::HalfbandDecimator<HalfbandSteep>::evenHistory), 16 * sizeof(double));
    EXPECT_EQ(sizeof(qvn_dsp::HalfbandInterpolator<HalfbandWide>::history), 9 * sizeof(double));
    EXPECT_EQ(sizeof(qvn_dsp::HalfbandDecimator<HalfbandWide>::evenHistory), 5 * sizeof(double));
}

// The response computed from the taps, H(w) = 0.5 + 2 sum c[i] cos((2i + 1) w)
// with w = pi f, f a fraction of the high rate's Nyquist frequency.
template <class Set>
double response(double f) {
    // 0.5 is the centre tap and only odd cosines follow, so at f = 0.5 every cosine vanishes and H
    // is exactly 0.5, which is 20 log10(0.5) = -6.0206 dB.
    double h = 0.5;
    for (int i = 0; i < Set::kSize; ++i)
        h += 2.0 * Set::kCoefs[i] * std::cos((2 * i + 1) * kPi * f);
    return h;
}

// The figures halfband.h states: flat to the pass edge, the level at half
// the band and further out, and the rejection from the stop edge on.
struct ResponseCase {
    double passEdge, flatWithin, at, atDb, stopEdge, rejectDb;
};

template <class Set>
void checkResponse(const ResponseCase& c) {
    const int steps = 20000;
    double ripple = 0.0, stopPeak = 0.0;
    for (int k = 0; k <= steps; ++k) {
        // Both bands are scanned on 20001 points: the pass band from 0 to passEdge, the stop band
        // from stopEdge to 1.
        ripple = std::max(ripple, std::fabs(response<Set>(c.passEdge * k / steps) - 1.0));
        const double f = c.stopEdge + (1.0 - c.stopEdge) * k / steps;
        stopPeak = std::max(stopPeak, std::fabs(response<Set>(f)));
    }
    EXPECT_LT(ripple, c.flatWithin);
    EXPECT_NEAR(db(std::fabs(response<Set>(0.5))), -6.0206, 0.0001);
    EXPECT_NEAR(db(std::fabs(response<Set>(c.at))), c.atDb, 0.05);
    EXPECT_LT(db(stopPeak), -c.rejectDb);
}

TEST(Halfband, ResponseFromTheTapsMeetsTheStatedBands) {
    checkResponse<HalfbandSteep>({0.40, 0.00001, 0.45, -0.44, 0.60, 104.0});
    checkResponse<HalfbandWide>({0.2, 0.00001, 0.45, -3.0, 0.80, 109.0});
}

template <class Set>
void checkImpulsePair(int delay, double peak) {
    // The response spans 2 x delay + 1 samples, so 4 x delay + 8 inputs leave a run that must be
    // exact zeros.
    std::vector<float> in(4 * delay + 8, 0.0f);
    in[0] = 1.0f;
    const std::vector<float> out = throughPair<Set>(in);
    EXPECT_NEAR(out[delay], peak, 0.0005);
    for (size_t n = 0; n < out.size(); ++n) {
        if ((int)n != delay) {
            EXPECT_LT(std::fabs(out[n]), out[delay]) << n;
        }
    }
    // Linear phase: symmetric about the delay, nothing after twice it.
    for (int j = 1; j <= delay; ++j) EXPECT_NEAR(out[delay - j], out[delay + j], 1e-7) << j;
    for (size_t n = 2 * delay + 1; n < out.size(); ++n) EXPECT_EQ(out[n], 0.0f) << n;
}

TEST(Halfband, ImpulseThroughPairPeaksAfterTheChainDelay) {
    // The chain delay is 2 x kSize - 1 low-rate samples: 31 for the 16 steep taps, 9 for the 5
    // wide ones.
    checkImpulsePair<HalfbandSteep>(31, 0.966);
    checkImpulsePair<HalfbandWide>(9, 0.899);
}

template <class Set>
void checkInterpolatorTiming() {
    constexpr int M = Set::kSize;
    qvn_dsp::HalfbandInterpolator<Set> up{};
    for (int n = 0; n < 3 * M; ++n) {
        float a, b;
        up.tick(n == 0 ? 1.0f : 0.0f, a, b);
        // B is the input M - 1 samples ago; A is the odd-tap FIR.
        EXPECT_EQ(b, n == M - 1 ? 1.0f : 0.0f) << n;
        // Taps are read from c[M-1] down to c[0], then from c[0] up again; with M = 5, n = 0 gives
        // c[4], n = 4 and 5 give c[0], n = 9 gives c[4], and from n = 10 the output is zero.
        const int i = n < M ? M - 1 - n : n - M;
        EXPECT_EQ(a, n < 2 * M ? (float)(2.0 * Set::kCoefs[i]) : 0.0f) << n;
    }
}

TEST(Halfband, InterpolatorImpulseTiming) {
    checkInterpolatorTiming<HalfbandSteep>();
    checkInterpolatorTiming<HalfbandWide>();
}

TEST(Halfband, ConstantInputOnceHistoryIsFull) {
    const std::vector<float> steep = interpolate<HalfbandSteep>(std::vector<float>(40, 1.0f));
    // With the history full, a is 2 x the tap sum, off from 1 only by the taps' rounding; b is the
    // delayed input and so exact.
    EXPECT_EQ(steep[2 * 39], 0.99998830f);
    EXPECT_EQ(steep[2 * 39 + 1], 1.0f);
    const std::vector<float> wide = interpolate<HalfbandWide>(std::vector<float>(20, 1.0f));
    EXPECT_NEAR(wide[2 * 19], 1.0, 0.00002);
    EXPECT_EQ(wide[2 * 19 + 1], 1.0f);
    EXPECT_NEAR(throughPair<HalfbandSteep>(std::vector<float>(80, 1.0f)).back(), 1.0, 0.00004);
    EXPECT_NEAR(throughPair<HalfbandWide>(std::vector<float>(30, 1.0f)).back(), 1.0, 0.00004);
}

// Pass band flat, images and aliases far down; frequencies in cycles per
// high-rate sample.
struct BandCase {
    double pass, stop, minRejectDb;
};

template <class Set>
void checkBands(const BandCase& c) {
    const int n = 2000;
    // Each case has stop = 0.5 - pass, where the image of the interpolated sine lands; the
    // low-rate sine runs at 2 x pass so it sits at pass after the rate doubles.
    const std::vector<float> upPass = interpolate<Set>(sine(2.0 * c.pass, n));
    EXPECT_NEAR(amplitude(upPass, c.pass, n), 1.0, 0.00002);
    EXPECT_LT(db(amplitude(upPass, c.stop, n)), -c.minRejectDb);

    const std::vector<float> downPass = decimate<Set>(sine(c.pass, 2 * n));
    EXPECT_NEAR(amplitude(downPass, 2.0 * c.pass, n / 2), 1.0, 0.00002);
    const std::vector<float> downStop = decimate<Set>(sine(c.stop, 2 * n));
    // A high-rate sine at stop folds to 1 - 2 x stop per low-rate sample (0.35 goes to 0.3), and
    // must be rejected there.
    EXPECT_LT(db(amplitude(downStop, 1.0 - 2.0 * c.stop, n / 2)), -c.minRejectDb);
}

TEST(Halfband, FlatPassBandAndDeepStopBand) {
    checkBands<HalfbandSteep>({0.15, 0.35, 104.0});
    checkBands<HalfbandSteep>({0.195, 0.305, 104.0});
    checkBands<HalfbandWide>({0.05, 0.45, 109.0});
    checkBands<HalfbandWide>({0.1, 0.4, 109.0});
}

template <class Set>
void checkClear() {
    Pair<Set> p{};
    // A ramp over 7 x kSize + 3 samples leaves every history nonzero before clear.
    for (int n = 0; n < 7 * Set::kSize + 3; ++n) {
        float a, b;
        p.up.tick(0.25f * n, a, b);
        p.down.tick(a, b);
    }
    p.up.clear();
    p.down.clear();
    const Pair<Set> zero{};
    EXPECT_EQ(std::memcmp(&p, &zero, sizeof(p)), 0);
}

TEST(Halfband, ClearReturnsToTheZeroRecord) {
    checkClear<HalfbandSteep>();
    checkClear<HalfbandWide>();
}

}  // namespace
