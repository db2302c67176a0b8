#pragma once
// Attack-decay-sustain-release envelope of a voice. It keeps only its stage and
// level and takes every time and level as an argument of each tick, so a
// parameter change acts at once.
#include <cstdint>
#include <type_traits>

namespace qvn_engine {

struct Adsr {
    uint8_t stage;  // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
    double level;   // current envelope value, 0 to 1

    // Advances the envelope by n samples and returns its value afterwards.
    // Attack is a linear ramp of at least 0.5 ms; decay and release are
    // exponential (99 % of the way in one decay time, down to 0.1 % in one
    // release time), both scaled by 2^(0.08 x curve) with the curve bounded to
    // plus or minus 8. A sample rate of at most 1 counts as 44100.
    double tick(double sampleRate, double attackMs, double decayMs, double sustain,
                double releaseMs, double curve, int n);
};

static_assert(std::is_trivially_copyable_v<Adsr> && std::is_standard_layout_v<Adsr>);

}  // namespace qvn_engine
