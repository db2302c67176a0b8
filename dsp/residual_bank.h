#pragma once
// Band-limiting correction of an oscillator's waveform steps: one complex
// state per mode of the BlepTable. Per sample the owner calls decay() first,
// then addStep() for each discontinuity inside the sample, and outputs
// naive + read(). An all-zero bank holds no correction.
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/blep_table.h"
#include "dsp/complex_double.h"
#include "dsp/lanes.h"

namespace qvn {

struct ResidualBank {
    ComplexDouble state[kBlepModes];  // pending correction of mode k

    void clear();

    // True when every state is +0 (all bytes 0), as after clear() or once
    // every mode has decayed below the flush level.
    bool isSilent() const;

    // Advances every mode by one sample (state k *= z_k); a state whose parts
    // both lie strictly inside (-1e-20, 1e-20) becomes 0.
    void decay(const BlepTable& table);

    // Enters a step of height h that happened t samples (0 to 1) before the
    // current sample: state k += (h * c_k) * exp(p_k * t).
    void addStep(const BlepTable& table, double h, double t);

    // Sum of the real parts of the states, in mode order: the correction to
    // add to the naive waveform value.
    double read() const;

    // False when any real or imaginary part is infinite or NaN.
    bool isFinite() const;
};
static_assert(std::is_trivially_copyable_v<ResidualBank> &&
              std::is_standard_layout_v<ResidualBank>);

// Enters one step into a left and a right bank with per-channel heights;
// the same bits as two addStep() calls, with the exponentials computed once.
void addStereoStep(ResidualBank& left, ResidualBank& right, const BlepTable& table, double hLeft,
                   double hRight, double t);

// What the owner of a stereo bank needs after a sample: both reads and
// whether every part is finite and every state +0.
struct BankLook {
    double readL;  // left read(): real parts summed in mode order
    double readR;  // right read()
    bool finite;   // no part of either channel is infinite or NaN
    bool silent;   // every part of both channels is +0 (all bytes 0)
};

// A table's decay factors z_k in both lanes, made once per block.
struct StereoDecays {
    Double2 re[kBlepModes];
    Double2 im[kBlepModes];
    explicit StereoDecays(const BlepTable& table);
};

// A left and a right ResidualBank side by side, mode k's left and right parts
// next to each other (two modes of one channel pair fill a four-lane
// vector). Each lane does exactly the IEEE operations of the single bank, so
// the left lanes hold the bits of a ResidualBank given the left heights and
// the right lanes those of one given the right heights.
struct StereoResidualBank {
    double re[kBlepModes][2];  // real part of mode k: left, right
    double im[kBlepModes][2];  // imaginary part of mode k: left, right

    void clear();
    bool isSilent() const;
    // Reads, finite and silence check of the banks as they are.
    BankLook look() const;
    // ResidualBank::decay() of both channels (without its silence shortcut,
    // which changes no bit) fused with look() of the result: one pass.
    BankLook decay(const StereoDecays& z);
    // addStereoStep() into the two channels.
    void addStep(const BlepTable& table, double hLeft, double hRight, double t);
    // One channel (0 left, 1 right) as a single bank, and back.
    ResidualBank channel(int c) const;
    void setChannel(int c, const ResidualBank& bank);
};
static_assert(std::is_trivially_copyable_v<StereoResidualBank> &&
              std::is_standard_layout_v<StereoResidualBank>);

namespace residual_lanes {

typedef long long Bits2 __attribute__((vector_size(16)));  // Double2 as bits and masks

inline Bits2 bitsOf(Double2 v) { return (Bits2)v; }
inline Double2 doubleOf(Bits2 v) { return (Double2)v; }
inline Bits2 splatBits(long long v) { return Bits2{v, v}; }
inline Double2 splatDouble(double v) { return Double2{v, v}; }

// fabs of each lane: the sign bit cleared.
inline Double2 magnitude(Double2 v) {
    return doubleOf(bitsOf(v) & splatBits(0x7fffffffffffffffLL));
}

// Masks and masking by the SSE2 instructions where there are some: written
// with vector operators, the compiler turns `a & ~(x < y)` into a select
// and, without a blend instruction, does it lane by lane in integer
// registers. Elsewhere the operators, which give the same bits.
#if defined(__SSE2__)
inline Bits2 lessMask(Double2 a, Double2 b) { return (Bits2)_mm_cmplt_pd(a, b); }
inline Bits2 lessEqualMask(Double2 a, Double2 b) { return (Bits2)_mm_cmple_pd(a, b); }
inline Bits2 andNot(Bits2 m, Bits2 v) { return (Bits2)_mm_andnot_si128((__m128i)m, (__m128i)v); }
#else
inline Bits2 lessMask(Double2 a, Double2 b) { return (Bits2)(a < b); }
inline Bits2 lessEqualMask(Double2 a, Double2 b) { return (Bits2)(a <= b); }
inline Bits2 andNot(Bits2 m, Bits2 v) { return v & ~m; }
#endif

}  // namespace residual_lanes

inline BankLook StereoResidualBank::decay(const StereoDecays& z) {
    using namespace residual_lanes;
    const Double2 tiny = splatDouble(1e-20);
    const Double2 largest = splatDouble(1.7976931348623157e308);
    Double2 read = splatDouble(0.0);
    Bits2 finite = splatBits(-1);
    Bits2 any = splatBits(0);
    for (int k = 0; k < kBlepModes; ++k) {
        const Double2 sr = loadLanes<Double2>(re[k]);
        const Double2 si = loadLanes<Double2>(im[k]);
        // complexMul(state, z_k), lane by lane.
        const Double2 pr = sr * z.re[k] - si * z.im[k];
        const Double2 pi = sr * z.im[k] + si * z.re[k];
        // The flush: both parts strictly inside (-1e-20, 1e-20), NaN not.
        const Double2 ar = magnitude(pr);
        const Double2 ai = magnitude(pi);
        const Bits2 flush = lessMask(ar, tiny) & lessMask(ai, tiny);
        const Bits2 nr = andNot(flush, bitsOf(pr));
        const Bits2 ni = andNot(flush, bitsOf(pi));
        std::memcpy(re[k], &nr, sizeof nr);
        std::memcpy(im[k], &ni, sizeof ni);
        read += doubleOf(nr);
        // A flushed part is 0 and finite; any other is the product itself.
        finite &= lessEqualMask(ar, largest) & lessEqualMask(ai, largest);
        any |= nr | ni;
    }
    return {read[0], read[1], (finite[0] & finite[1]) != 0, (any[0] | any[1]) == 0};
}

}  // namespace qvn
