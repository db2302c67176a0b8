// EngineState::renderVoices renders the voices' sources first, filters all
// voices' channels together and mixes in voice order: it must give the bits
// of calling Voice::renderChunk on each active voice in turn, and leave every
// voice in the same state, whatever the voices play.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine_state.h"
#include "engine/param_mapping.h"
#include "engine/params.h"

namespace {

using namespace qvn_engine;

constexpr double kRate = 48000.0;

std::unique_ptr<EngineState> zeroedEngine() {
    auto engine = std::make_unique<EngineState>();
    std::memset(static_cast<void*>(engine.get()), 0, sizeof(EngineState));
    engine->ensureInit(kRate);
    return engine;
}

struct Patch {
    const char* name;
    std::vector<std::pair<int, float>> values;  // real values by id
};

TEST(RenderVoices, MatchesVoiceByVoiceRendering) {
    const Patch patches[] = {
        {"ladder chord", {{pid::osc1_shape, 2.0f}, {pid::flt_type, 6.0f}, {pid::flt_res, 60.0f}}},
        {"diode, stereo unison",
         {{pid::flt_type, 7.0f}, {pid::osc1_unison, 3.0f}, {pid::osc1_spread, 80.0f}}},
        {"svf with drive and high-pass",
         {{pid::flt_type, 0.0f}, {pid::flt_drive, 3.0f}, {pid::hpf_hz, 200.0f}}},
        {"ms20 supersaw", {{pid::osc1_type, 1.0f}, {pid::flt_type, 4.0f}, {pid::flt_res, 80.0f}}},
        {"wavetable unison, no filter",
         {{pid::osc1_type, 2.0f}, {pid::osc1_detune, 40.0f}, {pid::flt_type, 8.0f}}},
        {"fm through a ladder", {{pid::osc1_type, 3.0f}, {pid::flt_type, 6.0f}}},
        {"drum noise and click",
         {{pid::mode, 1.0f},
          {pid::osc1_type, 4.0f},
          {pid::noise_level, 50.0f},
          {pid::click_level, 60.0f},
          {pid::flt_type, 2.0f},
          {pid::amp_dec, 80.0f}}},
    };
    // Chunk lengths as the render loop makes them at events, and longer ones
    // that renderVoices hands to the voices one by one.
    const int lengths[] = {32, 32, 7, 32, 1, 32, 32, 19, 40, 32, 32, 3, 32, 32, 100, 32};

    for (const Patch& patch : patches) {
        ParamArray params = defaultParams();
        for (const auto& [id, real] : patch.values) params[size_t(id)] = realToParam(id, real);
        // Short decays so that voices end within chunks as well.
        params[pid::amp_rel] = realToParam(pid::amp_rel, 20.0f);

        auto together = zeroedEngine();
        auto alone = zeroedEngine();
        ControlCache caches[kVoiceCount] = {};
        for (auto* engine : {together.get(), alone.get()}) {
            for (int k = 0; k < 6; ++k) {
                engine->noteOn(kRate, 40 + 7 * k, 60 + 10 * k, 0, params.data(), {}, nullptr);
            }
        }
        for (int round = 0; round < 40; ++round) {
            if (round == 10) {
                together->releaseNote(47);
                alone->releaseNote(47);
            }
            if (round == 20) {
                for (auto* engine : {together.get(), alone.get()}) {
                    for (int k = 0; k < 6; ++k) engine->releaseNote(40 + 7 * k);
                }
            }
            const int n = lengths[round % 16];
            std::vector<float> leftA(size_t(n), 0.0f), rightA(size_t(n), 0.0f);
            std::vector<float> leftB(size_t(n), 0.0f), rightB(size_t(n), 0.0f);
            const int soundingA = together->renderVoices(leftA.data(), rightA.data(), n, caches);
            int soundingB = 0;
            for (Voice& voice : alone->voices) {
                if (voice.active && voice.renderChunk(alone->blep, alone->sampleRate, leftB.data(),
                                                      rightB.data(), n)) {
                    ++soundingB;
                }
            }
            ASSERT_EQ(soundingA, soundingB) << patch.name << " " << round;
            ASSERT_EQ(0, std::memcmp(leftA.data(), leftB.data(), sizeof(float) * size_t(n)))
                << patch.name << " " << round;
            ASSERT_EQ(0, std::memcmp(rightA.data(), rightB.data(), sizeof(float) * size_t(n)))
                << patch.name << " " << round;
            for (int v = 0; v < kVoiceCount; ++v) {
                ASSERT_EQ(0, std::memcmp(&together->voices[v], &alone->voices[v], sizeof(Voice)))
                    << patch.name << " " << round << " voice " << v;
            }
        }
    }
}

}  // namespace
