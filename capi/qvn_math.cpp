// The C interface to the engine's transcendental functions: each one calls
// the engine's own, so the exported results are the engine's bit for bit.
#include "qvn/qvn_math.h"

#include "dsp/math.h"

namespace math = qvn_dsp::math;

double qvn_math_sin(double x) { return math::sin(x); }
double qvn_math_cos(double x) { return math::cos(x); }
double qvn_math_tan(double x) { return math::tan(x); }
double qvn_math_exp(double x) { return math::exp(x); }
double qvn_math_exp2(double x) { return math::exp2(x); }
double qvn_math_log(double x) { return math::log(x); }
double qvn_math_log2(double x) { return math::log2(x); }
double qvn_math_log10(double x) { return math::log10(x); }
double qvn_math_log1p(double x) { return math::log1p(x); }
double qvn_math_pow(double x, double y) { return math::pow(x, y); }
double qvn_math_tanh(double x) { return math::tanh(x); }
float qvn_math_sinf(float x) { return math::sinf(x); }
float qvn_math_cosf(float x) { return math::cosf(x); }
float qvn_math_powf(float x, float y) { return math::powf(x, y); }
float qvn_math_logf(float x) { return math::logf(x); }
