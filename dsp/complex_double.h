#pragma once
// A complex number as two plain doubles, so that records holding complex
// states stay trivially copyable and zero-fillable.
#include <type_traits>

namespace qvn_dsp {

struct ComplexDouble {
    double re;  // real part
    double im;  // imaginary part
};
static_assert(std::is_trivially_copyable_v<ComplexDouble> &&
              std::is_standard_layout_v<ComplexDouble>);

// Product written out as (ac - bd, ad + bc): no special handling of
// infinities, so every compiler gives the same bits.
inline ComplexDouble complexMul(ComplexDouble a, ComplexDouble b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// exp(re) cos(im) + i exp(re) sin(im), with the engine's own functions.
ComplexDouble complexExp(ComplexDouble z);

// C99 complex division as the compiler runtime performs it (__divdc3, a
// scaled division), not the textbook formula.
ComplexDouble complexDiv(ComplexDouble num, ComplexDouble den);

}  // namespace qvn_dsp
