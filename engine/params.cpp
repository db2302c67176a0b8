/*
 * Defines the descriptor table, one row per parameter in pid order with each row's id equal to its
 * index, and the choice label arrays that choice rows point at. Every other function here only
 * reads that table: defaultParams copies each row's def, findParam matches keys, finiteOrDefault
 * swaps an unusable value for the row's def, and the three name functions print enum codes through
 * small arrays indexed by code.
 */
#include "engine/params.h"

#include <cstddef>

namespace qvn_engine {

// Each array's length equals the choiceCount of the row that uses it, and that row's max is the
// count minus 1, so a choice index clamped and rounded by paramToReal always names an entry.
const char* const kModeChoices[2] = {"SYNTH", "DRUM"};
const char* const kOsc1TypeChoices[5] = {"OSC", "SUPERSAW", "WAVE", "FM", "NOISE"};
const char* const kSubShapeChoices[4] = {"SINE", "TRI", "SAW", "PULSE"};
const char* const kNoiseModeChoices[3] = {"LP", "BP", "HP"};
const char* const kFilterTypeChoices[9] = {"SVF LP",  "SVF BP", "SVF HP", "SVF NOTCH", "MS20 LP",
                                           "MS20 HP", "LADDER", "DIODE",  "OFF"};
const char* const kDriveModeChoices[6] = {"TANH", "SOFT", "HARD", "FOLD", "TUBE", "TAPE"};
const char* const kLfoShapeChoices[5] = {"SINE", "TRI", "SAW", "SQUARE", "S&H"};

namespace {
// Short aliases keep each descriptor row on one line.
constexpr ValueKind kCont = ValueKind::Continuous;
constexpr ValueKind kInt = ValueKind::Integer;
constexpr ValueKind kChoice = ValueKind::Choice;
constexpr ValueCurve kLin = ValueCurve::Linear;
constexpr ValueCurve kExp = ValueCurve::Exponential;
// Bipolar rows map linearly like Linear ones; every one of them (pan, tune, flt_env, penv_amt,
// amp_curve) spans a range symmetric about 0, so stored 0.5 is the centre.
constexpr ValueCurve kBi = ValueCurve::Bipolar;
constexpr ValueCurve kGain = ValueCurve::Gain;
constexpr ValueUnit kNone = ValueUnit::None;
constexpr ValueUnit kHz = ValueUnit::Hertz;
constexpr ValueUnit kMs = ValueUnit::Milliseconds;
constexpr ValueUnit kPct = ValueUnit::Percent;
constexpr ValueUnit kSemi = ValueUnit::Semitones;
}  // namespace

// clang-format off
const ValueDesc kValues[kParamCount] = {
    {0, "mode", "Mode", "MODE", kChoice, 0.0f, 1.0f, 0.0f, kLin, kNone, 2, kModeChoices},
    {1, "level", "Level", "LEVEL", kCont, 0.0f, 1.0f, 0.8f, kGain, kNone, 0, nullptr},
    {2, "pan", "Pan", "PAN", kCont, -100.0f, 100.0f, 0.5f, kBi, kPct, 0, nullptr},
    {3, "tune", "Tune", "TUNE", kCont, -48.0f, 48.0f, 0.5f, kBi, kSemi, 0, nullptr},
    {4, "poly", "Polyphony", "POLY", kInt, 1.0f, 8.0f, 8.0f, kLin, kNone, 0, nullptr},
    {5, "glide", "Glide", "GLIDE", kCont, 0.5f, 1000.0f, 0.0f, kExp, kMs, 0, nullptr},
    {6, "osc1_type", "Osc Type", "OSC TYPE", kChoice, 0.0f, 4.0f, 0.0f, kLin, kNone, 5, kOsc1TypeChoices},
    {7, "osc1_shape", "Shape", "SHAPE", kCont, 0.0f, 3.0f, 0.6667f, kLin, kNone, 0, nullptr},
    {8, "osc1_width", "Width", "WIDTH", kCont, 5.0f, 95.0f, 0.5f, kLin, kPct, 0, nullptr},
    {9, "osc1_bank", "Wave Bank", "BANK", kInt, 0.0f, 7.0f, 0.0f, kLin, kNone, 0, nullptr},
    {10, "osc1_detune", "Detune", "DETUNE", kCont, 0.0f, 100.0f, 0.0f, kLin, kPct, 0, nullptr},
    {11, "osc1_spread", "Spread", "SPREAD", kCont, 0.0f, 100.0f, 0.5f, kLin, kPct, 0, nullptr},
    {12, "osc1_unison", "Unison", "UNISON", kInt, 1.0f, 7.0f, 1.0f, kLin, kNone, 0, nullptr},
    {13, "osc1_fm_ratio", "FM Ratio", "FM RATIO", kCont, 0.25f, 16.0f, 0.3333f, kExp, kNone, 0, nullptr},
    {14, "osc1_fm_index", "FM Index", "FM INDEX", kCont, 0.0f, 12.0f, 0.0f, kLin, kNone, 0, nullptr},
    {15, "osc1_level", "Osc Level", "OSC LVL", kCont, 0.0f, 100.0f, 1.0f, kLin, kPct, 0, nullptr},
    {16, "sub_level", "Sub Level", "SUB LVL", kCont, 0.0f, 100.0f, 0.0f, kLin, kPct, 0, nullptr},
    {17, "sub_oct", "Sub Semi", "SUB SEMI", kInt, -24.0f, 24.0f, -12.0f, kLin, kSemi, 0, nullptr},
    {18, "sub_shape", "Sub Shape", "SUB SHP", kChoice, 0.0f, 3.0f, 0.0f, kLin, kNone, 4, kSubShapeChoices},
    {19, "noise_level", "Noise Lvl", "NOISE", kCont, 0.0f, 100.0f, 0.0f, kLin, kPct, 0, nullptr},
    {20, "noise_tone", "Noise Hz", "NOISE HZ", kCont, 80.0f, 18000.0f, 0.75f, kExp, kHz, 0, nullptr},
    {21, "noise_decay", "Noise Dec", "N DECAY", kCont, 2.0f, 2000.0f, 0.0f, kExp, kMs, 0, nullptr},
    {22, "click_level", "Click Lvl", "CLICK", kCont, 0.0f, 100.0f, 0.0f, kLin, kPct, 0, nullptr},
    {23, "click_hz", "Click Hz", "CLICK HZ", kCont, 300.0f, 12000.0f, 0.6f, kExp, kHz, 0, nullptr},
    {24, "noise_mode", "Noise Flt", "N FLT", kChoice, 0.0f, 2.0f, 0.0f, kLin, kNone, 3, kNoiseModeChoices},
    {25, "flt_type", "Filter", "FILTER", kChoice, 0.0f, 8.0f, 0.0f, kLin, kNone, 9, kFilterTypeChoices},
    {26, "flt_cutoff", "Cutoff", "CUTOFF", kCont, 20.0f, 20000.0f, 0.85f, kExp, kHz, 0, nullptr},
    {27, "flt_res", "Resonance", "RESO", kCont, 0.0f, 100.0f, 0.0f, kLin, kPct, 0, nullptr},
    {28, "flt_drive", "Flt Drive", "FLT DRV", kCont, 0.0f, 8.0f, 0.0f, kLin, kNone, 0, nullptr},
    {29, "flt_key", "Key Track", "KEY TRK", kCont, 0.0f, 100.0f, 0.0f, kLin, kPct, 0, nullptr},
    {30, "flt_env", "Flt Env", "FLT ENV", kCont, -96.0f, 96.0f, 0.5f, kBi, kSemi, 0, nullptr},
    {31, "hpf_hz", "HPF Hz", "HPF", kCont, 15.0f, 4000.0f, 0.0f, kExp, kHz, 0, nullptr},
    {32, "drive_amt", "Drive", "DRIVE", kCont, 0.0f, 12.0f, 0.0f, kLin, kNone, 0, nullptr},
    {33, "drive_mode", "Drive Mod", "DRV MODE", kChoice, 0.0f, 5.0f, 0.0f, kLin, kNone, 6, kDriveModeChoices},
    {34, "amp_atk", "Attack", "ATK", kCont, 0.5f, 5000.0f, 0.08f, kExp, kMs, 0, nullptr},
    {35, "amp_dec", "Decay", "DEC", kCont, 2.0f, 10000.0f, 0.45f, kExp, kMs, 0, nullptr},
    {36, "amp_sus", "Sustain", "SUS", kCont, 0.0f, 100.0f, 0.8f, kLin, kPct, 0, nullptr},
    {37, "amp_rel", "Release", "REL", kCont, 2.0f, 10000.0f, 0.35f, kExp, kMs, 0, nullptr},
    {38, "vel_amt", "Velocity", "VEL", kCont, 0.0f, 100.0f, 0.4f, kLin, kPct, 0, nullptr},
    {39, "fenv_atk", "Flt Atk", "F ATK", kCont, 0.5f, 5000.0f, 0.08f, kExp, kMs, 0, nullptr},
    {40, "fenv_dec", "Flt Dec", "F DEC", kCont, 2.0f, 10000.0f, 0.45f, kExp, kMs, 0, nullptr},
    {41, "fenv_sus", "Flt Sus", "F SUS", kCont, 0.0f, 100.0f, 0.0f, kLin, kPct, 0, nullptr},
    {42, "fenv_rel", "Flt Rel", "F REL", kCont, 2.0f, 10000.0f, 0.35f, kExp, kMs, 0, nullptr},
    {43, "penv_amt", "Pitch Env", "P ENV", kCont, -48.0f, 48.0f, 0.5f, kBi, kSemi, 0, nullptr},
    {44, "penv_dec", "Pitch Dec", "P DEC", kCont, 2.0f, 2000.0f, 0.25f, kExp, kMs, 0, nullptr},
    {45, "penv_curve", "Pitch Crv", "P CURVE", kCont, 0.0f, 1.0f, 0.5f, kLin, kNone, 0, nullptr},
    {46, "lfo_rate", "LFO Rate", "LFO HZ", kCont, 0.05f, 40.0f, 0.4f, kExp, kHz, 0, nullptr},
    {47, "lfo_shape", "LFO Shape", "LFO SHP", kChoice, 0.0f, 4.0f, 0.0f, kLin, kNone, 5, kLfoShapeChoices},
    {48, "lfo_pitch", "LFO Pitch", "LFO PIT", kCont, 0.0f, 12.0f, 0.0f, kLin, kSemi, 0, nullptr},
    {49, "lfo_cutoff", "LFO Cut", "LFO CUT", kCont, 0.0f, 60.0f, 0.0f, kLin, kSemi, 0, nullptr},
    {50, "lfo_amp", "LFO Amp", "LFO AMP", kCont, 0.0f, 100.0f, 0.0f, kLin, kPct, 0, nullptr},
    {51, "vel_cutoff", "Vel Cut", "VEL CUT", kCont, 0.0f, 48.0f, 0.0f, kLin, kSemi, 0, nullptr},
    {52, "amp_curve", "Env Curve", "E CURVE", kCont, -8.0f, 8.0f, 0.5f, kBi, kNone, 0, nullptr},
    {53, "drive_mix", "Drive Mix", "DRV MIX", kCont, 0.0f, 100.0f, 1.0f, kLin, kPct, 0, nullptr},
    {54, "choke_ms", "Choke Ms", "CHOKE", kCont, 1.0f, 50.0f, 0.411f, kExp, kMs, 0, nullptr},
    {55, "glide_vel", "Glide Vel", "GLD VEL", kCont, 0.0f, 100.0f, 0.0f, kLin, kPct, 0, nullptr},
    {56, "flam_ms", "Flam Ms", "FLAM", kCont, 0.0f, 40.0f, 0.0f, kLin, kMs, 0, nullptr},
    {57, "penv_mid", "Pitch Mid", "P MID", kCont, 0.0f, 24.0f, 0.0f, kLin, kSemi, 0, nullptr},
    {58, "body_dec", "Body Dec", "BODY DEC", kCont, 5.0f, 4000.0f, 0.0f, kExp, kMs, 0, nullptr},
};
// clang-format on

namespace {
// `names` by code; an unknown code takes code 0's name.
template <size_t N, class Code>
const char* nameOf(const char* const (&names)[N], Code code) {
    // The enum's code as an array index; a code past the end of `names` reads entry 0 instead of
    // running off the array.
    const auto row = static_cast<size_t>(code);
    return names[row < N ? row : 0];
}

// Entry i is the name of code i, so the order must follow the enum declarations: four kinds, four
// curves, six units.
const char* const kKindNames[] = {"cont", "int", "choice", "toggle"};
const char* const kCurveNames[] = {"lin", "exp", "bi", "gain"};
const char* const kUnitNames[] = {"none", "hz", "ms", "db", "pct", "semi"};
}  // namespace

// Each returns a pointer to a string literal with static storage, so callers may keep it.
const char* valueKindName(ValueKind kind) { return nameOf(kKindNames, kind); }
const char* valueCurveName(ValueCurve curve) { return nameOf(kCurveNames, curve); }
const char* valueUnitName(ValueUnit unit) { return nameOf(kUnitNames, unit); }

// Defaults are copied as stored values, so their meaning depends on the kind: continuous rows hold
// a curve position (tune 0.5 is 96 * 0.5 - 48 = 0 semitones, pan 0.5 is 0 %), while integer and
// choice rows hold the real value itself (poly 8, sub_oct -12). Glide, noise_decay, hpf_hz and
// body_dec default to stored 0, at or below kStoredOff.
ParamArray defaultParams() {
    ParamArray p;
    // Index i takes row i's def; with kValues[i].id == i this is also pid order.
    for (int i = 0; i < kParamCount; ++i) p[i] = kValues[i].def;
    return p;
}

// Linear scan of the 59 keys with an exact, case-sensitive byte comparison, so "Cutoff" or
// "flt_cutoff " finds nothing. The keys are all distinct and in pid order, so
// findParam("flt_cutoff") returns pid::flt_cutoff, 26.
int findParam(std::string_view key) {
    for (int i = 0; i < kParamCount; ++i) {
        if (key == kValues[i].key) return i;
    }
    // -1 also covers the empty key, since no row's key is empty.
    return -1;
}

// No bounds check on id: the caller keeps it in 0..58, as storedToNorm does before calling.
float finiteOrDefault(int id, float v) {
    // Usable values come back unchanged even outside the row's range: a continuous value of 5
    // stays 5 and is clamped only later by paramToReal. Infinity and NaN fail isUsable, as does
    // 1e20f itself.
    if (isUsable(v)) return v;
    return kValues[id].def;
}

}  // namespace qvn_engine
