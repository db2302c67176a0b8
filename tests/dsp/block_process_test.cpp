// The block forms of the resamplers and filters must be the per-sample forms
// run n times: the same output bits and the same record bytes afterwards, for
// every block length, from any state, with non-finite input included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "common/dsp_test_util.h"
#include "dsp/drive_os.h"
#include "dsp/fm.h"
#include "dsp/halfband_decimator.h"
#include "dsp/halfband_interpolator.h"
#include "dsp/ladder.h"
#include "dsp/ladder_lanes.h"
#include "dsp/multimode_filter.h"
#include "dsp/simd_dispatch.h"
#include "dsp/wave.h"
namespace {

using qvn_dsp::HalfbandSteep;
using qvn_dsp::HalfbandWide;

using qvn_test::sameBytes;

uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// A deterministic test signal: noise with bursts of large values, and one
// NaN and one infinity when asked.
std::vector<float> signal(int length, bool nonFinite) {
    std::vector<float> x(size_t(length), 0.0f);
    uint32_t r = 12345u;
    for (int i = 0; i < length; ++i) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        float v = float(int32_t(r)) * 4.656613e-10f;
        if (i % 97 > 90) v *= 1e30f;
        x[size_t(i)] = v;
    }
    if (nonFinite) {
        x[size_t(length / 3)] = std::numeric_limits<float>::quiet_NaN();
        x[size_t(length / 2)] = std::numeric_limits<float>::infinity();
    }
    return x;
}

// Block lengths that cross the ring wraps at different points.
const int kLengths[] = {1, 2, 3, 5, 16, 31, 32, 33, 63, 64};

template <class Set>
void interpolatorMatchesTicks(bool nonFinite) {
    const std::vector<float> x = signal(3000, nonFinite);
    for (int n : kLengths) {
        qvn_dsp::HalfbandInterpolator<Set> byTick{}, byBlock{};
        size_t pos = 0;
        while (pos + size_t(n) <= x.size()) {
            std::vector<float> blockOut(size_t(2 * n));
            byBlock.process(&x[pos], n, blockOut.data());
            for (int t = 0; t < n; ++t) {
                float a, b;
                byTick.tick(x[pos + size_t(t)], a, b);
                ASSERT_EQ(bitsOf(a), bitsOf(blockOut[size_t(2 * t)])) << n << " " << pos + t;
                ASSERT_EQ(bitsOf(b), bitsOf(blockOut[size_t(2 * t + 1)])) << n << " " << pos + t;
            }
            ASSERT_TRUE(sameBytes(byTick, byBlock)) << n << " " << pos;
            pos += size_t(n);
        }
    }
}

template <class Set>
void decimatorMatchesTicks(bool nonFinite) {
    const std::vector<float> x = signal(6000, nonFinite);
    for (int n : kLengths) {
        qvn_dsp::HalfbandDecimator<Set> byTick{}, byBlock{};
        size_t pos = 0;
        while (pos + size_t(2 * n) <= x.size()) {
            std::vector<float> blockOut(static_cast<size_t>(n));
            byBlock.process(&x[pos], n, blockOut.data());
            for (int t = 0; t < n; ++t) {
                const float y = byTick.tick(x[pos + size_t(2 * t)], x[pos + size_t(2 * t + 1)]);
                ASSERT_EQ(bitsOf(y), bitsOf(blockOut[size_t(t)])) << n << " " << pos + 2 * t;
            }
            ASSERT_TRUE(sameBytes(byTick, byBlock)) << n << " " << pos;
            pos += size_t(2 * n);
        }
    }
}

TEST(BlockProcess, HalfbandInterpolatorsMatchTicks) {
    for (bool nonFinite : {false, true}) {
        interpolatorMatchesTicks<HalfbandSteep>(nonFinite);
        interpolatorMatchesTicks<HalfbandWide>(nonFinite);
    }
}

TEST(BlockProcess, HalfbandDecimatorsMatchTicks) {
    for (bool nonFinite : {false, true}) {
        decimatorMatchesTicks<HalfbandSteep>(nonFinite);
        decimatorMatchesTicks<HalfbandWide>(nonFinite);
    }
}

// Filters side by side in voice-interleaved lanes against each filter's own
// blocks: widths 4 and 8, some lanes silent (null), every filter fed its
// own signal.
template <class Filter>
void lanesMatchOwnBlocks(int width, int used, int inPerOut, int outPerIn) {
    const std::vector<float> x = signal(4000 * width, true);
    for (int n : kLengths) {
        std::vector<Filter> byLanes(size_t(width), Filter{}), alone(size_t(width), Filter{});
        Filter* lanes[8] = {};
        for (int v = 0; v < used; ++v) lanes[v] = &byLanes[size_t(v)];
        size_t pos = 0;
        for (int block = 0; block < 40; ++block) {
            const int ins = inPerOut * n;
            std::vector<float> in(size_t(ins * width), 0.0f), out(size_t(outPerIn * n * width));
            for (int v = 0; v < used; ++v) {
                for (int s = 0; s < ins; ++s) in[size_t(s * width + v)] = x[pos++ % x.size()];
            }
            Filter::processLanes(lanes, width, in.data(), n, out.data());
            for (int v = 0; v < used; ++v) {
                std::vector<float> mine(static_cast<size_t>(ins));
                std::vector<float> expected(static_cast<size_t>(outPerIn * n));
                for (int s = 0; s < ins; ++s) mine[size_t(s)] = in[size_t(s * width + v)];
                alone[size_t(v)].process(mine.data(), n, expected.data());
                for (int s = 0; s < outPerIn * n; ++s) {
                    ASSERT_EQ(bitsOf(expected[size_t(s)]), bitsOf(out[size_t(s * width + v)]))
                        << width << " " << used << " " << n << " " << block << " " << v << " " << s;
                }
                ASSERT_TRUE(sameBytes(alone[size_t(v)], byLanes[size_t(v)]))
                    << width << " " << used << " " << n << " " << block << " " << v;
            }
        }
    }
}

TEST(BlockProcess, HalfbandLanesMatchOwnBlocks) {
    const struct { int width, used; } cases[] = {{4, 4}, {4, 2}, {8, 8}, {8, 5}};
    for (const auto& c : cases) {
        lanesMatchOwnBlocks<qvn_dsp::HalfbandInterpolator<HalfbandSteep>>(c.width, c.used, 1, 2);
        lanesMatchOwnBlocks<qvn_dsp::HalfbandInterpolator<HalfbandWide>>(c.width, c.used, 1, 2);
        lanesMatchOwnBlocks<qvn_dsp::HalfbandDecimator<HalfbandSteep>>(c.width, c.used, 2, 1);
        lanesMatchOwnBlocks<qvn_dsp::HalfbandDecimator<HalfbandWide>>(c.width, c.used, 2, 1);
    }
}

// These tests run twice (see tests/CMakeLists.txt); the second run must
// really be on the baseline kernels.
TEST(BlockProcess, SimdSwitchForcesTheBaselineKernels) {
    const char* forced = std::getenv("QVN_SIMD");
    if (forced != nullptr && std::string(forced) == "baseline") {
        EXPECT_FALSE(qvn_dsp::useAvx2());
    }
    RecordProperty("simd", qvn_dsp::simdPathName());
}

// Channels of a voice chord: each ladder with its own cutoff, some with
// another mode or a shorter block (a voice that ended), filtered together and
// each on its own by ticks.
TEST(BlockProcess, LaddersSideBySideMatchTicks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float modes[] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    for (int count : {1, 2, 4, 5, 8, 11, 16}) {
        for (float mode : modes) {
            std::vector<qvn_dsp::Ladder> together(static_cast<size_t>(count)),
                alone(static_cast<size_t>(count));
            for (size_t k = 0; k < size_t(count); ++k) {
                together[k] = qvn_dsp::Ladder{};
                together[k].prepare(48000.0);
                alone[k] = together[k];
            }
            const std::vector<float> x = signal(32 * 200 * count, true);
            size_t pos = 0;
            for (int chunk = 0; chunk < 200; ++chunk) {
                float blocks[16][32];
                qvn_dsp::LadderBlock jobs[16];
                for (int k = 0; k < count; ++k) {
                    // Every seventh channel takes another mode, every fifth
                    // a shorter block; one cutoff is NaN now and then.
                    const float m = k % 7 == 6 ? 4.0f - mode : mode;
                    const int n = (k + chunk) % 5 == 4 ? 1 + chunk % 31 : 32;
                    const float cutoff = (chunk + k) % 50 == 0 ? nan : 200.0f + 150.0f * k + chunk;
                    for (int i = 0; i < n; ++i) blocks[k][i] = x[pos++] * 0.5f;
                    jobs[k] = {&together[size_t(k)], blocks[k], n, cutoff, 0.9f, 1.5f, m};
                }
                std::vector<std::vector<float>> expected(static_cast<size_t>(count));
                for (int k = 0; k < count; ++k) {
                    for (int i = 0; i < jobs[k].n; ++i) {
                        expected[size_t(k)].push_back(
                            alone[size_t(k)].tick(blocks[k][i], jobs[k].cutoffHz, jobs[k].resonance,
                                                  jobs[k].drive, jobs[k].mode));
                    }
                }
                qvn_dsp::processLadders(jobs, count);
                for (int k = 0; k < count; ++k) {
                    for (int i = 0; i < jobs[k].n; ++i) {
                        ASSERT_EQ(bitsOf(expected[size_t(k)][size_t(i)]), bitsOf(blocks[k][i]))
                            << count << " " << mode << " " << chunk << " " << k << " " << i;
                    }
                    ASSERT_TRUE(sameBytes(together[size_t(k)], alone[size_t(k)]))
                        << count << " " << mode << " " << chunk << " " << k;
                }
            }
        }
    }
}

// The FM oscillator's per-sample form: oscillate() for the two twice-rate
// samples (which always takes the means of the previous and current
// controls), the decimator's tick, and a clear on a non-finite state or
// output.
float fmReference(qvn_dsp::Fm& fm, float freq, float ratio, float index, float feedback) {
    float a, b;
    fm.oscillate(freq, ratio, index, feedback, a, b);
    const float y = fm.downSteep.tick(a, b);
    if (std::isfinite(fm.modLast) && std::isfinite(fm.carPhase) && std::isfinite(y)) return y;
    fm.clear();
    return 0.0f;
}

// FM blocks and ticks against the per-sample form. Controls hold for three
// blocks or more and frequency patterns for six, so that blocks also start
// on steady controls or on a steady frequency with one new control; between
// them come gliding frequencies, runs of one frequency broken mid-block,
// backwards, zero, clamped and non-finite frequencies, and non-finite and
// out-of-range controls. In the middle block of three the state is
// corrupted now and then: a NaN phase, or a NaN or huge value in the
// decimator's history, reseeds the oscillator; a phase at 1, -0 or outside
// [0, 1) and a denormal modulator output must run on as in the per-sample
// form.
TEST(BlockProcess, FmBlocksMatchTicks) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto frequency = [&](int block, int i, int n) {
        switch (block / 6 % 9) {
            case 0:
                return 220.0f;
            case 1:
                return 100.0f + float(block * n + i);
            case 2:
                return i / 3 % 2 == 0 ? 330.0f : 331.0f;
            case 3:
                return -440.0f;
            case 4:
                return i == n / 2 ? (block % 2 == 0 ? nan : inf) : 5000.0f;
            case 5:
                return 1e9f;
            case 6:
                return 0.0f;
            case 7:
                return i < n / 2 ? 0.0f : -0.0f;
            default:
                return i % 2 == 0 ? 1e9f : -0.0f;
        }
    };
    // Beyond the longest chunk too, where a later chunk meets the fault.
    std::vector<int> lengths(std::begin(kLengths), std::end(kLengths));
    lengths.push_back(130);
    for (int n : lengths) {
        qvn_dsp::Fm reference{}, byTick{}, byBlock{};
        reference.prepare(48000.0);
        reference.reseed(4242u);
        byTick = reference;
        byBlock = reference;
        for (int block = 0; block < 440; ++block) {
            const int held = block / 3;
            double& phase = held % 2 == 0 ? reference.carPhase : reference.modPhase;
            switch (block % 3 == 1 ? block / 54 % 8 : 0) {
                case 1:
                    reference.carPhase = std::numeric_limits<double>::quiet_NaN();
                    break;
                case 2:
                    phase = 1.0;
                    break;
                case 3:
                    phase = -0.0;
                    break;
                case 4:
                    phase = held % 4 < 2 ? 3.75 : -0.8;
                    break;
                case 5:
                    reference.modLast = 1e-30;
                    break;
                case 6:
                    reference.downSteep.oddHistory[held % 31] = nan;
                    break;
                case 7:
                    reference.downSteep.evenHistory[held % 16] = 1e300;
                    break;
                default:
                    break;
            }
            byTick.carPhase = byBlock.carPhase = reference.carPhase;
            byTick.modPhase = byBlock.modPhase = reference.modPhase;
            byTick.modLast = byBlock.modLast = reference.modLast;
            byTick.downSteep = byBlock.downSteep = reference.downSteep;
            // Each control changes alone, where the frequency pattern holds.
            const int ratioKey = (held + 7) / 8, indexKey = (held + 5) / 8;
            const int feedbackKey = (held + 3) / 8;
            float ratio = ratioKey % 3 == 0 ? 2.0f : 0.5f + 0.01f * float(ratioKey);
            float index = float(indexKey % 7);
            float feedback = 0.1f * float(feedbackKey % 11);
            if (ratioKey == 3) ratio = nan;
            if (ratioKey == 7) ratio = 100.0f;
            if (indexKey == 4) index = inf;
            if (feedbackKey == 6) feedback = -inf;
            std::vector<float> freq(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) freq[size_t(i)] = frequency(block, i, n);
            std::vector<float> out(static_cast<size_t>(n));
            byBlock.process(freq.data(), n, ratio, index, feedback, out.data());
            for (int i = 0; i < n; ++i) {
                const float f = freq[size_t(i)];
                const float y = fmReference(reference, f, ratio, index, feedback);
                ASSERT_EQ(bitsOf(y), bitsOf(out[size_t(i)])) << n << " " << block << " " << i;
                ASSERT_EQ(bitsOf(y), bitsOf(byTick.tick(f, ratio, index, feedback)))
                    << n << " " << block << " " << i;
            }
            ASSERT_TRUE(sameBytes(reference, byBlock)) << n << " " << block;
            ASSERT_TRUE(sameBytes(reference, byTick)) << n << " " << block;
        }
    }
}

// The drive over blocks against ticks, every curve, with drive and mix
// changing between blocks and non-finite input; a pair of channels run
// together against each run on its own (the right channel's signal is the
// left's reversed, so its non-finite samples fall elsewhere).
TEST(BlockProcess, DriveBlocksMatchTicks) {
    const std::vector<float> x = signal(20000, true);
    for (int mode = 0; mode < 6; ++mode) {
        for (int n : kLengths) {
            qvn_dsp::DriveOS byTick{}, byBlock{}, right{}, pairL{}, pairR{};
            for (qvn_dsp::DriveOS* d : {&byTick, &byBlock, &right, &pairL, &pairR})
                d->prepare(48000.0);
            size_t pos = 0;
            for (int block = 0; pos + size_t(n) <= x.size() && block < 400; ++block) {
                const float drive = 1.0f + float(block % 13);
                const float mix = block % 5 == 0 ? 0.5f : 1.0f;
                std::vector<float> samples(x.begin() + long(pos), x.begin() + long(pos) + n);
                for (float& v : samples) {
                    if (std::isfinite(v)) v = std::fmax(-8.0f, std::fmin(8.0f, v));
                }
                std::vector<float> samplesR(samples.rbegin(), samples.rend());
                std::vector<float> pairedL = samples, pairedR = samplesR;
                std::vector<float> expected;
                for (float v : samples) expected.push_back(byTick.tick(v, drive, float(mode), mix));
                byBlock.process(samples.data(), n, drive, float(mode), mix);
                right.process(samplesR.data(), n, drive, float(mode), mix);
                qvn_dsp::DriveOS::processPair(pairL, pairR, pairedL.data(), pairedR.data(), n,
                                              drive, float(mode), mix);
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(bitsOf(expected[size_t(i)]), bitsOf(samples[size_t(i)]))
                        << mode << " " << n << " " << block << " " << i;
                    ASSERT_EQ(bitsOf(samples[size_t(i)]), bitsOf(pairedL[size_t(i)]))
                        << mode << " " << n << " " << block << " " << i;
                    ASSERT_EQ(bitsOf(samplesR[size_t(i)]), bitsOf(pairedR[size_t(i)]))
                        << mode << " " << n << " " << block << " " << i;
                }
                ASSERT_TRUE(sameBytes(byTick, byBlock)) << mode << " " << n << " " << block;
                ASSERT_TRUE(sameBytes(byBlock, pairL)) << mode << " " << n << " " << block;
                ASSERT_TRUE(sameBytes(right, pairR)) << mode << " " << n << " " << block;
                pos += size_t(n);
            }
        }
    }
}

// The wavetable oscillator's lane form (rows of a lookup side by side, the
// unison voices side by side) against its scalar form: a hash of the output
// bits and the final records over a table of cases, the value the scalar
// code (one row read and one unison voice at a time) gave. Recorded again
// from the lane form when the engine's own sine (dsp/math.h) replaced the C
// library's, which the two forms call alike.
TEST(BlockProcess, WaveLanesMatchTheScalarForm) {
    struct Case {
        float detune, warp, bank, shape, spread;
        int n;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 32},  {0.0f, 0.6f, 1.0f, 0.5f, 0.7f, 7},
        {0.4f, 0.0f, 1.0f, 0.21f, 0.7f, 32}, {0.4f, 0.2f, 2.0f, 1.0f, 0.3f, 64},
        {0.05f, -0.9f, 3.0f, 0.0f, 1.0f, 1}, {1.0f, 1.0f, 1.0f, 0.99f, 0.0f, 5},
        {0.4f, -0.5f, 0.0f, 0.5f, 0.7f, 33},
    };
    uint64_t hash = 0xcbf29ce484222325u;
    auto mix = [&hash](const void* p, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    };
    for (const Case& c : cases) {
        qvn_dsp::Wave w{};
        w.prepare(48000.0);
        w.reseed(777u);
        for (int block = 0; block < 120; ++block) {
            if (block % 29 == 11) w.phases[block % 5] = std::numeric_limits<double>::quiet_NaN();
            std::vector<float> freq(static_cast<size_t>(c.n));
            for (int i = 0; i < c.n; ++i) {
                // Steady, gliding through every mip pair, and out of range.
                const int k = block * c.n + i;
                freq[size_t(i)] = block % 3 == 0   ? 261.6f
                                  : block % 7 == 1 ? (k % 2 == 0 ? 30000.0f : -5.0f)
                                                   : 20.0f * std::pow(1.0007f, float(k % 9000));
            }
            std::vector<float> left(static_cast<size_t>(c.n)), right(static_cast<size_t>(c.n));
            w.process(freq.data(), c.n, c.bank, c.shape, c.warp, c.detune, c.spread, left.data(),
                      right.data());
            mix(left.data(), left.size() * sizeof(float));
            mix(right.data(), right.size() * sizeof(float));
        }
        mix(w.phases, sizeof w.phases);
        mix(w.drift, sizeof w.drift);
        mix(&w.tickCount, sizeof w.tickCount);
    }
    EXPECT_EQ(hash, 14888422349923291629u);
}

// Wavetable blocks against ticks: one voice and unison, gliding and steady
// frequencies, and a phase corrupted now and then (which clears the
// oscillator).
TEST(BlockProcess, WaveBlocksMatchTicks) {
    for (float detune : {0.0f, 0.4f}) {
        for (int n : kLengths) {
            qvn_dsp::Wave byTick{}, byBlock{};
            byTick.prepare(48000.0);
            byTick.reseed(99u);
            byBlock = byTick;
            for (int block = 0; block < 150; ++block) {
                if (block % 41 == 7) {
                    byTick.phases[2] = std::numeric_limits<double>::quiet_NaN();
                    byBlock.phases[2] = byTick.phases[2];
                }
                const float bank = float(block % 5);
                const float shape = 0.1f * float(block % 11);
                const float warp = block % 3 == 0 ? 0.0f : -0.5f;
                std::vector<float> freq(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) {
                    freq[size_t(i)] = block % 2 == 0 ? 330.0f : 50.0f + float(37 * (block * n + i));
                }
                std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
                byBlock.process(freq.data(), n, bank, shape, warp, detune, 0.7f, left.data(),
                                right.data());
                for (int i = 0; i < n; ++i) {
                    float l, r;
                    byTick.tick(freq[size_t(i)], bank, shape, warp, detune, 0.7f, l, r);
                    ASSERT_EQ(bitsOf(l), bitsOf(left[size_t(i)])) << n << " " << block << " " << i;
                    ASSERT_EQ(bitsOf(r), bitsOf(right[size_t(i)])) << n << " " << block << " " << i;
                }
                ASSERT_TRUE(sameBytes(byTick, byBlock)) << n << " " << block;
            }
        }
    }
}

// The voice's main filter ticked with one setup per block, made again before
// the tick after a clear (as a voice runs it), against plain ticks: every
// mode, drive on and off, non-finite input and topology switches.
TEST(BlockProcess, SvfSetupPerBlockMatchesTicks) {
    const std::vector<float> x = signal(32 * 600, true);
    qvn_dsp::MultimodeFilter reused{}, plain{};
    reused.prepare(44100.0);
    plain.prepare(44100.0);
    size_t pos = 0;
    for (int block = 0; block < 600; ++block) {
        const float cutoff = block % 9 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                            : 200.0f + 37.0f * float(block);
        const float resonance = 0.15f * float(block % 8);
        const float mode = float((block / 7) % 7);
        const float drive = block % 2 == 0 ? 0.0f : 4.0f;
        qvn_dsp::MultimodeFilter::Setup setup = reused.setup(cutoff, mode, resonance, drive);
        for (int i = 0; i < 32; ++i) {
            float v = std::fmax(-4.0f, std::fmin(4.0f, x[pos++]));
            if ((block + i) % 97 == 0) v = std::numeric_limits<float>::quiet_NaN();
            const float expected = plain.tick(v, cutoff, resonance, mode, drive);
            if (reused.needsSetup()) setup = reused.setup(cutoff, mode, resonance, drive);
            const float y = reused.tickWith(setup, v);
            ASSERT_EQ(bitsOf(expected), bitsOf(y)) << block << " " << i;
        }
        ASSERT_TRUE(sameBytes(reused, plain)) << block;
    }
}

}  // namespace
