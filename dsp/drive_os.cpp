#include "dsp/drive_os.h"

#include <cmath>
#include <cstring>

#include "dsp/lanes.h"
#include "dsp/math.h"
#include "dsp/numeric.h"
#include "dsp/simd_dispatch.h"

namespace qvn_dsp {

namespace {

constexpr double kLn2 = 0.6931471805599453;
// Segments no longer than this take f at their midpoint: the difference
// quotient would lose its digits to cancellation.
constexpr double kMidpointSpan = 0.000001;

// TUBE and TAPE: g (tanh(k v + b) - t), a biased tanh shifted through 0 with
// slope 1, with k = 1 / (1 - t) and g = 1 / (1 + t) given to full precision.
struct BiasedTanh {
    double bias;       // b
    double t;          // tanh(b)
    double oneMinusT;  // 1 - t
    double k;          // 1 / (1 - t)
    double g;          // 1 / (1 + t)
};

constexpr BiasedTanh kTube = {0.3, 0.2913126124515909, 0.7086873875484091, 1.4110594001952546,
                              0.7744058180470133};
constexpr BiasedTanh kTape = {0.14, 0.13909244787946032, 0.8609075521205397, 1.1615649061700708,
                              0.8778918707270902};

// Modes outside 0..4 play TAPE, so curve, antiderivative and step agree.
bool isTape(int mode) { return mode < kDriveTanh || mode > kDriveTube; }

// ln cosh y without overflow, lane by lane.
template <class V>
QVN_INLINE V logCosh(V y) {
    const V a = math::detail::absOf(y);
    return (a + math::log1pLanes(math::expLanes(-2.0 * a))) - kLn2;
}

// F of the curve, lane by lane: each branch of the scalar form is a select
// of both sides, which gives the scalar bits in every lane.
template <class V>
QVN_INLINE V antiderivativeLanes(V v, int mode) {
    using math::detail::absOf;
    using math::detail::pick;
    switch (mode) {
        case kDriveTanh:
            return logCosh(v);
        case kDriveSoft:
            // The constant joins the two pieces at |v| = 0.5.
            return pick(absOf(v) <= 0.5, (v * v) / 2.0,
                        (absOf(v) - 0.25 * math::logLanes(absOf(v))) - 0.5482867951399863);
        case kDriveHard:
            return pick(absOf(v) <= 1.0, (v * v) / 2.0, absOf(v) - 0.5);
        case kDriveFold:
            return -math::cosLanes(v);
        default: {
            const BiasedTanh& c = isTape(mode) ? kTape : kTube;
            return c.g * (c.oneMinusT * logCosh(c.k * v + c.bias) - c.t * v);
        }
    }
}

// F under one mode, as a function object for mapLanes.
struct Antiderivative {
    int mode;
    template <class V>
    QVN_INLINE V operator()(V v) const {
        return antiderivativeLanes(v, mode);
    }
};

#if QVN_AVX2_KERNELS
QVN_TARGET_AVX2 void antiderivativesAvx2(const double* x, int n, int mode, double* out) {
    mapLanes<Double4>(x, n, out, Antiderivative{mode});
}
#endif

void antiderivatives(const double* x, int n, int mode, double* out) {
#if QVN_AVX2_KERNELS
    if (useAvx2()) {
        antiderivativesAvx2(x, n, mode, out);
        return;
    }
#endif
    mapLanes<Double2>(x, n, out, Antiderivative{mode});
}

}  // namespace

void DriveOS::prepare(double rate) {
    sampleRate = rate;
    dcCoef = 1.0 - (10.0 * kPi) / (2.0 * rate);
    tapeCoef = 1.0 - math::exp((-7000.0 * kPi) / (2.0 * rate));  // 3500 Hz at 2R
    clear();
}

void DriveOS::clear() {
    upSteep.clear();
    downSteep.clear();
    lastX = 0.0;
    lastF = 0.0;
    lastMode = kDriveTanh;
    lastIn = 0.0;
    lastDrive = 1.0;
    haveLastDrive = false;
    tapeLow = 0.0;
    tapeX1 = 0.0;
    tapeY1 = 0.0;
    dcX1 = 0.0;
    dcY1 = 0.0;
}

double DriveOS::curve(double v, int mode) {
    switch (mode) {
        case kDriveTanh:
            return math::tanh(v);
        case kDriveSoft:
            // Linear to 0.5, then approaching 1 as 1 - 0.25 / |v|.
            return std::fabs(v) <= 0.5 ? v : (std::fabs(v) - 0.25) / v;
        case kDriveHard:
            return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v);
        case kDriveFold:
            return math::sin(v);
        default: {
            const BiasedTanh& c = isTape(mode) ? kTape : kTube;
            return c.g * (math::tanh(c.k * v + c.bias) - c.t);
        }
    }
}

double DriveOS::antiderivative(double v, int mode) { return antiderivativeLanes(v, mode); }

namespace {

// The curve argument of twice-rate input `in` (through the TAPE emphasis
// when `tape`).
QVN_INLINE double curveArgument(DriveOS& o, double in, double drive, bool tape) {
    if (!tape) return in * drive;
    o.tapeLow = flush(o.tapeLow + (in - o.tapeLow) * o.tapeCoef);
    return (in + 0.85 * (in - o.tapeLow)) * drive;
}

// The rest of a twice-rate step from its argument x1 and F(x1) = f1: the
// output in `out`, or false (output 0, state cleared) on a non-finite result.
QVN_INLINE bool shapeStep(DriveOS& o, double in, double x1, double f1, int mode, double mix,
                          double& out) {
    const bool tape = isTape(mode);
    if (mode != o.lastMode) {
        // Re-base the previous argument on the new curve so the first
        // difference quotient after a switch stays a mean of one curve.
        o.lastF = DriveOS::antiderivative(o.lastX, mode);
        o.lastMode = mode;
    }
    double y;
    if (std::fabs(x1 - o.lastX) > kMidpointSpan) {
        y = (f1 - o.lastF) / (x1 - o.lastX);
    } else {
        y = DriveOS::curve((o.lastX + x1) / 2.0, mode);
    }
    if (tape) {
        // Exact inverse of the emphasis filter above.
        const double r = 1.0 - o.tapeCoef;
        const double m = ((y - r * o.tapeX1) + (1.85 * r) * o.tapeY1) / (0.85 * r + 1.0);
        o.tapeX1 = flush(y);
        o.tapeY1 = flush(m);
        y = m;
    }
    if (tape || mode == kDriveTube) {
        const double dc = (y - o.dcX1) + o.dcCoef * o.dcY1;
        o.dcX1 = flush(y);
        o.dcY1 = flush(dc);
        y = dc;
    }
    o.lastX = x1;
    o.lastF = f1;
    if (!std::isfinite(y) || !std::isfinite(x1)) {
        o.lastIn = 0.0;
        o.lastF = 0.0;
        o.lastX = 0.0;
        o.dcY1 = 0.0;
        o.dcX1 = 0.0;
        o.tapeY1 = 0.0;
        o.tapeX1 = 0.0;
        o.tapeLow = 0.0;
        out = 0.0;
        return false;
    }
    // The shaped value lags half a sample behind x; so does the dry path.
    const double dry = (o.lastIn + in) / 2.0;
    o.lastIn = in;
    out = (y - dry) * mix + dry;
    return true;
}

constexpr int kMaxBlock = HalfbandInterpolator<HalfbandSteep>::kMaxBlock;

// One channel's block at twice the rate: the resampled input, the drive of
// each sample and the curve arguments.
struct ChannelBlock {
    float pairs[2 * kMaxBlock];
    double drives[2 * kMaxBlock];
};

// The input of a block up to twice the rate, with each twice-rate sample's
// drive and curve argument (args[0..2 count)).
void beginBlock(DriveOS& o, float* block, int count, double d, bool tape, ChannelBlock& w,
                double* args) {
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(block[i])) block[i] = 0.0f;
    }
    o.upSteep.process(block, count, w.pairs);
    for (int i = 0; i < count; ++i) {
        // The drive ramps linearly at twice the rate: A takes the mean of
        // the previous call's drive and this one.
        w.drives[2 * i] = o.haveLastDrive ? (o.lastDrive + d) / 2.0 : d;
        w.drives[2 * i + 1] = d;
        o.haveLastDrive = true;
        o.lastDrive = d;
    }
    // The TAPE emphasis is a recursion, so the arguments come one by one.
    for (int k = 0; k < 2 * count; ++k) args[k] = curveArgument(o, w.pairs[k], w.drives[k], tape);
}

// The quotients, filters and mix of a block from its arguments and their
// integrals, then back down to the engine rate. A non-finite result clears
// the state, which changes the later arguments: the rest of the block then
// runs step by step from the cleared state.
void endBlock(DriveOS& o, ChannelBlock& w, const double* args, const double* integrals, int count,
              int mode, double mix, float* block) {
    for (int k = 0; k < 2 * count; ++k) {
        double out;
        if (shapeStep(o, w.pairs[k], args[k], integrals[k], mode, mix, out)) {
            w.pairs[k] = float(out);
            continue;
        }
        w.pairs[k] = 0.0f;
        for (int j = k + 1; j < 2 * count; ++j)
            w.pairs[j] = float(o.step(w.pairs[j], w.drives[j], mode, mix));
        break;
    }
    o.downSteep.process(w.pairs, count, block);
}

// process() of `channels` (1 or 2) units on their own samples, block by
// block: every channel's arguments, then F of them all in one run of lanes
// (F depends on the argument alone), then every channel's steps.
void processChannels(DriveOS* const* units, float* const* samples, int channels, int n, float drive,
                     float mode, float mix) {
    const int m = modeIndex(mode, kDriveModeCount);
    const double d = std::isfinite(drive) ? double(drive) : 0.0;
    double w = std::isfinite(mix) ? double(mix) : 0.0;
    if (w < 0.0) w = 0.0;
    if (w > 1.0) w = 1.0;
    const bool tape = isTape(m);
    for (int first = 0; first < n; first += kMaxBlock) {
        const int count = n - first < kMaxBlock ? n - first : kMaxBlock;
        ChannelBlock work[2];
        double args[4 * kMaxBlock], integrals[4 * kMaxBlock];
        for (int c = 0; c < channels; ++c) {
            beginBlock(*units[c], samples[c] + first, count, d, tape, work[c],
                       args + 2 * count * c);
        }
        antiderivatives(args, 2 * count * channels, m, integrals);
        for (int c = 0; c < channels; ++c) {
            endBlock(*units[c], work[c], args + 2 * count * c, integrals + 2 * count * c, count, m,
                     w, samples[c] + first);
        }
    }
}

}  // namespace

double DriveOS::step(float x, double drive, int mode, double mix) {
    const double in = x;
    const double x1 = curveArgument(*this, in, drive, isTape(mode));
    double out;
    shapeStep(*this, in, x1, antiderivative(x1, mode), mode, mix, out);
    return out;
}

float DriveOS::tick(float in, float drive, float mode, float mix) {
    float x = in;
    process(&x, 1, drive, mode, mix);
    return x;
}

void DriveOS::process(float* samples, int n, float drive, float mode, float mix) {
    DriveOS* units[1] = {this};
    float* channels[1] = {samples};
    processChannels(units, channels, 1, n, drive, mode, mix);
}

void DriveOS::processPair(DriveOS& left, DriveOS& right, float* l, float* r, int n, float drive,
                          float mode, float mix) {
    DriveOS* units[2] = {&left, &right};
    float* channels[2] = {l, r};
    processChannels(units, channels, 2, n, drive, mode, mix);
}

}  // namespace qvn_dsp
