#pragma once
// The parameter model: one constant descriptor per engine parameter, the
// stored-value array every voice and job carries, and the id sets used by
// parameter locks. Stored values are normalized 0..1 for continuous
// parameters and real units (whole numbers) for every other kind.
#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace qvn_engine {

constexpr int kParamCount = 59;

enum class ValueKind : uint8_t {
    Continuous = 0,  // stored 0..1, mapped along `curve`
    Integer = 1,     // stored as the whole number itself
    Choice = 2,      // stored as the index into `choices`
    Toggle = 3,      // stored as 0 or 1
};

enum class ValueCurve : uint8_t {
    Linear = 0,       // min + (max - min) * p
    Exponential = 1,  // min * (max / min)^p
    Bipolar = 2,      // linear over a range symmetric about 0
    Gain = 3,         // (1.25 * p)^2, unity at p = 0.8
};

enum class ValueUnit : uint8_t {
    None = 0,
    Hertz = 1,
    Milliseconds = 2,
    Decibel = 3,
    Percent = 4,
    Semitones = 5,
};

// Printed names of the codes ("cont", "exp", "hz", ...); an unknown code
// prints as the code 0 name ("cont", "lin", "none").
const char* valueKindName(ValueKind kind);
const char* valueCurveName(ValueCurve curve);
const char* valueUnitName(ValueUnit unit);

struct ValueDesc {
    uint8_t id;                  // equal to the row's index in kValues
    const char* key;             // job-file name: lower case, underscores
    const char* name;            // display name
    const char* label;           // short upper-case display label
    ValueKind kind;              // how stored and real values relate
    float min;                   // lower end of the real range
    float max;                   // upper end of the real range
    float def;                   // default stored value
    ValueCurve curve;            // stored-to-real curve of continuous rows
    ValueUnit unit;              // display unit of the real value
    uint8_t choiceCount;         // entries in `choices`, 0 when none
    const char* const* choices;  // choice labels by index, or null
};
static_assert(std::is_trivially_copyable_v<ValueDesc> && std::is_standard_layout_v<ValueDesc>);

// Parameter ids by key, for readable indexing: params[pid::flt_cutoff].
namespace pid {
enum : int {
    mode,
    level,
    pan,
    tune,
    poly,
    glide,
    osc1_type,
    osc1_shape,
    osc1_width,
    osc1_bank,
    osc1_detune,
    osc1_spread,
    osc1_unison,
    osc1_fm_ratio,
    osc1_fm_index,
    osc1_level,
    sub_level,
    sub_oct,
    sub_shape,
    noise_level,
    noise_tone,
    noise_decay,
    click_level,
    click_hz,
    noise_mode,
    flt_type,
    flt_cutoff,
    flt_res,
    flt_drive,
    flt_key,
    flt_env,
    hpf_hz,
    drive_amt,
    drive_mode,
    amp_atk,
    amp_dec,
    amp_sus,
    amp_rel,
    vel_amt,
    fenv_atk,
    fenv_dec,
    fenv_sus,
    fenv_rel,
    penv_amt,
    penv_dec,
    penv_curve,
    lfo_rate,
    lfo_shape,
    lfo_pitch,
    lfo_cutoff,
    lfo_amp,
    vel_cutoff,
    amp_curve,
    drive_mix,
    choke_ms,
    glide_vel,
    flam_ms,
    penv_mid,
    body_dec,
};
}  // namespace pid

extern const char* const kModeChoices[2];
extern const char* const kOsc1TypeChoices[5];
extern const char* const kSubShapeChoices[4];
extern const char* const kNoiseModeChoices[3];
extern const char* const kFilterTypeChoices[9];
extern const char* const kDriveModeChoices[6];
extern const char* const kLfoShapeChoices[5];

// The descriptors in id order: kValues[i].id == i.
extern const ValueDesc kValues[kParamCount];

// Stored values of all parameters, indexed by id.
using ParamArray = std::array<float, kParamCount>;
static_assert(std::is_trivially_copyable_v<ParamArray> && std::is_standard_layout_v<ParamArray>);

// A set of parameter ids: id i is bit (i % 32) of words[i / 32]. Bits 59 and
// up stay 0. Always paired with a ParamArray holding the meant values.
struct ParamMask {
    uint32_t words[4];  // 128 id bits, low id in the low bit

    // Ids outside 0..58 are ignored, so the high bits never get set.
    void add(int id) {
        if (id >= 0 && id < kParamCount) words[id >> 5] |= 1u << (id & 31);
    }
    bool has(int id) const {
        return id >= 0 && id < kParamCount && ((words[id >> 5] >> (id & 31)) & 1u) != 0;
    }
    bool empty() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
};
static_assert(std::is_trivially_copyable_v<ParamMask> && std::is_standard_layout_v<ParamMask>);

// Every entry at its row's default stored value: the starting point of a job.
ParamArray defaultParams();

// The id whose key equals `key` byte for byte, or -1 when no row has it.
int findParam(std::string_view key);

// A stored time or corner at or below this turns its stage off (glide
// included).
inline constexpr float kStoredOff = 0.00001f;

// Magnitudes from this on are unusable, as a stored value and as a sample.
inline constexpr float kUnusableMagnitude = 1e20f;

// False for NaN and for a magnitude of kUnusableMagnitude or more; the
// bounds are strict and in single precision.
inline bool isUsable(float v) { return v > -kUnusableMagnitude && v < kUnusableMagnitude; }

// A NaN or a value of magnitude 1e20 or more is replaced by the row's
// default; usable values pass unclamped. `id` must lie in 0..58.
float finiteOrDefault(int id, float v);

}  // namespace qvn_engine
