#pragma once
// Attack-decay-sustain-release envelope of a voice. It keeps only its stage and
// level and takes every time and level as an argument of each tick, so a
// parameter change acts at once.
#include <cstdint>
#include <type_traits>

namespace qvn_engine {

struct Adsr {
    // Everything a tick of n samples derives from its arguments alone. Within
    // a chunk the arguments do not change, so a voice works these out once
    // and ticks every sample with them.
    struct Rates {
        double attackStep;     // level added per tick in attack
        double decayFactor;    // share of the distance to the sustain left after a tick
        double sustain;        // sustain level
        double releaseFactor;  // share of the level left after a tick in release
    };

    uint8_t stage;  // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
    double level;   // current envelope value, 0 to 1

    // Advances the envelope by n samples and returns its value afterwards.
    // Attack is a linear ramp of at least 0.5 ms; decay and release are
    // exponential (99 % of the way in one decay time, down to 0.1 % in one
    // release time), both scaled by 2^(0.08 x curve) with the curve bounded to
    // plus or minus 8. A sample rate of at most 1 counts as 44100.
    double tick(double sampleRate, double attackMs, double decayMs, double sustain,
                double releaseMs, double curve, int n);

    // The rates of a tick of n samples with these arguments.
    static Rates rates(double sampleRate, double attackMs, double decayMs, double sustain,
                       double releaseMs, double curve, int n);
    // The same tick as the one with the arguments `r` was made from.
    double tick(const Rates& r);
};

static_assert(std::is_trivially_copyable_v<Adsr> && std::is_standard_layout_v<Adsr>);
static_assert(std::is_trivially_copyable_v<Adsr::Rates> && std::is_standard_layout_v<Adsr::Rates>);

}  // namespace qvn_engine
