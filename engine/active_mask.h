#pragma once
// Which parameters can change the sound of a patch: the active mask, with the
// section each parameter belongs to. Each parameter has one rule, read from
// how the voice and the master bus use it: a list of alternatives, any of
// which makes it active, each a list of tests on other parameters' real
// values, all of which must pass. A parameter whose rule fails cannot change
// a single sample whatever its own value (tests back every such claim by
// rendering); a rule that passes claims nothing, so rules may be generous
// where the engine's use is too intricate to state.
#include <cstddef>
#include <cstdint>

#include "engine/params.h"

namespace qvn_engine {

enum class Section : uint8_t {
    Master,
    Oscillator,
    SubNoiseClick,
    Filter,
    AmpEnvelope,
    FilterEnvelope,
    PitchEnvelope,
    Lfo,
    Drive,
    Drum,
};
inline constexpr int kSectionCount = 10;

struct SectionDesc {
    const char* key;    // "oscillator", "sub_noise_click", ...
    const char* title;  // display title
};
// By Section value.
extern const SectionDesc kSections[kSectionCount];

// Where the engine reads a parameter: a voice's values (the job's, a note's
// or a lock's), or the job's own values only (the master bus, voice
// allocation and the glide threshold).
enum class Scope : uint8_t { Voice, Job };

enum class TestKind : uint8_t {
    In,     // the whole real value is one of the set's bits
    Above,  // the real value is greater than `limit`
    Below,  // the real value is less than `limit`
};

struct ValueTest {
    int8_t id;      // parameter tested
    TestKind kind;  // how
    uint64_t set;   // In: bit v for whole value v (0..63)
    float limit;    // Above, Below: the bound in real units
};

inline constexpr int kMaxTests = 3;
inline constexpr int kMaxAlternatives = 6;

struct ActiveAlternative {
    uint8_t count;               // tests used; 0 passes always
    ValueTest tests[kMaxTests];  // all must pass
};

struct ActiveRule {
    Section section;                           // where editors show it
    Scope scope;                               // where the engine reads it
    uint8_t count;                             // alternatives used; 0 is never active
    ActiveAlternative alts[kMaxAlternatives];  // any may pass
    const char* reason;                        // when it is active, in words; "" for always
};

// By parameter id.
extern const ActiveRule kActiveRules[kParamCount];

// Whether the test passes for a stored value (unusable values read as the
// row's default, as a voice reads them).
bool testPasses(const ValueTest& test, float stored);

// Values a lock may later write over some ids of a voice's values.
struct LockValues {
    const ParamMask* mask;  // ids it sets
    const float* values;    // stored values by id
};

// The active mask of voice values `p` and the locks that may overwrite them:
// a test passes when it passes for p's value or for any lock's value of
// that id. Every scope is judged from `p` (see Scope for which values the
// engine reads).
ParamMask activeParams(const ParamArray& p, const LockValues* locks = nullptr,
                       size_t lockCount = 0);

}  // namespace qvn_engine
