#pragma once
// Conversion between a parameter's stored value and its real value (hertz,
// milliseconds, semitones, percent, a whole number or a choice index). All
// arithmetic is single precision; both functions are pure and never fail.
namespace qvn_engine {

// Round to the nearest whole number with halves going up (2.5 -> 3,
// -12.5 -> -12): add 0.5f, then floor. Sums of magnitude 2^23 or more are
// whole already and pass unchanged.
float roundHalfUp(float v);

// Stored value -> real value. Ids outside 0..58 give 0; NaN reads as the
// row's default. Continuous rows clamp v into [0, 1] and follow the curve;
// other kinds clamp into [min, max], then round.
float paramToReal(int id, float v);

// Real value -> stored value. Ids outside 0..58 give 0; NaN gives the row's
// default. Continuous rows invert the curve and clamp into [0, 1]; other
// kinds round, then clamp into [min, max].
float realToParam(int id, float x);

}  // namespace qvn_engine
