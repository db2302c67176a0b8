#pragma once
// Mono resonant filter whose nonlinear core runs at four times the engine
// rate: a four-stage transistor ladder with several outputs, or a four-stage
// diode ladder.
//
// Method. The transistor ladder follows the digital Moog model of
// V. Valimaki and A. Huovilainen, "Oscillator and filter algorithms for
// virtual analog synthesis", Computer Music Journal 30(2), 2006: four one-pole
// stages y += f ((x / 1.3 + 0.3 x[-1] / 1.3) - y), each with a zero that
// offsets the unit delay, a rational tanh-like saturation (exactly +-1 beyond
// +-3) at the input, and the last stage fed back one sample late. The diode
// ladder couples four trapezoidal stages, each driven by half of its
// neighbours, with a biased saturation in the feedback path.
//
// Parameter mapping, as the code does it (fs the engine rate, all at 4 fs):
//   cutoff: NaN -> 1000 Hz, then clamped to [5 Hz, 0.425 fs];
//           wc = 2 pi fc / (4 fs) in double, rounded to float;
//   f      = 0.9892 wc - 0.4324 wc^2 + 0.1381 wc^3 - 0.0202 wc^4 (float);
//   comp   = 1.006 + 0.0536 wc - 0.095 wc^2 - 0.05 wc^4 (float);
//   diode  g = t / (1 + t), t = tan(pi fc / (4 fs)), clamped to [0.0001, 0.72];
//   resonance r: NaN and below 0 -> 0, above 1 -> 1; feedback k = 4.4 r;
//           the transistor loop subtracts k comp (y4 - x / 2), the diode loop
//           scales its feedback by 16 k / 4.4;
//   drive d: NaN leaves the input alone; otherwise an input gain of 0 below 0,
//           d up to 1, 1 + (d - 1) / 2 up to 4, then 2.5;
//   mode: rounded half up and clamped to 0..5 (LadderMode), NaN -> 0.
// The coefficients are recomputed only when the cutoff changes.
//
// Fitted coefficients (linear small-signal analysis at the 4x rate,
// measured over 5 Hz .. 0.425 fs at 44.1, 48 and 96 kHz): the polynomial in f
// puts the frequency where the loop's phase, unit delay included, reaches
// -180 degrees within 19 cents of the cutoff; comp keeps the loop gain
// there, 4 comp |H_stage|^4, within 0.986 .. 1.006 of 1, so the transistor
// ladder starts to ring at k = 4 at every cutoff (k = 4.4 sustains it).
//
// Stability: the saturator bounds the signal entering the stages to [-1, 1],
// so each stable one-pole stage (0 < f < 1) stays bounded; the diode states
// are clamped to [-8, 8]. States below 1e-20 in magnitude are flushed to 0. A
// non-finite fourth stage (non-finite input) clears the whole filter, which
// then yields 0 for that sample and restarts from silence.
//
// The input climbs 1x -> 2x through a steep halfband interpolator and
// 2x -> 4x through a wide one, and comes back through the matching
// decimators; the chain alone delays a signal by 35.5 engine-rate samples.
// The core is single precision; the resamplers accumulate in double.
#include <type_traits>

#include "dsp/halfband.h"
#include "dsp/halfband_decimator.h"
#include "dsp/halfband_interpolator.h"

namespace qvn_dsp {

// Modes after rounding: the outputs of the transistor ladder (y1 .. y4 its
// stages, s the saturated input) and the diode ladder.
enum LadderMode : int {
    kLadderLowPass4 = 0,      // four-pole low-pass y4
    kLadderLowPass2 = 1,      // two-pole low-pass y2
    kLadderBandPass = 2,      // 4 (y4 + y2) - 8 y3
    kLadderHighPass4 = 3,     // ((y4 + s) - 4 (y3 + y1)) + 6 y2
    kLadderDiode = 4,         // diode ladder, 1.6 x last stage
    kLadderLowPass4Comp = 5,  // (0.35 k + 1) y4, level held up under resonance
    kLadderModeCount = 6
};

// Engine-rate samples per pass through the stages of Ladder::process: the
// wide resamplers then see 2 x and 4 x as many, within their block limit.
constexpr int kLadderPass = 32;
static_assert(2 * kLadderPass <= HalfbandInterpolator<HalfbandWide>::kMaxBlock);

// One pass's controls, as given and as the core takes them.
struct LadderSetup {
    float cutoffHz;   // as given (the restart after a non-finite state uses them)
    float resonance;  //
    float drive;      //
    float mode;       //
    float gain;       // input gain, when scaled
    bool scaled;      // the drive scales the input
    float k;          // resonance feedback 0 .. 4.4
    int coreMode;     // rounded mode, a LadderMode

    float scaledInput(float x) const { return scaled ? x * gain : x; }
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

    // The steps of one pass (n from 1 to kLadderPass), for the scheduler
    // that runs several filters side by side (processLadders). setUp: the
    // coefficients for the cutoff (when it changed) and the other controls as
    // the core takes them.
    LadderSetup setUp(float cutoffHz, float resonance, float drive, float mode);
    // One pass through the interpolators, the core and the decimators.
    void runPass(float* samples, int n, const LadderSetup& s);
    // The core alone over `up`, the 4n four-times-rate samples this filter's
    // interpolators made of `samples`, then the decimators back into
    // `samples`; a non-finite fourth stage clears the filter at that sample,
    // which yields 0, and the rest of the pass starts again from silence.
    void finishPass(const float* up, float* samples, int n, const LadderSetup& s);
};
static_assert(std::is_trivially_copyable_v<Ladder> && std::is_standard_layout_v<Ladder>);

}  // namespace qvn_dsp
