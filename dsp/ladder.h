#pragma once
// Mono resonant filter whose nonlinear core runs at four times the engine
// rate: a four-stage transistor ladder with several outputs, or a four-stage
// diode ladder.
//
// The input climbs 1x -> 2x through a steep halfband interpolator and
// 2x -> 4x through a wide one, and comes back through the matching
// decimators; the chain alone delays a signal by 35.5 engine-rate samples.
// The core is single precision; the resamplers accumulate in double.
#include <type_traits>

#include "dsp/halfband.h"
#include "dsp/halfband_decimator.h"
#include "dsp/halfband_interpolator.h"

namespace qvn {

// Modes after rounding in tick(), as step4x() takes them.
enum LadderMode : int {
    kLadderLowPass4 = 0,     // four-pole low-pass y4
    kLadderLowPass2 = 1,     // two-pole low-pass y2
    kLadderBandPass = 2,     // 4 (y4 + y2) - 8 y3
    kLadderHighPass4 = 3,    // ((y4 + s) - 4 (y3 + y1)) + 6 y2
    kLadderDiode = 4,        // diode ladder, 1.6 x last stage
    kLadderLowPass4Comp = 5  // (0.35 k + 1) y4, level held up under resonance
};

struct Ladder {
    double sampleRate;                            // engine rate in Hz
    float stageIn[4];                             // previous input of each transistor stage
    float stageOut[4];                            // output and state of each stage; [3] is fed back
    float diodeState[4];                          // states of the four diode stages
    float stageCoef;                              // one-pole coefficient f of the transistor stages
    float resComp;                                // resonance compensation of the transistor ladder
    float diodeCoef;                              // one-pole coefficient of the diode stages
    float cachedCutoff;                           // cutoff the coefficients hold; -1 = none
    HalfbandInterpolator<HalfbandSteep> upSteep;  // engine rate to twice the rate
    HalfbandInterpolator<HalfbandWide> upWide;    // twice to four times the rate
    HalfbandDecimator<HalfbandWide> downWide;     // four times to twice the rate
    HalfbandDecimator<HalfbandSteep> downSteep;   // twice the rate to the engine rate

    // Everything 0 except the rate; the coefficients are computed on the first tick.
    void prepare(double rate);
    // States and resamplers to 0; keeps the rate and coefficients but makes
    // the next tick recompute them.
    void clear();

    // One engine-rate sample. cutoffHz is used within [5, 0.425 x rate] (NaN
    // as 1000), resonance within [0, 1], drive as an input gain, mode rounded
    // to 0..5. A non-finite fourth stage clears the filter and yields 0.
    float tick(float in, float cutoffHz, float resonance, float drive, float mode);
    // n engine-rate samples filtered in place with constant arguments: the
    // values and the state of n calls of tick(). Each stage runs over the
    // whole block, so the resamplers work on runs of samples and the core
    // keeps its state in registers.
    void process(float* samples, int n, float cutoffHz, float resonance, float drive, float mode);
    // One twice-rate sample through the four-times core.
    float at2x(float x, float k, int mode);
    // One four-times-rate step of the core the mode selects.
    float step4x(float x, float k, int mode);
    // One step of the diode ladder.
    float stepDiode4x(float x, float k);
};
static_assert(std::is_trivially_copyable_v<Ladder> && std::is_standard_layout_v<Ladder>);

// One channel for processLadders(): a filter, a block of samples (n from 0 to
// 32) filtered in place, and the arguments of Ladder::process.
struct LadderBlock {
    Ladder* ladder;   // the channel's filter; each filter at most once per call
    float* samples;   // the block
    int n;            // its length
    float cutoffHz;   // arguments as for Ladder::process
    float resonance;  //
    float drive;      //
    float mode;       //
};

// Filters every block as Ladder::process would, one after another. Blocks
// of equal length and mode run their cores side by side in float lanes (four
// per vector, two vectors at once), so the cores' long chains of dependent
// steps overlap: several voices' ladders cost little more than one.
void processLadders(LadderBlock* blocks, int count);

}  // namespace qvn
