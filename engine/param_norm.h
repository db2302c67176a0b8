#pragma once
// Normalised values: every parameter on [0, 1], for learning. A continuous
// parameter's stored value already runs along its curve from 0 to 1, so it
// is its own normalised value (clamped); a whole-number or choice parameter
// maps its real value v to (v - min) / (max - min), a choice being its index
// over (count - 1). The way back rounds whole numbers to the nearest one.
// Single precision throughout; both functions are pure and never fail.
namespace qvn_engine {

// Stored value -> normalised value. Ids outside 0..58 give 0; unusable
// stored values (NaN, magnitude 1e20 or more) read as the row's default.
float storedToNorm(int id, float stored);

// Normalised value -> stored value: clamped into [0, 1] first, NaN read as
// the default's normalised value. Ids outside 0..58 give 0.
float normToStored(int id, float norm);

}  // namespace qvn_engine
