#pragma once
// Band-limiting correction of an oscillator's waveform steps: one complex
// state per mode of the BlepTable. Per sample the owner calls decay() first,
// then addStep() for each discontinuity inside the sample, and outputs
// naive + read(). An all-zero bank holds no correction.
//
// Method: the correction of every step taken so far, kept as one complex
// state per mode (see dsp/blep_table.h). decay() multiplies state k by z_k;
// addStep(h, t) for a step t samples before the sample's end (0 <= t <= 1,
// from dsp/phase_step.h) adds h c_k z_k^t to state k, so the step enters at
// its exact sub-sample position (z_k^t computed as exp(p_k t)); read()
// sums the real parts in mode order.
// Steps overlap by plain addition: the filter is linear.
//
// Stability: |z_k| < 1, so without new steps every state decays
// geometrically; a state below 1e-20 in both parts is flushed to 0 (keeping
// the slow denormal range out and letting an idle bank become silent, which
// the oscillators use to skip its work). A non-finite read tells the owner
// to clear the bank; the stereo form and its lane kernels do exactly the
// IEEE operations of the single bank in the same order.
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/blep_table.h"
#include "dsp/complex_double.h"
#include "dsp/lanes.h"
#include "dsp/simd_dispatch.h"

namespace qvn_dsp {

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
    Double2 re[kBlepModes];  // real part of z_k, twice
    Double2 im[kBlepModes];  // imaginary part of z_k, twice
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
    // which changes no bit) fused with look() of the result: one pass. On
    // the kernel path useAvx2() picks (see decayStereo below).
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

// StereoResidualBank::decay() in vectors of type V, for kernels that run
// it per sample with their own instruction set: Double2 holds one mode of
// both channels, Double4 (AVX2 kernels only) two modes. With Double4 the
// reads still add the modes one at a time, in mode order.
// (Templates, so that the Double4 form is compiled only in such a kernel.)
template <class V, std::enable_if_t<sizeof(V) == sizeof(Double2), int> = 0>
QVN_INLINE BankLook decayStereo(StereoResidualBank& b, const StereoDecays& z) {
    using namespace residual_lanes;
    const Double2 tiny = splatDouble(1e-20);
    const Double2 largest = splatDouble(1.7976931348623157e308);
    Double2 read = splatDouble(0.0);
    Bits2 finite = splatBits(-1);
    Bits2 any = splatBits(0);
    for (int k = 0; k < kBlepModes; ++k) {
        const Double2 sr = loadLanes<Double2>(b.re[k]);
        const Double2 si = loadLanes<Double2>(b.im[k]);
        // complexMul(state, z_k), lane by lane.
        const Double2 pr = sr * z.re[k] - si * z.im[k];
        const Double2 pi = sr * z.im[k] + si * z.re[k];
        // The flush: both parts strictly inside (-1e-20, 1e-20), NaN not.
        const Double2 ar = magnitude(pr);
        const Double2 ai = magnitude(pi);
        const Bits2 flush = lessMask(ar, tiny) & lessMask(ai, tiny);
        const Bits2 nr = andNot(flush, bitsOf(pr));
        const Bits2 ni = andNot(flush, bitsOf(pi));
        std::memcpy(b.re[k], &nr, sizeof nr);
        std::memcpy(b.im[k], &ni, sizeof ni);
        read += doubleOf(nr);
        // A flushed part is 0 and finite; any other is the product itself.
        finite &= lessEqualMask(ar, largest) & lessEqualMask(ai, largest);
        any |= nr | ni;
    }
    return {read[0], read[1], (finite[0] & finite[1]) != 0, (any[0] | any[1]) == 0};
}

// Written with vector operators rather than AVX intrinsics: the body is
// only ever inlined into an AVX2 kernel, and is compiled there.
template <class V, std::enable_if_t<sizeof(V) == sizeof(Double4), int> = 0>
QVN_INLINE BankLook decayStereo(StereoResidualBank& b, const StereoDecays& z) {
    typedef long long Bits4 __attribute__((vector_size(32)));
    const Double4 tiny = splatLanes<Double4>(1e-20);
    const Double4 largest = splatLanes<Double4>(1.7976931348623157e308);
    const Bits4 signless = Bits4{} + 0x7fffffffffffffffLL;
    const double* zr = reinterpret_cast<const double*>(z.re);
    const double* zi = reinterpret_cast<const double*>(z.im);
    static_assert(sizeof z.re == 2 * kBlepModes * sizeof(double));
    Double2 read = {0.0, 0.0};
    Bits4 finite = Bits4{} - 1;
    Bits4 any = Bits4{};
    for (int k = 0; k < kBlepModes; k += 2) {
        // Modes k and k + 1, left and right: the Double2 steps of two modes.
        const V sr = loadLanes<V>(b.re[k]);
        const V si = loadLanes<V>(b.im[k]);
        const Double4 wr = loadLanes<Double4>(zr + 2 * k);
        const Double4 wi = loadLanes<Double4>(zi + 2 * k);
        const Double4 pr = sr * wr - si * wi;
        const Double4 pi = sr * wi + si * wr;
        const Double4 ar = (Double4)((Bits4)pr & signless);
        const Double4 ai = (Double4)((Bits4)pi & signless);
        const Bits4 flush = (ar < tiny) & (ai < tiny);
        const Bits4 nr = (Bits4)pr & ~flush;
        const Bits4 ni = (Bits4)pi & ~flush;
        std::memcpy(b.re[k], &nr, sizeof nr);
        std::memcpy(b.im[k], &ni, sizeof ni);
        read += lowPair((Double4)nr);
        read += highPair((Double4)nr);
        finite &= (ar <= largest) & (ai <= largest);
        any |= nr | ni;
    }
    const Bits4 fold = finite & __builtin_shufflevector(finite, finite, 2, 3, 0, 1);
    const Bits4 seen = any | __builtin_shufflevector(any, any, 2, 3, 0, 1);
    return {read[0], read[1], (fold[0] & fold[1]) != 0, (seen[0] | seen[1]) == 0};
}

}  // namespace qvn_dsp
