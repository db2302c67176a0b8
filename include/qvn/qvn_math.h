/* The engine's own transcendental functions, exported so that another
 * implementation, a test or a tool can reproduce the engine's results bit
 * for bit: the engine computes every sine, exponential, logarithm, power and
 * tanh that reaches an output bit with these, never with the C mathematics
 * library (whose code, and last bits, depend on the processor).
 *
 * Every function gives the same bits on every machine, compiler and
 * optimisation level (plain IEEE double operations without fused
 * multiply-add). Accuracy, measured against MPFR on 10 million points per
 * function (docs/math.md): at most 1 ULP of the true result (the largest
 * error seen is 0.91 ULP, tan; tanh 0.90, sin and cos 0.83), over the whole
 * double range for sin, cos, tan, exp, exp2, log, log2, log10, log1p and
 * tanh, and for pow wherever the result is finite and normal. Special
 * values follow the C library: NaN in gives NaN out (except pow(x, 0) and
 * pow(1, y), which are 1), sin(+-inf) is NaN, exp(-inf) is 0, log(0) is
 * -inf, log of a negative number is NaN, tanh(+-inf) is +-1, and signed
 * zeros are kept (sin(-0) = -0).
 *
 * The float forms round the double function's result to float once: within
 * one float ULP, nearly always correctly rounded.
 *
 * Thread safety: pure functions, callable from any thread. */
#ifndef QVN_QVN_MATH_H
#define QVN_QVN_MATH_H

#include <qvn/qvn.h>

#ifdef __cplusplus
extern "C" {
#endif

QVN_API double qvn_math_sin(double x);
QVN_API double qvn_math_cos(double x);
QVN_API double qvn_math_tan(double x);
/* e^x; overflows to +inf above about 709.78, 0 below about -745.13. */
QVN_API double qvn_math_exp(double x);
/* 2^x, exact for whole x in the double range. */
QVN_API double qvn_math_exp2(double x);
QVN_API double qvn_math_log(double x);
/* Exact for powers of two. */
QVN_API double qvn_math_log2(double x);
QVN_API double qvn_math_log10(double x);
/* log(1 + x), accurate for tiny x. */
QVN_API double qvn_math_log1p(double x);
/* x^y; a negative x only with a whole y (otherwise NaN). */
QVN_API double qvn_math_pow(double x, double y);
QVN_API double qvn_math_tanh(double x);
QVN_API float qvn_math_sinf(float x);
QVN_API float qvn_math_cosf(float x);
QVN_API float qvn_math_powf(float x, float y);
QVN_API float qvn_math_logf(float x);

#ifdef __cplusplus
}
#endif

#endif
