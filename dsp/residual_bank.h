#pragma once
// Band-limiting correction of an oscillator's waveform steps: one complex
// state per mode of the BlepTable. Per sample the owner calls decay() first,
// then addStep() for each discontinuity inside the sample, and outputs
// naive + read(). An all-zero bank holds no correction.
#include <type_traits>

#include "dsp/blep_table.h"
#include "dsp/complex_double.h"

namespace qvn {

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

}  // namespace qvn
