#include "dsp/ladder_lanes.h"

#include "dsp/ladder.h"
#include "dsp/ladder_core.h"
#include "dsp/lanes.h"

namespace qvn_dsp {

namespace {

using namespace ladder_core;

// V vectors of four cores side by side, their samples interleaved step by
// step as in[s x V + v]; the two chains of V = 2 overlap in the pipeline.
// True when every core stayed finite at every engine-rate sample; otherwise
// the lanes are to be run again one by one.
template <int Mode, int V>
bool runLanes(Core<Float4>* cores, const Float4* in, Float4* out, int n) {
    Core<Float4> c0 = cores[0];
    Core<Float4> c1 = cores[V - 1];
    Int4 ok = Int4{} - 1;
    for (int t = 0; t < n; ++t) {
        for (int s = 4 * t; s < 4 * t + 4; ++s) {
            out[s * V] = step<Mode>(c0, in[s * V]);
            if constexpr (V == 2) out[s * V + 1] = step<Mode>(c1, in[s * V + 1]);
        }
        ok &= finite(c0.stageOut[3]) & finite(c0.diode[3]);
        if constexpr (V == 2) ok &= finite(c1.stageOut[3]) & finite(c1.diode[3]);
    }
    cores[0] = c0;
    if constexpr (V == 2) cores[1] = c1;
    return (ok[0] & ok[1] & ok[2] & ok[3]) != 0;
}

// One block's controls as the core takes them, and whether its core has run.
struct Staged {
    LadderSetup setup;  // from Ladder::setUp
    bool grouped;       // its core has run
};

// Runs up to eight blocks of equal length and mode side by side, filter v
// of the group in float lane v of the voice-interleaved layout the cores
// take (four lanes per vector, two vectors at once): the resamplers work in
// that layout too, so samples cross between layouts only at the engine rate.
// A group whose core meets a non-finite state runs its cores again one at a
// time, which finds where each one stopped.
void runGroup(const LadderBlock* blocks, Staged* work, const int* members, int size) {
    if (size == 1) {
        const LadderBlock& b = blocks[members[0]];
        b.ladder->runPass(b.samples, b.n, work[members[0]].setup);
        return;
    }

    const int n = blocks[members[0]].n;
    const int mode = work[members[0]].setup.coreMode;
    const int vectors = size > 4 ? 2 : 1;
    const int width = 4 * vectors;

    // Unused lanes hold silence with zero history and coefficients, which stays silent.
    HalfbandInterpolator<HalfbandSteep>* upSteep[8] = {};
    HalfbandInterpolator<HalfbandWide>* upWide[8] = {};
    HalfbandDecimator<HalfbandWide>* downWide[8] = {};
    HalfbandDecimator<HalfbandSteep>* downSteep[8] = {};
    float x1[kLadderPass * 8] = {};
    for (int i = 0; i < size; ++i) {
        const LadderBlock& b = blocks[members[i]];
        upSteep[i] = &b.ladder->upSteep;
        upWide[i] = &b.ladder->upWide;
        downWide[i] = &b.ladder->downWide;
        downSteep[i] = &b.ladder->downSteep;
        for (int t = 0; t < n; ++t)
            x1[t * width + i] = work[members[i]].setup.scaledInput(b.samples[t]);
    }
    float x2[2 * kLadderPass * 8];
    Float4 in[4 * kLadderPass * 2];
    Float4 out[4 * kLadderPass * 2];
    HalfbandInterpolator<HalfbandSteep>::processLanes(upSteep, width, x1, n, x2);
    HalfbandInterpolator<HalfbandWide>::processLanes(upWide, width, x2, 2 * n, (float*)in);

    Core<Float4> cores[2] = {};
    for (int i = 0; i < size; ++i) {
        const Core<float> c = loadCore(*blocks[members[i]].ladder, work[members[i]].setup.k);
        Core<Float4>& lanes = cores[i / 4];
        const int lane = i % 4;
        for (int j = 0; j < 4; ++j) {
            lanes.stageIn[j][lane] = c.stageIn[j];
            lanes.stageOut[j][lane] = c.stageOut[j];
            lanes.diode[j][lane] = c.diode[j];
        }
        lanes.f[lane] = c.f;
        lanes.comp[lane] = c.comp;
        lanes.g[lane] = c.g;
        lanes.k[lane] = c.k;
    }
    const bool finiteAll = byMode(mode, [&](auto m) {
        return vectors == 2 ? runLanes<decltype(m)::value, 2>(cores, in, out, n)
                            : runLanes<decltype(m)::value, 1>(cores, in, out, n);
    });
    if (!finiteAll) {
        float up[4 * kLadderPass];
        for (int i = 0; i < size; ++i) {
            const LadderBlock& b = blocks[members[i]];
            for (int s = 0; s < 4 * n; ++s) up[s] = in[s * vectors + i / 4][i % 4];
            b.ladder->finishPass(up, b.samples, n, work[members[i]].setup);
        }
        return;
    }
    for (int i = 0; i < size; ++i) {
        Core<float> c;
        const Core<Float4>& lanes = cores[i / 4];
        const int lane = i % 4;
        for (int j = 0; j < 4; ++j) {
            c.stageIn[j] = lanes.stageIn[j][lane];
            c.stageOut[j] = lanes.stageOut[j][lane];
            c.diode[j] = lanes.diode[j][lane];
        }
        storeCore(*blocks[members[i]].ladder, c);
    }
    HalfbandDecimator<HalfbandWide>::processLanes(downWide, width, (const float*)out, 2 * n, x2);
    float y[kLadderPass * 8];
    HalfbandDecimator<HalfbandSteep>::processLanes(downSteep, width, x2, n, y);
    for (int i = 0; i < size; ++i) {
        float* samples = blocks[members[i]].samples;
        for (int t = 0; t < n; ++t) samples[t] = y[t * width + i];
    }
}

}  // namespace

void processLadders(LadderBlock* blocks, int count) {
    constexpr int kBatch = 16;
    for (int first = 0; first < count; first += kBatch) {
        LadderBlock* batch = blocks + first;
        const int size = count - first < kBatch ? count - first : kBatch;
        Staged work[kBatch];
        for (int i = 0; i < size; ++i) {
            if (batch[i].n <= 0) continue;
            const LadderBlock& b = batch[i];
            work[i].setup = b.ladder->setUp(b.cutoffHz, b.resonance, b.drive, b.mode);
            work[i].grouped = false;
        }
        // Blocks of one length and mode, up to eight, share a run of the core.
        for (int i = 0; i < size; ++i) {
            if (batch[i].n <= 0 || work[i].grouped) continue;
            int members[8] = {};
            int group = 0;
            for (int j = i; j < size && group < 8; ++j) {
                if (batch[j].n > 0 && batch[j].n == batch[i].n && !work[j].grouped &&
                    work[j].setup.coreMode == work[i].setup.coreMode) {
                    work[j].grouped = true;
                    members[group++] = j;
                }
            }
            runGroup(batch, work, members, group);
        }
    }
}

}  // namespace qvn_dsp
