#pragma once
// Mono waveshaper with six curves and a dry/wet mix, run at twice the engine
// rate between steep halfband resamplers.
//
// Method: first-order antiderivative anti-aliasing. Each twice-rate step
// outputs the mean of the curve f over the segment from the previous argument
// to the current one, (F(x1) - F(x0)) / (x1 - x0), falling back to f at the
// midpoint when the segment is no longer than 1e-6. The result is delayed by half
// a twice-rate sample, so the dry path is delayed to match. TAPE wraps the
// curve in a one-pole pre-emphasis and its exact inverse; TUBE and TAPE, being
// asymmetric, are followed by a 5 Hz DC blocker.
//
#include <cstdint>
#include <type_traits>

#include "dsp/halfband_decimator.h"
#include "dsp/halfband_interpolator.h"

namespace qvn_dsp {

// Curves after rounding; the static curve functions take any int and play
// TAPE for values outside kDriveTanh..kDriveTube.
enum DriveMode : int {
    kDriveTanh = 0,  // tanh
    kDriveSoft = 1,  // linear to 0.5, then 1 - 0.25 / |v|
    kDriveHard = 2,  // clipped to -1..1
    kDriveFold = 3,  // sin, folding back beyond pi / 2
    kDriveTube = 4,  // biased tanh, DC-blocked
    kDriveTape = 5,  // biased tanh inside pre-emphasis and de-emphasis, DC-blocked
    kDriveModeCount = 6
};
static_assert(kDriveTape + 1 == kDriveModeCount);

struct DriveOS {
    double sampleRate;                            // engine rate R in Hz
    double dcCoef;                                // DC-blocker pole at 2R (5 Hz corner)
    double tapeCoef;                              // TAPE emphasis one-pole coefficient at 2R
    HalfbandInterpolator<HalfbandSteep> upSteep;  // engine rate to twice the rate
    HalfbandDecimator<HalfbandSteep> downSteep;   // back to the engine rate
    double lastX;                                 // previous curve argument x0
    double lastF;                                 // F(x0) under lastMode
    int32_t lastMode;                             // curve that lastF belongs to
    double lastIn;                                // previous twice-rate input (dry path)
    double lastDrive;                             // drive of the previous call
    bool haveLastDrive;                           // lastDrive holds a real previous value
    double tapeLow;                               // TAPE emphasis one-pole state
    double tapeX1;                                // TAPE de-emphasis previous input
    double tapeY1;                                // TAPE de-emphasis previous output
    double dcX1;                                  // DC-blocker previous input
    double dcY1;                                  // DC-blocker previous output

    // Coefficients for rate R, then clear().
    void prepare(double rate);
    // Previous drive 1, every state and both resamplers 0; keeps the rate
    // and coefficients.
    void clear();
    // One engine-rate sample. drive multiplies the curve argument, mode is
    // rounded to a DriveMode, mix 0..1 blends dry into shaped. Non-finite drive, mix
    // and input are taken as 0.
    float tick(float in, float drive, float mode, float mix);
    // n engine-rate samples processed in place with the arguments held: the
    // values and state of n calls of tick(), the resamplers run per block.
    void process(float* samples, int n, float drive, float mode, float mix);
    // One twice-rate sample through the curve (the TAPE emphasis, the mean
    // of the curve over the step, the filters and the mix).
    double step(float x, double drive, int mode, double mix);
    // process() of `left` on l and of `right` on r, both channels' curve
    // integrals in one run of lanes: the values and states of the two calls.
    static void processPair(DriveOS& left, DriveOS& right, float* l, float* r, int n, float drive,
                            float mode, float mix);
    // F of the curve; any mode outside 0..4 gives TAPE.
    static double antiderivative(double x, int mode);
    // f of the curve; any mode outside 0..4 gives TAPE.
    static double curve(double x, int mode);
};

static_assert(std::is_trivially_copyable_v<DriveOS> && std::is_standard_layout_v<DriveOS>);

}  // namespace qvn_dsp
