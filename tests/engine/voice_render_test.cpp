#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "dsp/one_pole.h"
#include "engine/engine_state.h"
#include "engine/master.h"
#include "engine/param_mapping.h"
#include "engine/params.h"
#include "engine/voice.h"

namespace {

using namespace qvn_engine;

constexpr double kRate = 48000.0;

// An initialised engine and a parameter set; notes go to voice 0.
class VoiceRender : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = std::make_unique<EngineState>();
        std::memset(engine.get(), 0, sizeof(EngineState));
        engine->ensureInit(kRate);
        params = defaultParams();
    }

    void set(int id, float real) { params[id] = realToParam(id, real); }
    Voice& voice() { return engine->voices[0]; }
    // Every start is a fresh note on voice 0.
    void start(int note = 60, int velocity = 127) {
        for (Voice& v : engine->voices) v.active = false;
        engine->noteOn(kRate, note, velocity, 0, params.data(), {}, nullptr);
    }

    struct Output {
        std::vector<float> left, right;
        int endFrame = -1;  // first frame the voice no longer renders, -1 while it sounds
    };
    // Renders `frames` frames in chunks of `chunk`; the key is released at
    // frame `releaseAt` (chunks stop there) when it is not negative.
    Output render(int frames, int chunk = 32, int releaseAt = -1) {
        Output out;
        out.left.assign(frames, 0.0f);
        out.right.assign(frames, 0.0f);
        for (int f = 0; f < frames;) {
            if (f == releaseAt) engine->releaseNote(voice().fullNote);
            int n = std::min(chunk, frames - f);
            if (releaseAt > f) n = std::min(n, releaseAt - f);
            const bool sounding =
                voice().renderChunk(engine->blep, kRate, &out.left[f], &out.right[f], n);
            if (!sounding && out.endFrame < 0) out.endFrame = f;
            if (!sounding) break;
            f += n;
        }
        return out;
    }

    // The same note rendered for `frames` frames without and then with a
    // 10 ms flam, from one generator state (so the random draws are the
    // same).
    std::pair<Output, Output> withoutAndWithFlam(int frames) {
        const uint32_t rng = voice().rngState;
        start();
        Output plain = render(frames);
        voice().rngState = rng;
        set(pid::flam_ms, 10.0f);
        start();
        return {std::move(plain), render(frames)};
    }

    std::unique_ptr<EngineState> engine;
    ParamArray params;
};

float peak(const std::vector<float>& x) {
    float p = 0.0f;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

TEST_F(VoiceRender, InactiveVoiceAndEmptyChunkWriteNothing) {
    float left[4] = {0.5f, 0.5f, 0.5f, 0.5f}, right[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const Voice before = voice();
    EXPECT_FALSE(voice().renderChunk(engine->blep, kRate, left, right, 4));
    EXPECT_EQ(std::memcmp(&before, &voice(), sizeof(Voice)), 0);
    start();
    EXPECT_TRUE(voice().renderChunk(engine->blep, kRate, left, right, 0));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(left[i] + right[i], 1.0f);
}

TEST_F(VoiceRender, DefaultNoteSoundsAndEndsAfterRelease) {
    start(60, 100);
    const Output out = render(48000, 32, 24000);
    EXPECT_GT(peak(out.left), 0.1f);
    EXPECT_LT(peak(out.left), 1.5f);
    for (size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    }
    // Release of about 39.4 ms ends after about 1.67 release times.
    const double releaseMs = paramToReal(pid::amp_rel, params[pid::amp_rel]);
    ASSERT_GT(out.endFrame, 0);
    EXPECT_NEAR((out.endFrame - 24000) / 48.0, 1.67 * releaseMs, 3.0);
    EXPECT_FALSE(voice().active);
}

TEST_F(VoiceRender, RendersAddIntoTheBuffers) {
    start();
    Voice copy = voice();
    float once[32] = {}, onceR[32] = {}, twice[32] = {}, twiceR[32] = {};
    voice().renderChunk(engine->blep, kRate, once, onceR, 32);
    Voice again = copy;
    copy.renderChunk(engine->blep, kRate, twice, twiceR, 32);
    again.renderChunk(engine->blep, kRate, twice, twiceR, 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(twice[i], 2.0f * once[i]);
    EXPECT_NE(once[31], 0.0f);
}

// A DRUM note ends after its decay with the key held, whatever the sustain;
// the same settings in SYNTH mode keep sounding.
TEST_F(VoiceRender, DrumNoteEndsAfterItsDecayWithKeyHeld) {
    set(pid::amp_sus, 100.0f);
    set(pid::amp_dec, 50.0f);
    set(pid::amp_atk, 0.5f);
    set(pid::mode, 1.0f);
    start();
    const Output perSample = render(24000, 1);
    // Attack 0.5 ms, then the level falls within 0.0001 of 0 after
    // ln(10000) / 4.6 decay times.
    const double expectedMs = 0.5 + 50.0 * std::log(10000.0) / 4.6;
    ASSERT_GT(perSample.endFrame, 0);
    EXPECT_NEAR(perSample.endFrame / 48.0, expectedMs, 0.5);
    EXPECT_TRUE(voice().gate);

    // In chunks of 32 the voice stops mid-chunk at the same frame.
    start();
    const Output chunked = render(24000, 32);
    const int end = perSample.endFrame;
    ASSERT_EQ(chunked.endFrame, end - end % 32);
    EXPECT_NE(chunked.left[end - 1], 0.0f);
    for (int i = end; i < end - end % 32 + 32; ++i) EXPECT_EQ(chunked.left[i], 0.0f) << i;

    set(pid::mode, 0.0f);
    start();
    EXPECT_EQ(render(24000).endFrame, -1);
}

// NOISE oscillator through no filter: the flam gain is the ratio of the
// output to the same note without flam (the random draws are the same).
TEST_F(VoiceRender, FlamStrikesTwiceThenFullLevel) {
    set(pid::osc1_type, 4.0f);
    set(pid::flt_type, 8.0f);
    set(pid::amp_sus, 100.0f);
    const auto [plain, flam] = withoutAndWithFlam(1500);
    struct Case {
        int frame;
        double gain;
    };
    const Case cases[] = {
        {0, 1.0},                             // first strike at full level
        {240, 0.12 + 0.88 * std::exp(-2.0)},  // 5 ms: falling towards 0.12
        {470, 0.12 + 0.88 * std::exp(-4.0 * 470.0 / 480.0)},
        {490, 0.12 + 0.88 * std::exp(-4.0 * 10.0 / 480.0)},  // second strike at 10 ms
        {720, 0.12 + 0.88 * std::exp(-2.0)},                 // 15 ms
        {970, 1.0},                                          // full level from 20 ms
        {1499, 1.0},
    };
    for (const Case& c : cases) {
        ASSERT_NE(plain.left[c.frame], 0.0f);
        EXPECT_NEAR(flam.left[c.frame] / plain.left[c.frame], c.gain, 1e-5) << c.frame;
        EXPECT_NEAR(flam.right[c.frame] / plain.right[c.frame], c.gain, 1e-5) << c.frame;
    }
}

TEST_F(VoiceRender, FlamLeavesOscillatorSubAndClickAlone) {
    set(pid::sub_level, 50.0f);
    set(pid::click_level, 50.0f);
    const auto [plain, flam] = withoutAndWithFlam(2000);
    EXPECT_EQ(plain.left, flam.left);
    EXPECT_EQ(plain.right, flam.right);
}

TEST_F(VoiceRender, ZeroOscillatorLevelFreezesItsPhases) {
    set(pid::osc1_level, 0.0f);
    set(pid::sub_level, 60.0f);
    set(pid::noise_level, 30.0f);
    set(pid::click_level, 50.0f);
    start();
    const qvn_dsp::ClassicOsc frozen = voice().osc;
    const Output out = render(4800);
    EXPECT_EQ(std::memcmp(&frozen, &voice().osc, sizeof(qvn_dsp::ClassicOsc)), 0);
    EXPECT_GT(peak(out.left), 0.05f);  // sub, noise and click still sound
}

// A WAVE stack detuned below the stereo flag's threshold is stereo at its
// source while the flag is clear: every filter type, and the high-pass, hand
// the processed left channel to the right; with neither the source stays.
TEST_F(VoiceRender, RightEqualsLeftWhenTheStereoFlagIsClear) {
    set(pid::osc1_type, 2.0f);
    set(pid::osc1_detune, 0.005f);  // fraction 0.00005
    set(pid::osc1_spread, 100.0f);
    set(pid::flt_res, 60.0f);
    struct Case {
        int filter;
        float hpfHz;
        bool mono;
    };
    const Case cases[] = {{0, 0, true},  {1, 0, true},   {2, 0, true},  {3, 0, true},
                          {4, 0, true},  {5, 0, true},   {6, 0, true},  {7, 0, true},
                          {8, 0, false}, {8, 100, true}, {0, 100, true}};
    for (const Case& c : cases) {
        set(pid::flt_type, float(c.filter));
        params[pid::hpf_hz] = c.hpfHz > 0 ? realToParam(pid::hpf_hz, c.hpfHz) : 0.0f;
        start();
        const Output out = render(3000);
        EXPECT_EQ(out.left == out.right, c.mono) << "filter " << c.filter << " hpf " << c.hpfHz;
        EXPECT_GT(peak(out.left), 0.01f);
    }
}

TEST_F(VoiceRender, StereoFlagKeepsChannelsApart) {
    set(pid::osc1_unison, 3.0f);
    set(pid::osc1_spread, 100.0f);
    start();
    const Output out = render(3000);
    EXPECT_NE(out.left, out.right);
}

TEST_F(VoiceRender, PitchIsClampedToAudibleRange) {
    set(pid::osc1_shape, 0.0f);
    struct Case {
        int note;
        double freqHz;
    };
    for (const Case c : {Case{-100, 8.0}, Case{200, 0.48 * kRate}, Case{69, 440.0}}) {
        start(c.note);
        voice().osc.phases[0] = 0.0;
        render(32);
        double expected = 0.0;
        for (int i = 0; i < 32; ++i) expected += c.freqHz / kRate;
        expected -= std::floor(expected);
        EXPECT_NEAR(voice().osc.phases[0], expected, 1e-12) << "note " << c.note;
    }
}

TEST_F(VoiceRender, ParameterChangesActAtTheNextChunk) {
    set(pid::flt_type, 8.0f);  // no filter tail
    start();
    render(64);
    voice().params[pid::osc1_level] = 0.0f;
    float left[32] = {}, right[32] = {};
    voice().renderChunk(engine->blep, kRate, left, right, 32);
    EXPECT_EQ(peak(std::vector<float>(left, left + 32)), 0.0f);
}

TEST_F(VoiceRender, GlideMovesOncePerChunk) {
    set(pid::glide, 100.0f);
    start(60);
    voice().currentPitch = 48.0;
    render(32);
    const double glideMs = paramToReal(pid::glide, params[pid::glide]);
    EXPECT_NEAR(voice().currentPitch, 60.0 - 12.0 * std::exp(-32.0 / (glideMs * 48.0)), 1e-12);
    voice().params[pid::glide] = 0.0f;
    render(32);
    EXPECT_EQ(voice().currentPitch, voice().targetPitch);
}

// The hold value is redrawn only when the LFO phase wraps, at most once per
// chunk, whatever the shape.
TEST_F(VoiceRender, LfoDrawsOnlyOnWrap) {
    set(pid::lfo_rate, 37.0f);
    const double rate = paramToReal(pid::lfo_rate, params[pid::lfo_rate]);
    for (float shape : {4.0f, 0.0f}) {
        set(pid::lfo_shape, shape);
        start();
        int wraps = 0, draws = 0;
        for (int chunk = 0; chunk < 300; ++chunk) {
            const double phase = voice().lfoPhase;
            const uint32_t rng = voice().rngState;
            const double hold = voice().lfoHold;
            render(32);
            if (voice().lfoPhase < phase) ++wraps;
            if (voice().rngState != rng) {
                ++draws;
                EXPECT_NE(voice().lfoHold, hold);
            }
        }
        EXPECT_EQ(draws, wraps) << "shape " << shape;
        EXPECT_EQ(wraps, int(rate * 0.2)) << "shape " << shape;  // 0.2 s
    }
}

// Every oscillator through every filter type, pushed hard: finite and bounded.
TEST_F(VoiceRender, NoNanAcrossOscillatorsAndFilters) {
    for (int osc = 0; osc < 5; ++osc) {
        for (int type = 0; type < 9; ++type) {
            SetUp();
            set(pid::osc1_type, float(osc));
            set(pid::flt_type, float(type));
            set(pid::flt_res, 100.0f);
            set(pid::flt_drive, 8.0f);
            set(pid::osc1_unison, 7.0f);
            set(pid::osc1_detune, 100.0f);
            set(pid::osc1_fm_index, 12.0f);
            set(pid::sub_level, 100.0f);
            set(pid::noise_level, 100.0f);
            set(pid::click_level, 100.0f);
            set(pid::hpf_hz, 200.0f);
            set(pid::penv_amt, 48.0f);
            set(pid::lfo_pitch, 12.0f);
            start(100);
            const Output out = render(6000);
            for (int i = 0; i < 6000; ++i) {
                ASSERT_TRUE(std::fabs(out.left[i]) < 100.0f && std::fabs(out.right[i]) < 100.0f)
                    << "osc " << osc << " filter " << type << " frame " << i;
            }
            EXPECT_GT(peak(out.left), 0.0f) << "osc " << osc << " filter " << type;
        }
    }
}

// endChunk, which finishes four frames at a time, is the per-frame form:
// high-pass when asked (the right channel taking the left without the
// stereo flag), then out += outputGuard(sample x float(env x scale)). For
// every block length up to a chunk, with hostile samples, envelope values
// and a scale that overflows float.
TEST_F(VoiceRender, EndChunkEqualsThePerFrameForm) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float samples[] = {0.5f,    -0.25f, nanF,   inf,   -inf,  1e20f, -1e20f,
                             9.9e19f, -0.0f,  1e-40f, 3e19f, -7.0f, 2.0f};
    const double envs[] = {1.0, 0.5, nan, 1e300, -2.0, 0.0, 1e-310, 4.0, 0.999};
    const int ns = int(std::size(samples)), ne = int(std::size(envs));
    for (int frames = 0; frames <= kVoiceBlock; ++frames) {
        for (int form = 0; form < 8; ++form) {
            const bool hpf = form & 1, stereo = form & 2;
            VoiceChunk chunk;
            std::memset(&chunk, 0, sizeof chunk);
            chunk.frames = frames;
            chunk.stereo = stereo;
            chunk.hpfOn = hpf;
            chunk.hpfCoef = 0.3;
            chunk.ampScale = form & 4 ? 1e30 : 1.0;
            float outL[kVoiceBlock], outR[kVoiceBlock], refL[kVoiceBlock], refR[kVoiceBlock];
            for (int i = 0; i < frames; ++i) {
                // Every sample meets every envelope value over the lengths.
                chunk.left[i] = samples[i % ns];
                chunk.right[i] = samples[(i + 3) % ns];
                chunk.env[i] = envs[(i / ns + frames) % ne];
                outL[i] = refL[i] = 0.25f * float(i);
                outR[i] = refR[i] = -0.5f;
            }
            Voice& v = voice();
            v.active = true;
            v.hpfStateL = 0.1;
            v.hpfStateR = -0.2;
            double stateL = v.hpfStateL, stateR = v.hpfStateR;
            for (int i = 0; i < frames; ++i) {
                float l = chunk.left[i], r = chunk.right[i];
                if (hpf) {
                    l = float(double(l) - qvn_dsp::onePoleLowPass(stateL, double(l), 0.3));
                    r = stereo ? float(double(r) - qvn_dsp::onePoleLowPass(stateR, double(r), 0.3))
                               : l;
                }
                const float g = float(chunk.env[i] * chunk.ampScale);
                refL[i] += outputGuard(l * g);
                refR[i] += outputGuard(r * g);
            }
            EXPECT_TRUE(v.endChunk(chunk, outL, outR));
            const size_t bytes = sizeof(float) * size_t(frames);
            ASSERT_EQ(std::memcmp(outL, refL, bytes), 0) << frames << " " << form;
            ASSERT_EQ(std::memcmp(outR, refR, bytes), 0) << frames << " " << form;
            ASSERT_EQ(std::memcmp(&v.hpfStateL, &stateL, sizeof stateL), 0)
                << frames << " " << form;
            ASSERT_EQ(std::memcmp(&v.hpfStateR, &stateR, sizeof stateR), 0)
                << frames << " " << form;
        }
    }
}

}  // namespace
