// Accuracy of the engine's own transcendental functions (dsp/math.h)
// against MPFR: each function on POINTS points shared evenly by the ranges
// listed for it (those the engine uses, and wider ones), the largest error
// in units in the last place of the true result, and the count of points
// above 1 ULP, as a Markdown table. The points come from a seeded counter
// (the same every run); the ranges run on THREADS threads. The exit status
// is 1 when any point is off by more than 1 ULP.
//
//   math_accuracy [POINTS [THREADS]]    (default 100000 points, 1 thread)
#include <mpfr.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dsp/math.h"

namespace {

namespace math = qvn_dsp::math;

// One SplitMix64 step: adds a fixed odd constant to the state and mixes the sum. The state is a
// reference, so every call advances the caller's stream.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The top 53 bits times 2^-53 give a double in [0, 1) with every value exact; 1.0 is never
// returned.
double unit(uint64_t& state) { return double(splitmix(state) >> 11) * 0x1p-53; }

// The double nearest k pi/2, moved by up to 8 ULPs: where the reduction of
// sin, cos and tan cancels most.
double nearHalfPiMultiple(double k, uint64_t& s) {
    // pi is held at 256 bits and multiplied by k/2, then rounded once to double, so x starts at
    // the double nearest k pi/2 rather than at a product of two rounded values.
    mpfr_t v;
    mpfr_init2(v, 256);
    mpfr_const_pi(v, MPFR_RNDN);
    mpfr_mul_d(v, v, k / 2.0, MPFR_RNDN);
    double x = mpfr_get_d(v, MPFR_RNDN);
    mpfr_clear(v);
    // splitmix % 17 gives 0..16, so steps lies in -8..8. At most one of the two loops below runs,
    // moving x that many doubles up or down.
    const int steps = int(splitmix(s) % 17) - 8;
    for (int i = 0; i < steps; ++i) x = std::nextafter(x, INFINITY);
    for (int i = 0; i > steps; --i) x = std::nextafter(x, -INFINITY);
    return x;
}

// A point of [lo, hi]: uniform, with a uniform exponent (both ends of the
// same sign) for ranges spanning many octaves, or next to a multiple of pi/2.
struct Range {
    // In log mode lo and hi must be nonzero and share a sign, since their log2 magnitudes bound
    // the exponent. In the near-pi/2 mode they bound k instead.
    double lo, hi;
    bool logarithmic;
    bool nearHalfPi = false;
    double draw(uint64_t& s) const {
        if (nearHalfPi) {
            // k is drawn from [lo, hi) and floored. k = 0 becomes 1, so the point sits next to
            // pi/2 rather than next to zero.
            const double k = std::floor(lo + (hi - lo) * unit(s));
            return nearHalfPiMultiple(k == 0.0 ? 1.0 : k, s);
        }
        if (!logarithmic) return lo + (hi - lo) * unit(s);
        // The exponent is uniform between the two magnitudes, so each octave gets an equal share.
        // For [1e-300, 1.5e6] it is drawn from about -996.6 to 20.5, and the sign follows lo.
        const double a = std::log2(std::fabs(lo)), b = std::log2(std::fabs(hi));
        const double v = std::exp2(a + (b - a) * unit(s));
        return lo < 0.0 ? -v : v;
    }
    std::string text() const {
        char buf[96];
        if (nearHalfPi) {
            std::snprintf(buf, sizeof buf, "k pi/2 +- 8 ULP, k in [%.6g, %.6g]", lo, hi);
        } else {
            std::snprintf(buf, sizeof buf, "[%.6g, %.6g]%s", lo, hi, logarithmic ? " log" : "");
        }
        return buf;
    }
};

// Error of `got` in ULPs of the exact value (a result of `bits` precision).
double ulpError(double got, const mpfr_t exact, int bits) {
    // Exact NaN, infinities and zero allow no rounding: got must match them exactly, or the error
    // is infinite. A non-finite got against a finite exact value is also infinite.
    if (mpfr_nan_p(exact)) return std::isnan(got) ? 0.0 : INFINITY;
    if (mpfr_inf_p(exact)) {
        return std::isinf(got) && (got > 0) == (mpfr_sgn(exact) > 0) ? 0.0 : INFINITY;
    }
    if (std::isnan(got) || std::isinf(got)) return INFINITY;
    if (mpfr_zero_p(exact)) return got == 0.0 ? 0.0 : INFINITY;
    // Below the smallest subnormal exponent (2^-1074 for double, 2^-149 for float) the ULP stops
    // shrinking, so it is floored there.
    const int minExp = bits == 53 ? -1074 : -149;
    long e = mpfr_get_exp(exact);  // exact = f 2^e, f in [0.5, 1)
    // With exact = f 2^e and f in [0.5, 1), a bits-precision number has ULP 2^(e-bits). For exact
    // = 1.0 = 0.5 · 2^1 at 53 bits, that is 2^-52.
    long ulpExp = e - bits;
    if (ulpExp < minExp) ulpExp = minExp;
    mpfr_t d;
    mpfr_init2(d, 256);
    // got enters exactly at 256 bits, and the difference is scaled by 2^-ulpExp, so the error
    // comes out in ULPs and can be fractional.
    mpfr_set_d(d, got, MPFR_RNDN);
    mpfr_sub(d, d, exact, MPFR_RNDN);
    mpfr_abs(d, d, MPFR_RNDN);
    mpfr_mul_2si(d, d, -ulpExp, MPFR_RNDN);
    const double r = mpfr_get_d(d, MPFR_RNDN);
    mpfr_clear(d);
    return r;
}

// The signature shared by MPFR's one-argument functions such as mpfr_sin, so any of them can be
// wrapped by one().
typedef int (*Mpfr1)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// The largest ULP error with the inputs that gave it, and how many points exceeded 1 ULP.
struct Result {
    double maxUlp = 0.0;
    double worstX = 0.0, worstY = 0.0;
    long above = 0;
};

struct Case {
    std::string name;
    Range x, y;  // y unused (lo = hi = 0) for functions of one argument
    bool twoArgs;
    int bits;  // 53 for double results, 24 for float
    // ours computes the engine's result for (x, y); exact writes the true value for the same
    // arguments into its mpfr_t.
    std::function<double(double, double)> ours;
    std::function<void(mpfr_t, double, double)> exact;
};

// Draws points inputs from a stream started at seed, so a case's result depends only on its own
// seed and not on which thread ran it.
Result run(const Case& c, long points, uint64_t seed) {
    Result r;
    mpfr_t e;
    mpfr_init2(e, 160);
    uint64_t state = seed;
    for (long i = 0; i < points; ++i) {
        double x = c.x.draw(state);
        double y = c.twoArgs ? c.y.draw(state) : 0.0;
        // Float cases round the drawn inputs to float first, so the engine and MPFR are given
        // exactly the same arguments.
        if (c.bits == 24) {
            x = double(float(x));
            y = double(float(y));
        }
        const double got = c.ours(x, y);
        c.exact(e, x, y);
        if (c.bits == 24) mpfr_prec_round(e, 256, MPFR_RNDN);
        const double u = ulpError(got, e, c.bits);
        // The strict comparison keeps the first point reaching a given maximum.
        if (u > r.maxUlp) {
            r.maxUlp = u;
            r.worstX = x;
            r.worstY = y;
        }
        if (u > 1.0) ++r.above;
    }
    mpfr_clear(e);
    return r;
}

// Wraps an MPFR function for one argument: x is set exactly, since a double's 53 bits fit in 64,
// and the result is rounded to out's precision; y is ignored.
std::function<void(mpfr_t, double, double)> one(Mpfr1 f) {
    return [f](mpfr_t out, double x, double) {
        mpfr_t a;
        mpfr_init2(a, 64);
        mpfr_set_d(a, x, MPFR_RNDN);
        f(out, a, MPFR_RNDN);
        mpfr_clear(a);
    };
}

void exactPow(mpfr_t out, double x, double y) {
    mpfr_t a, b;
    mpfr_init2(a, 64);
    mpfr_init2(b, 64);
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_set_d(b, y, MPFR_RNDN);
    mpfr_pow(out, a, b, MPFR_RNDN);
    mpfr_clear(a);
    mpfr_clear(b);
}

// The state-variable filter's saturation gain.
double tanhRatio(double x) { return math::tanhRatioLanes(x); }

// tanh(x)/x tends to 1 at zero and the division would be 0/0 there, so that point is set directly.
void exactTanhRatio(mpfr_t out, double x, double) {
    if (x == 0.0) {
        mpfr_set_d(out, 1.0, MPFR_RNDN);
        return;
    }
    mpfr_t a;
    mpfr_init2(a, 64);
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_tanh(out, a, MPFR_RNDN);
    mpfr_div(out, out, a, MPFR_RNDN);
    mpfr_clear(a);
}

}  // namespace

int main(int argc, char** argv) {
    // atol turns a non-numeric argument into 0, which the check below answers with the usage text
    // and status 2.
    const long points = argc > 1 ? std::atol(argv[1]) : 100000;
    if (points <= 0) {
        std::fprintf(stderr, "usage: math_accuracy [POINTS [THREADS]]\n");
        return 2;
    }
    // A y range for one-argument cases; it is never drawn because twoArgs is false.
    const Range none{0.0, 0.0, false};
    // d1 and f1 adapt functions of one argument to the (x, y) form. f1 rounds x to float, calls,
    // and widens the result back to double.
    auto d1 = [](double (*f)(double)) { return [f](double x, double) { return f(x); }; };
    auto f1 = [](float (*f)(float)) {
        return [f](double x, double) { return double(f(float(x))); };
    };
    const double pi = 3.141592653589793;
    // A name may appear in several rows with different ranges, and each row is run and reported on
    // its own.
    std::vector<Case> cases = {
        {"sin", {-2 * pi, 2 * pi, false}, none, false, 53, d1(math::sin), one(mpfr_sin)},
        {"sin", {-100.0, 100.0, false}, none, false, 53, d1(math::sin), one(mpfr_sin)},
        {"sin", {1e-300, 1.5e6, true}, none, false, 53, d1(math::sin), one(mpfr_sin)},
        {"sin", {1.5e6, 1e308, true}, none, false, 53, d1(math::sin), one(mpfr_sin)},
        {"sin", {-1e6, 1e6, false, true}, none, false, 53, d1(math::sin), one(mpfr_sin)},
        {"cos", {-2 * pi, 2 * pi, false}, none, false, 53, d1(math::cos), one(mpfr_cos)},
        {"cos", {-100.0, 100.0, false}, none, false, 53, d1(math::cos), one(mpfr_cos)},
        {"cos", {-1.5e6, -1e-300, true}, none, false, 53, d1(math::cos), one(mpfr_cos)},
        {"cos", {1.5e6, 1e308, true}, none, false, 53, d1(math::cos), one(mpfr_cos)},
        {"cos", {-1e6, 1e6, false, true}, none, false, 53, d1(math::cos), one(mpfr_cos)},
        {"tan", {0.0, 1.5707963267948966, false}, none, false, 53, d1(math::tan), one(mpfr_tan)},
        {"tan", {-1e4, 1e4, false}, none, false, 53, d1(math::tan), one(mpfr_tan)},
        {"tan", {-1e6, 1e6, false, true}, none, false, 53, d1(math::tan), one(mpfr_tan)},
        {"exp", {-745.0, 709.7, false}, none, false, 53, d1(math::exp), one(mpfr_exp)},
        {"exp", {-1.0, 1.0, false}, none, false, 53, d1(math::exp), one(mpfr_exp)},
        {"exp2", {-60.0, 60.0, false}, none, false, 53, d1(math::exp2), one(mpfr_exp2)},
        {"exp2", {-1074.0, 1023.9, false}, none, false, 53, d1(math::exp2), one(mpfr_exp2)},
        {"log", {1e-308, 1e308, true}, none, false, 53, d1(math::log), one(mpfr_log)},
        {"log", {0.5, 2.0, false}, none, false, 53, d1(math::log), one(mpfr_log)},
        {"log2", {1e-308, 1e308, true}, none, false, 53, d1(math::log2), one(mpfr_log2)},
        {"log2", {0.5, 2.0, false}, none, false, 53, d1(math::log2), one(mpfr_log2)},
        {"log10", {1e-308, 1e308, true}, none, false, 53, d1(math::log10), one(mpfr_log10)},
        {"log10", {0.5, 2.0, false}, none, false, 53, d1(math::log10), one(mpfr_log10)},
        {"log1p", {-0.999, 1.0, false}, none, false, 53, d1(math::log1p), one(mpfr_log1p)},
        {"log1p", {1e-300, 1e300, true}, none, false, 53, d1(math::log1p), one(mpfr_log1p)},
        {"tanh", {-25.0, 25.0, false}, none, false, 53, d1(math::tanh), one(mpfr_tanh)},
        {"tanh", {1e-300, 25.0, true}, none, false, 53, d1(math::tanh), one(mpfr_tanh)},
        {"tanh", {-0.6, 0.6, false}, none, false, 53, d1(math::tanh), one(mpfr_tanh)},
        {"tanh(x)/x", {0.0, 1.0, false}, none, false, 53, d1(tanhRatio), exactTanhRatio},
        {"tanh(x)/x", {1e-300, 25.0, true}, none, false, 53, d1(tanhRatio), exactTanhRatio},
        {"pow",
         {0.001, 1000.0, true},
         {-30.0, 30.0, false},
         true,
         53,
         [](double x, double y) { return math::pow(x, y); },
         exactPow},
        {"pow",
         {1.0001, 2.0, false},
         {-700.0, 700.0, false},
         true,
         53,
         [](double x, double y) { return math::pow(x, y); },
         exactPow},
        {"sinf", {-4.0, 4.0, false}, none, false, 24, f1(math::sinf), one(mpfr_sin)},
        {"cosf", {-4.0, 4.0, false}, none, false, 24, f1(math::cosf), one(mpfr_cos)},
        {"logf", {1e-30, 1e30, true}, none, false, 24, f1(math::logf), one(mpfr_log)},
        {"powf",
         {0.001, 1000.0, true},
         {-4.0, 4.0, false},
         true,
         24,
         [](double x, double y) { return double(math::powf(float(x), float(y))); },
         exactPow},
    };
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    if (threads <= 0) {
        std::fprintf(stderr, "usage: math_accuracy [POINTS [THREADS]]\n");
        return 2;
    }
    // The points are split among the rows that share a name, rounding up. sin has five rows, so
    // 100000 points give 20000 each, and tan's three get ceil(100000/3) = 33334 each.
    std::vector<long> share(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        long ranges = 0;
        for (const Case& c : cases) ranges += c.name == cases[i].name;
        share[i] = (points + ranges - 1) / ranges;
    }
    std::vector<Result> results(cases.size());
    std::vector<std::thread> pool;
    // Thread t takes cases t, t + threads, … Each results slot is written by one thread only, and
    // seed 1 + i depends only on the index, so the table is the same for any thread count.
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (size_t i = size_t(t); i < cases.size(); i += size_t(threads))
                results[i] = run(cases[i], share[i], 1 + i);
            // MPFR keeps constant caches per thread: freed here, so a leak
            // check sees none.
            mpfr_free_cache();
        });
    }
    // All threads must finish before results is read.
    for (std::thread& t : pool) t.join();
    std::printf("| function | range | points | max ULP | points above 1 ULP |\n");
    std::printf("|---|---|---|---|---|\n");
    bool ok = true;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        std::string range = c.x.text();
        if (c.twoArgs) range += " x " + c.y.text();
        std::printf("| %s | %s | %ld | %.3f | %ld |\n", c.name.c_str(), range.c_str(), share[i],
                    r.maxUlp, r.above);
        // Any point above 1 ULP fails the run. The worst inputs are printed with %a, as exact
        // hexadecimal doubles, so the failing point can be reproduced bit for bit.
        if (r.above > 0) {
            std::fprintf(stderr, "%s: %.3f ULP at x = %a, y = %a\n", c.name.c_str(), r.maxUlp,
                         r.worstX, r.worstY);
            ok = false;
        }
    }
    // Status 1 if any row had a point above 1 ULP, 0 otherwise.
    return ok ? 0 : 1;
}
