#include "dsp/complex_double.h"

#include "dsp/math.h"

// Declared here rather than through <complex.h>, whose C++ form is
// <complex>: called directly so that g++ and clang++ reach the same runtime
// routine.
extern "C" __complex__ double __divdc3(double a, double b, double c, double d);

namespace qvn_dsp {

ComplexDouble complexExp(ComplexDouble z) {
    const double e = math::exp(z.re);
    return {e * math::cos(z.im), e * math::sin(z.im)};
}

ComplexDouble complexDiv(ComplexDouble num, ComplexDouble den) {
    const __complex__ double out = __divdc3(num.re, num.im, den.re, den.im);
    return {__real__ out, __imag__ out};
}

}  // namespace qvn_dsp
