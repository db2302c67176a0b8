#include "dsp/complex_double.h"

// Declared here rather than through <complex.h>, whose C++ form is
// <complex>: both are called directly so that g++ and clang++ reach the
// same C library and runtime routines.
extern "C" __complex__ double cexp(__complex__ double z);
extern "C" __complex__ double __divdc3(double a, double b, double c, double d);

namespace qvn_dsp {

ComplexDouble complexExp(ComplexDouble z) {
    __complex__ double in;
    __real__ in = z.re;
    __imag__ in = z.im;
    const __complex__ double out = cexp(in);
    return {__real__ out, __imag__ out};
}

ComplexDouble complexDiv(ComplexDouble num, ComplexDouble den) {
    const __complex__ double out = __divdc3(num.re, num.im, den.re, den.im);
    return {__real__ out, __imag__ out};
}

}  // namespace qvn_dsp
