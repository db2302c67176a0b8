// Micro-benchmarks of the per-sample units at 48 kHz. "items_per_second"
// reads as samples per second of one unit instance: sample by sample through
// tick(), and in 32-sample chunks ("Chunk" benchmarks) as the engine runs
// them. Inputs are a fixed 110 Hz saw; arguments are constant, as within one
// chunk of a voice.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dsp/blep_table.h"
#include "dsp/classic_osc.h"
#include "dsp/drive_os.h"
#include "dsp/fm.h"
#include "dsp/halfband_decimator.h"
#include "dsp/halfband_interpolator.h"
#include "dsp/ladder.h"
#include "dsp/ladder_lanes.h"
#include "dsp/multimode_filter.h"
#include "dsp/residual_bank.h"
#include "dsp/simd_dispatch.h"
#include "dsp/super_saw.h"
#include "dsp/wave.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kInputLength = 4096;

// A naive 110 Hz saw at 0.5 peak: broadband input for the filters and drive.
struct Input {
    float samples[kInputLength];
    Input() {
        double phase = 0.0;
        for (float& s : samples) {
            s = float(phase - 0.5);
            phase += 110.0 / kRate;
            if (phase >= 1.0) phase -= 1.0;
        }
    }
    float at(int i) const { return samples[i & (kInputLength - 1)]; }
};
const Input kInput;

template <class T>
T zeroed() {
    T value;
    std::memset(static_cast<void*>(&value), 0, sizeof value);
    return value;
}

qvn_dsp::BlepTable blepTable() {
    auto table = zeroed<qvn_dsp::BlepTable>();
    table.prepare(kRate);
    return table;
}

void samplesProcessed(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Arg: MultimodeFilter mode (0 low-pass, 5 MS20 low-pass); drive 2 engages the saturation.
void BM_Svf(benchmark::State& state) {
    auto svf = zeroed<qvn_dsp::MultimodeFilter>();
    svf.prepare(kRate);
    const float mode = float(state.range(0));
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(svf.tick(kInput.at(i++), 1500.0f, 0.5f, mode, 2.0f));
    samplesProcessed(state);
}
BENCHMARK(BM_Svf)->Arg(0)->Arg(5);

// Arg: Ladder mode (0 four-pole, 1 two-pole, 4 diode core).
void BM_Ladder(benchmark::State& state) {
    auto ladder = zeroed<qvn_dsp::Ladder>();
    ladder.prepare(kRate);
    const float mode = float(state.range(0));
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ladder.tick(kInput.at(i++), 1200.0f, 0.5f, 1.0f, mode));
    }
    samplesProcessed(state);
}
BENCHMARK(BM_Ladder)->Arg(0)->Arg(1)->Arg(4);

// The same in chunks of 32 samples, as a voice filters a chunk.
void BM_LadderChunk(benchmark::State& state) {
    auto ladder = zeroed<qvn_dsp::Ladder>();
    ladder.prepare(kRate);
    const float mode = float(state.range(0));
    float chunk[32];
    int i = 0;
    for (auto _ : state) {
        for (float& x : chunk) x = kInput.at(i++);
        ladder.process(chunk, 32, 1200.0f, 0.5f, 1.0f, mode);
        benchmark::DoNotOptimize(chunk);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_LadderChunk)->Arg(0)->Arg(4);

// Arg: ladders filtered together in chunks of 32, as for the voices of a
// chord, resamplers and cores in voice-interleaved lanes; items are samples
// of one ladder. The label names the kernels.
void BM_LaddersTogether(benchmark::State& state) {
    const int count = int(state.range(0));
    std::vector<qvn_dsp::Ladder> ladders(static_cast<size_t>(count));
    for (qvn_dsp::Ladder& l : ladders) {
        l = zeroed<qvn_dsp::Ladder>();
        l.prepare(kRate);
    }
    float chunks[16][32];
    qvn_dsp::LadderBlock blocks[16];
    int i = 0;
    for (auto _ : state) {
        for (int k = 0; k < count; ++k) {
            for (float& x : chunks[k]) x = kInput.at(i++);
            blocks[k] = {&ladders[size_t(k)], chunks[k], 32, 300.0f + 200.0f * k, 0.5f, 1.0f, 0.0f};
        }
        qvn_dsp::processLadders(blocks, count);
        benchmark::DoNotOptimize(chunks);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32 * count);
    state.SetLabel(qvn_dsp::simdPathName());
}
BENCHMARK(BM_LaddersTogether)->Arg(1)->Arg(4)->Arg(8)->Arg(16);

// The ladder's four resamplers (up twice, down twice) over 32-sample chunks
// of `width` filters; items are engine-rate samples of one filter. "Own"
// runs each filter's chain alone, "Lanes" all of them voice-interleaved,
// as a ladder group does. The label names the kernels that ran.
struct ResamplerChain {
    qvn_dsp::HalfbandInterpolator<qvn_dsp::HalfbandSteep> upSteep;
    qvn_dsp::HalfbandInterpolator<qvn_dsp::HalfbandWide> upWide;
    qvn_dsp::HalfbandDecimator<qvn_dsp::HalfbandWide> downWide;
    qvn_dsp::HalfbandDecimator<qvn_dsp::HalfbandSteep> downSteep;
};

void BM_ResamplersOwn(benchmark::State& state) {
    const int width = int(state.range(0));
    std::vector<ResamplerChain> chains(size_t(width), zeroed<ResamplerChain>());
    float x1[32], x2[64], x4[128];
    int i = 0;
    for (auto _ : state) {
        for (ResamplerChain& c : chains) {
            for (float& x : x1) x = kInput.at(i++);
            c.upSteep.process(x1, 32, x2);
            c.upWide.process(x2, 64, x4);
            c.downWide.process(x4, 64, x2);
            c.downSteep.process(x2, 32, x1);
            benchmark::DoNotOptimize(x1);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32 * width);
    state.SetLabel(qvn_dsp::simdPathName());
}
BENCHMARK(BM_ResamplersOwn)->Arg(4)->Arg(8);

void BM_ResamplersLanes(benchmark::State& state) {
    const int width = int(state.range(0));
    std::vector<ResamplerChain> chains(size_t(width), zeroed<ResamplerChain>());
    qvn_dsp::HalfbandInterpolator<qvn_dsp::HalfbandSteep>* upSteep[8];
    qvn_dsp::HalfbandInterpolator<qvn_dsp::HalfbandWide>* upWide[8];
    qvn_dsp::HalfbandDecimator<qvn_dsp::HalfbandWide>* downWide[8];
    qvn_dsp::HalfbandDecimator<qvn_dsp::HalfbandSteep>* downSteep[8];
    for (int v = 0; v < width; ++v) {
        upSteep[v] = &chains[size_t(v)].upSteep;
        upWide[v] = &chains[size_t(v)].upWide;
        downWide[v] = &chains[size_t(v)].downWide;
        downSteep[v] = &chains[size_t(v)].downSteep;
    }
    float x1[32 * 8], x2[64 * 8], x4[128 * 8];
    int i = 0;
    for (auto _ : state) {
        for (int s = 0; s < 32 * width; ++s) x1[s] = kInput.at(i++);
        qvn_dsp::HalfbandInterpolator<qvn_dsp::HalfbandSteep>::processLanes(upSteep, width, x1, 32,
                                                                            x2);
        qvn_dsp::HalfbandInterpolator<qvn_dsp::HalfbandWide>::processLanes(upWide, width, x2, 64,
                                                                           x4);
        qvn_dsp::HalfbandDecimator<qvn_dsp::HalfbandWide>::processLanes(downWide, width, x4, 64,
                                                                        x2);
        qvn_dsp::HalfbandDecimator<qvn_dsp::HalfbandSteep>::processLanes(downSteep, width, x2, 32,
                                                                         x1);
        benchmark::DoNotOptimize(x1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32 * width);
    state.SetLabel(qvn_dsp::simdPathName());
}
BENCHMARK(BM_ResamplersLanes)->Arg(4)->Arg(8);

// Arg: DriveOS curve (0 TANH, 2 HARD, 5 TAPE), drive 5, fully wet.
void BM_DriveOS(benchmark::State& state) {
    auto drive = zeroed<qvn_dsp::DriveOS>();
    drive.prepare(kRate);
    const float mode = float(state.range(0));
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(drive.tick(kInput.at(i++), 5.0f, mode, 1.0f));
    samplesProcessed(state);
}
BENCHMARK(BM_DriveOS)->Arg(0)->Arg(2)->Arg(5);

// The same in chunks of 32 samples, as the master section runs it.
void BM_DriveOSChunk(benchmark::State& state) {
    auto drive = zeroed<qvn_dsp::DriveOS>();
    drive.prepare(kRate);
    const float mode = float(state.range(0));
    float chunk[32];
    int i = 0;
    for (auto _ : state) {
        for (float& x : chunk) x = kInput.at(i++);
        drive.process(chunk, 32, 5.0f, mode, 1.0f);
        benchmark::DoNotOptimize(chunk);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_DriveOSChunk)->Arg(0)->Arg(2)->Arg(5);

// Arg: unison count; a saw (shape 2) at 220 Hz.
void BM_ClassicOsc(benchmark::State& state) {
    const qvn_dsp::BlepTable table = blepTable();
    auto osc = zeroed<qvn_dsp::ClassicOsc>();
    osc.prepare(kRate);
    const int unison = int(state.range(0));
    float left, right;
    for (auto _ : state) {
        osc.tick(table, 220.0, 2.0, 0.5, unison, 0.3, 0.5, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    samplesProcessed(state);
}
BENCHMARK(BM_ClassicOsc)->Arg(1)->Arg(7);

// The same in chunks of 32 samples, as a voice runs it.
void BM_ClassicOscChunk(benchmark::State& state) {
    const qvn_dsp::BlepTable table = blepTable();
    auto osc = zeroed<qvn_dsp::ClassicOsc>();
    osc.prepare(kRate);
    const int unison = int(state.range(0));
    double freq[32];
    for (double& f : freq) f = 220.0;
    float left[32], right[32];
    for (auto _ : state) {
        osc.process(table, freq, 32, 2.0, 0.5, unison, 0.3, 0.5, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32);
    state.SetLabel(qvn_dsp::simdPathName());
}
BENCHMARK(BM_ClassicOscChunk)->Arg(1)->Arg(7);

// A sine under a pitch envelope (a kick drum's body): no steps and silent
// banks, with a new frequency every sample, in chunks of 32.
void BM_ClassicOscSineSweep(benchmark::State& state) {
    const qvn_dsp::BlepTable table = blepTable();
    auto osc = zeroed<qvn_dsp::ClassicOsc>();
    osc.prepare(kRate);
    const int unison = int(state.range(0));
    double freq[32];
    double env = 1.0;
    float left[32], right[32];
    for (auto _ : state) {
        for (double& f : freq) {
            f = 55.0 + 400.0 * env;
            env = env < 1e-6 ? 1.0 : env * 0.9995;
        }
        osc.process(table, freq, 32, 0.0, 0.5, unison, 0.3, 0.5, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_ClassicOscSineSweep)->Arg(1)->Arg(3);

void BM_SuperSaw(benchmark::State& state) {
    const qvn_dsp::BlepTable table = blepTable();
    auto saw = zeroed<qvn_dsp::SuperSaw>();
    saw.prepare(kRate);
    float left, right;
    for (auto _ : state) {
        saw.tick(table, 220.0, 0.5, 0.5, 0.8, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    samplesProcessed(state);
}
BENCHMARK(BM_SuperSaw);

// The same in chunks of 32 samples, as a voice runs it.
void BM_SuperSawChunk(benchmark::State& state) {
    const qvn_dsp::BlepTable table = blepTable();
    auto saw = zeroed<qvn_dsp::SuperSaw>();
    saw.prepare(kRate);
    double freq[32];
    for (double& f : freq) f = 220.0;
    float left[32], right[32];
    for (auto _ : state) {
        saw.process(table, freq, 32, 0.5, 0.5, 0.8, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32);
    state.SetLabel(qvn_dsp::simdPathName());
}
BENCHMARK(BM_SuperSawChunk);

// Arg: detune in percent (0 one voice, 40 the five-voice unison).
void BM_Wave(benchmark::State& state) {
    auto wave = zeroed<qvn_dsp::Wave>();
    wave.prepare(kRate);
    wave.reseed(12345u);
    const float detune = float(state.range(0)) / 100.0f;
    float left, right;
    wave.tick(220.0f, 1.0f, 0.5f, 0.2f, detune, 0.7f, left, right);  // builds the tables
    for (auto _ : state) {
        wave.tick(220.0f, 1.0f, 0.5f, 0.2f, detune, 0.7f, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    samplesProcessed(state);
}
BENCHMARK(BM_Wave)->Arg(0)->Arg(40);

// The same in chunks of 32 samples, as a voice runs it: with detune, the
// unison voices and each lookup's rows in lanes. The label names the kernels.
void BM_WaveChunk(benchmark::State& state) {
    auto wave = zeroed<qvn_dsp::Wave>();
    wave.prepare(kRate);
    wave.reseed(12345u);
    const float detune = float(state.range(0)) / 100.0f;
    float freq[32];
    for (float& f : freq) f = 220.0f;
    float left[32], right[32];
    wave.process(freq, 32, 1.0f, 0.5f, 0.2f, detune, 0.7f, left, right);  // builds the tables
    for (auto _ : state) {
        wave.process(freq, 32, 1.0f, 0.5f, 0.2f, detune, 0.7f, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32);
    state.SetLabel(qvn_dsp::simdPathName());
}
BENCHMARK(BM_WaveChunk)->Arg(0)->Arg(40);

// Ratio 2, index 4, feedback 0.7.
void BM_Fm(benchmark::State& state) {
    auto fm = zeroed<qvn_dsp::Fm>();
    fm.prepare(kRate);
    fm.reseed(12345u);
    for (auto _ : state) benchmark::DoNotOptimize(fm.tick(220.0f, 2.0f, 4.0f, 0.7f));
    samplesProcessed(state);
}
BENCHMARK(BM_Fm);

// The same in chunks of 32 samples, as a voice runs it: a held note
// (argument 0, the steady-controls path) or a glide with a new frequency
// every sample (argument 1).
void BM_FmChunk(benchmark::State& state) {
    auto fm = zeroed<qvn_dsp::Fm>();
    fm.prepare(kRate);
    fm.reseed(12345u);
    float freq[32];
    for (int i = 0; i < 32; ++i) freq[i] = state.range(0) == 0 ? 220.0f : 220.0f + 0.5f * float(i);
    float out[32];
    for (auto _ : state) {
        fm.process(freq, 32, 2.0f, 4.0f, 0.7f, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_FmChunk)->Arg(0)->Arg(1);

// Per sample: decay and read, the work every band-limited oscillator channel
// does; every 100th sample (a 480 Hz saw) also enters a step.
void BM_ResidualBank(benchmark::State& state) {
    const qvn_dsp::BlepTable table = blepTable();
    auto bank = zeroed<qvn_dsp::ResidualBank>();
    int i = 0;
    for (auto _ : state) {
        bank.decay(table);
        if (++i == 100) {
            bank.addStep(table, -2.0, 0.37);
            i = 0;
        }
        benchmark::DoNotOptimize(bank.read());
    }
    samplesProcessed(state);
}
BENCHMARK(BM_ResidualBank);

// BM_ResidualBank for a left and a right bank side by side: the fused decay
// and look, and a fresh look after a step, as the stereo oscillators run it.
void BM_StereoResidualBank(benchmark::State& state) {
    const qvn_dsp::BlepTable table = blepTable();
    const qvn_dsp::StereoDecays decays(table);
    auto bank = zeroed<qvn_dsp::StereoResidualBank>();
    int i = 0;
    for (auto _ : state) {
        qvn_dsp::BankLook look = bank.decay(decays);
        if (++i == 100) {
            bank.addStep(table, -2.0, -1.5, 0.37);
            look = bank.look();
            i = 0;
        }
        benchmark::DoNotOptimize(look);
    }
    samplesProcessed(state);
    state.SetLabel(qvn_dsp::simdPathName());
}
BENCHMARK(BM_StereoResidualBank);

// One step entered into a bank: eight complex exponentials.
void BM_ResidualBankStep(benchmark::State& state) {
    const qvn_dsp::BlepTable table = blepTable();
    auto bank = zeroed<qvn_dsp::ResidualBank>();
    double t = 0.0;
    for (auto _ : state) {
        bank.addStep(table, 1e-3, t);
        t = t >= 0.99 ? 0.0 : t + 0.01;
        benchmark::DoNotOptimize(bank.state[0].re);
    }
    samplesProcessed(state);
}
BENCHMARK(BM_ResidualBankStep);

}  // namespace

BENCHMARK_MAIN();
