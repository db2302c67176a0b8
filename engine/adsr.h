#pragma once
// Attack-decay-sustain-release envelope of a voice. It keeps only its stage and
// level and takes every time and level as an argument of each tick, so a
// parameter change acts at once. The zero-filled record is idle; noteOn and
// noteOff move it between stages, tick moves it along them.
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace qvn_engine {

// Levels at or below this are silence: an envelope whose level (or sustain
// level) gets there ends, and a voice skips a source this quiet.
inline constexpr double kSilentLevel = 0.00001;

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

    enum Stage : uint8_t {
        kIdle = 0,     // silent; the zero-filled record
        kAttack = 1,   // linear ramp up to 1
        kDecay = 2,    // exponential fall towards the sustain level
        kSustain = 3,  // holds the sustain level
        kRelease = 4,  // exponential fall to silence
        kStageCount = 5,
    };

    // A decay this close to the sustain level settles on it.
    static constexpr double kSettleDistance = 0.0001;

    Stage stage;   // where the envelope is
    double level;  // current envelope value, 0 to 1

    // Idle at level 0, as when zero-filled.
    void clear();
    // A new note: attack from 0.
    void noteOn();
    // The key is let go: a running envelope releases from where it is.
    void noteOff();
    // A legato note on the same voice: a releasing envelope returns to its
    // sustain stage at the level it reached; any other stage runs on.
    void legatoNoteOn();
    bool idle() const { return stage == kIdle; }
    bool releasing() const { return stage == kRelease; }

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
    // The same tick as the one with the arguments `r` was made from. Inline:
    // a voice ticks its amplitude envelope every sample.
    inline double tick(const Rates& r);
    // Up to n ticks with the rates `r`, their values into `out`: stops at the
    // first tick that leaves the envelope idle (its value is not stored) and
    // returns the number of values stored. The envelope ends where the same
    // ticks one by one leave it.
    int run(const Rates& r, int n, double* out);

    // Falls silent: idle at level 0, whose value is returned.
    double fallSilent() {
        level = 0.0;
        stage = kIdle;
        return 0.0;
    }
    // Holds `sustain` in the sustain stage and returns it, or falls silent
    // when that level is silence.
    double holdSustain(double sustain) {
        if (sustain <= kSilentLevel) return fallSilent();
        level = sustain;
        stage = kSustain;
        return sustain;
    }
};

inline double Adsr::tick(const Rates& r) {
    if (stage == kIdle) return 0.0;

    if (stage == kAttack) {
        level += r.attackStep;
        if (level >= 1.0) {
            level = 1.0;
            stage = kDecay;
            return 1.0;
        }
        return level;
    }

    const double sustain = r.sustain;
    if (stage == kDecay) {
        const double next = sustain + (level - sustain) * r.decayFactor;
        if (std::fabs(next - sustain) < kSettleDistance) return holdSustain(sustain);
        level = next;
        return next;
    }

    if (stage == kSustain) return holdSustain(sustain);

    // Release, and any stage value beyond it.
    const double next = level * r.releaseFactor;
    if (next < kSilentLevel) return fallSilent();
    level = next;
    return next;
}

static_assert(Adsr::kRelease + 1 == Adsr::kStageCount);
static_assert(std::is_trivially_copyable_v<Adsr> && std::is_standard_layout_v<Adsr>);
static_assert(std::is_trivially_copyable_v<Adsr::Rates> && std::is_standard_layout_v<Adsr::Rates>);

}  // namespace qvn_engine
