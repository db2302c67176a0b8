#include "dsp/math.h"

namespace qvn_dsp {
namespace math {

namespace detail {

namespace {

// 64 bits of 2/pi starting at bit `bit` after the binary point (0 first).
uint64_t twoOverPiBits(int bit) {
    const int word = bit / 64, shift = bit % 64;
    if (shift == 0) return kTwoOverPi[word];
    return (kTwoOverPi[word] << shift) | (kTwoOverPi[word + 1] >> (64 - shift));
}

// 64 bits of the 256-bit number `limbs` (least significant limb first)
// from bit `bit` up.
uint64_t bitsAt(const uint64_t* limbs, int bit) {
    const int word = bit / 64, shift = bit % 64;
    if (shift == 0) return limbs[word];
    const uint64_t high = word + 1 < 4 ? limbs[word + 1] : 0;
    return (limbs[word] >> shift) | (high << (64 - shift));
}

}  // namespace

// |x| = m 2^e, m a 53-bit whole number. x 2/pi modulo 4 is m times 192
// bits of 2/pi taken from where the products stop being multiples of 4, as a
// whole 256-bit product; its top two bits above the binary point are the
// quadrant, the next 128 the fraction, which rounds to the nearest quadrant
// as a signed 128-bit number d; r = d 2^-128 pi/2 as a double-double.
Dd<double> reduceLarge(double x, int64_t& q) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int e = int((bits >> 52) & 0x7ff) - 1075;
    const uint64_t m = (bits & 0x000fffffffffffffull) | 0x0010000000000000ull;
    const int skip = e >= 2 ? e - 2 : 0;
    const int point = 192 - e + skip;  // the binary point's bit in the product
    const uint64_t w[3] = {twoOverPiBits(skip + 128), twoOverPiBits(skip + 64),
                           twoOverPiBits(skip)};  // least significant first
    uint64_t limbs[4] = {};
    unsigned __int128 carry = 0;
    for (int i = 0; i < 3; ++i) {
        const unsigned __int128 p = (unsigned __int128)m * w[i] + carry;
        limbs[i] = uint64_t(p);
        carry = p >> 64;
    }
    limbs[3] = uint64_t(carry);
    const uint64_t fracHigh = bitsAt(limbs, point - 64);
    const uint64_t fracLow = bitsAt(limbs, point - 128);
    uint64_t quadrant = bitsAt(limbs, point) & 3;
    quadrant = (quadrant + (fracHigh >> 63)) & 3;
    // d = h1 2^96 + h0 2^64 + l1 2^32 + l0 in 32-bit pieces (each exact as
    // a double), summed to a double-double.
    const int64_t top = int64_t(fracHigh);
    const double h1 = double(top >> 32), h0 = double(fracHigh & 0xffffffffull);
    const double l1 = double(fracLow >> 32), l0 = double(fracLow & 0xffffffffull);
    const Dd<double> a = twoSum(h1 * 0x1p96, h0 * 0x1p64);
    const Dd<double> b = twoSum(a.hi, l1 * 0x1p32);
    const Dd<double> d = fastTwoSum(b.hi, (a.lo + b.lo) + l0);
    const Dd<double> f = {d.hi * 0x1p-128, d.lo * 0x1p-128};
    Dd<double> r = mulDd(f, Dd<double>{1.5707963267948966, 6.123233995736766e-17});
    int64_t qs = int64_t(quadrant);
    if (x < 0.0) {
        r = {-r.hi, -r.lo};
        qs = -qs;
    }
    q = qs & 3;
    return r;
}

}  // namespace detail

double sin(double x) { return sinLanes(x); }
double cos(double x) { return cosLanes(x); }
double tan(double x) { return tanLanes(x); }
double exp(double x) { return expLanes(x); }
double exp2(double x) { return exp2Lanes(x); }
double log(double x) { return logLanes(x); }
double log2(double x) { return log2Lanes(x); }
double log10(double x) { return log10Lanes(x); }
double log1p(double x) { return log1pLanes(x); }
double pow(double x, double y) { return powLanes(x, y); }
double tanh(double x) { return tanhLanes(x); }
float sinf(float x) { return float(sin(double(x))); }
float cosf(float x) { return float(cos(double(x))); }
float powf(float x, float y) { return float(pow(double(x), double(y))); }
float logf(float x) { return float(log(double(x))); }

}  // namespace math
}  // namespace qvn_dsp
