/*
 * Pins every row of the parameter table kValues to an expected copy, field by field. It then
 * checks rules across rows: keys are unique, each choice row has one non-null label per step,
 * non-continuous rows use linear curves, and bipolar rows are symmetric around 0. Further tests
 * cover exact key lookup through findParam, the default set from defaultParams, the word and bit
 * layout of ParamMask and how finiteOrDefault replaces non-finite or huge values. Each default is
 * fed through paramToReal and compared as %g text, so the table and the mapping must agree.
 */
#include "engine/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "engine/param_mapping.h"

namespace qvn_engine {
namespace {

// The parameter table row by row; the real default is the six-digit %g text
// that --values-json prints.
struct Row {
    const char* key;
    const char* name;
    const char* label;
    // Text from valueKindName: cont, int or choice.
    const char* kind;
    double min;
    double max;
    // Stored default: a 0 to 1 position on cont rows, but the real value itself on int and choice
    // rows, as poly's 8 and sub_oct's -12 show.
    double def;
    const char* curve;
    const char* unit;
    // For example, osc1_fm_ratio's 0.3333 maps to 0.25 x 64^0.3333 = 0.999861, not 1.
    const char* defReal;
    // Number of labels, and 0 on every row that is not a choice.
    int choiceCount;
};

// clang-format off
const Row kExpected[kParamCount] = {
    {"mode", "Mode", "MODE", "choice", 0, 1, 0, "lin", "none", "0", 2},
    {"level", "Level", "LEVEL", "cont", 0, 1, 0.8, "gain", "none", "1", 0},
    {"pan", "Pan", "PAN", "cont", -100, 100, 0.5, "bi", "pct", "0", 0},
    {"tune", "Tune", "TUNE", "cont", -48, 48, 0.5, "bi", "semi", "0", 0},
    {"poly", "Polyphony", "POLY", "int", 1, 8, 8, "lin", "none", "8", 0},
    {"glide", "Glide", "GLIDE", "cont", 0.5, 1000, 0, "exp", "ms", "0.5", 0},
    {"osc1_type", "Osc Type", "OSC TYPE", "choice", 0, 4, 0, "lin", "none", "0", 5},
    {"osc1_shape", "Shape", "SHAPE", "cont", 0, 3, 0.6667, "lin", "none", "2.0001", 0},
    {"osc1_width", "Width", "WIDTH", "cont", 5, 95, 0.5, "lin", "pct", "50", 0},
    {"osc1_bank", "Wave Bank", "BANK", "int", 0, 7, 0, "lin", "none", "0", 0},
    {"osc1_detune", "Detune", "DETUNE", "cont", 0, 100, 0, "lin", "pct", "0", 0},
    {"osc1_spread", "Spread", "SPREAD", "cont", 0, 100, 0.5, "lin", "pct", "50", 0},
    {"osc1_unison", "Unison", "UNISON", "int", 1, 7, 1, "lin", "none", "1", 0},
    {"osc1_fm_ratio", "FM Ratio", "FM RATIO", "cont", 0.25, 16, 0.3333, "exp", "none", "0.999861", 0},
    {"osc1_fm_index", "FM Index", "FM INDEX", "cont", 0, 12, 0, "lin", "none", "0", 0},
    {"osc1_level", "Osc Level", "OSC LVL", "cont", 0, 100, 1, "lin", "pct", "100", 0},
    {"sub_level", "Sub Level", "SUB LVL", "cont", 0, 100, 0, "lin", "pct", "0", 0},
    {"sub_oct", "Sub Semi", "SUB SEMI", "int", -24, 24, -12, "lin", "semi", "-12", 0},
    {"sub_shape", "Sub Shape", "SUB SHP", "choice", 0, 3, 0, "lin", "none", "0", 4},
    {"noise_level", "Noise Lvl", "NOISE", "cont", 0, 100, 0, "lin", "pct", "0", 0},
    {"noise_tone", "Noise Hz", "NOISE HZ", "cont", 80, 18000, 0.75, "exp", "hz", "4647.58", 0},
    {"noise_decay", "Noise Dec", "N DECAY", "cont", 2, 2000, 0, "exp", "ms", "2", 0},
    {"click_level", "Click Lvl", "CLICK", "cont", 0, 100, 0, "lin", "pct", "0", 0},
    {"click_hz", "Click Hz", "CLICK HZ", "cont", 300, 12000, 0.6, "exp", "hz", "2743.83", 0},
    {"noise_mode", "Noise Flt", "N FLT", "choice", 0, 2, 0, "lin", "none", "0", 3},
    {"flt_type", "Filter", "FILTER", "choice", 0, 8, 0, "lin", "none", "0", 9},
    {"flt_cutoff", "Cutoff", "CUTOFF", "cont", 20, 20000, 0.85, "exp", "hz", "7096.27", 0},
    {"flt_res", "Resonance", "RESO", "cont", 0, 100, 0, "lin", "pct", "0", 0},
    {"flt_drive", "Flt Drive", "FLT DRV", "cont", 0, 8, 0, "lin", "none", "0", 0},
    {"flt_key", "Key Track", "KEY TRK", "cont", 0, 100, 0, "lin", "pct", "0", 0},
    {"flt_env", "Flt Env", "FLT ENV", "cont", -96, 96, 0.5, "bi", "semi", "0", 0},
    {"hpf_hz", "HPF Hz", "HPF", "cont", 15, 4000, 0, "exp", "hz", "15", 0},
    {"drive_amt", "Drive", "DRIVE", "cont", 0, 12, 0, "lin", "none", "0", 0},
    {"drive_mode", "Drive Mod", "DRV MODE", "choice", 0, 5, 0, "lin", "none", "0", 6},
    {"amp_atk", "Attack", "ATK", "cont", 0.5, 5000, 0.08, "exp", "ms", "1.04465", 0},
    {"amp_dec", "Decay", "DEC", "cont", 2, 10000, 0.45, "exp", "ms", "92.3776", 0},
    {"amp_sus", "Sustain", "SUS", "cont", 0, 100, 0.8, "lin", "pct", "80", 0},
    {"amp_rel", "Release", "REL", "cont", 2, 10000, 0.35, "exp", "ms", "39.4157", 0},
    {"vel_amt", "Velocity", "VEL", "cont", 0, 100, 0.4, "lin", "pct", "40", 0},
    {"fenv_atk", "Flt Atk", "F ATK", "cont", 0.5, 5000, 0.08, "exp", "ms", "1.04465", 0},
    {"fenv_dec", "Flt Dec", "F DEC", "cont", 2, 10000, 0.45, "exp", "ms", "92.3776", 0},
    {"fenv_sus", "Flt Sus", "F SUS", "cont", 0, 100, 0, "lin", "pct", "0", 0},
    {"fenv_rel", "Flt Rel", "F REL", "cont", 2, 10000, 0.35, "exp", "ms", "39.4157", 0},
    {"penv_amt", "Pitch Env", "P ENV", "cont", -48, 48, 0.5, "bi", "semi", "0", 0},
    {"penv_dec", "Pitch Dec", "P DEC", "cont", 2, 2000, 0.25, "exp", "ms", "11.2468", 0},
    {"penv_curve", "Pitch Crv", "P CURVE", "cont", 0, 1, 0.5, "lin", "none", "0.5", 0},
    {"lfo_rate", "LFO Rate", "LFO HZ", "cont", 0.05, 40, 0.4, "exp", "hz", "0.72478", 0},
    {"lfo_shape", "LFO Shape", "LFO SHP", "choice", 0, 4, 0, "lin", "none", "0", 5},
    {"lfo_pitch", "LFO Pitch", "LFO PIT", "cont", 0, 12, 0, "lin", "semi", "0", 0},
    {"lfo_cutoff", "LFO Cut", "LFO CUT", "cont", 0, 60, 0, "lin", "semi", "0", 0},
    {"lfo_amp", "LFO Amp", "LFO AMP", "cont", 0, 100, 0, "lin", "pct", "0", 0},
    {"vel_cutoff", "Vel Cut", "VEL CUT", "cont", 0, 48, 0, "lin", "semi", "0", 0},
    {"amp_curve", "Env Curve", "E CURVE", "cont", -8, 8, 0.5, "bi", "none", "0", 0},
    {"drive_mix", "Drive Mix", "DRV MIX", "cont", 0, 100, 1, "lin", "pct", "100", 0},
    {"choke_ms", "Choke Ms", "CHOKE", "cont", 1, 50, 0.411, "exp", "ms", "4.99202", 0},
    {"glide_vel", "Glide Vel", "GLD VEL", "cont", 0, 100, 0, "lin", "pct", "0", 0},
    {"flam_ms", "Flam Ms", "FLAM", "cont", 0, 40, 0, "lin", "ms", "0", 0},
    {"penv_mid", "Pitch Mid", "P MID", "cont", 0, 24, 0, "lin", "semi", "0", 0},
    {"body_dec", "Body Dec", "BODY DEC", "cont", 5, 4000, 0, "exp", "ms", "5", 0},
};
// clang-format on

std::string g6(float v) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros, so 20 x 1000^0.85 prints as
    // 7096.27 and a default of 1 prints as 1.
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

TEST(Params, EveryRowHoldsItsExpectedFields) {
    for (int i = 0; i < kParamCount; ++i) {
        const ValueDesc& d = kValues[i];
        const Row& r = kExpected[i];
        SCOPED_TRACE(r.key);
        // Row i must carry id i, so the table can be indexed directly by id.
        EXPECT_EQ(d.id, i);
        EXPECT_STREQ(d.key, r.key);
        EXPECT_STREQ(d.name, r.name);
        EXPECT_STREQ(d.label, r.label);
        EXPECT_STREQ(valueKindName(d.kind), r.kind);
        // The expected numbers are double literals, and casting them to float rounds 0.8 the same
        // way the table's float value is rounded.
        EXPECT_EQ(d.min, static_cast<float>(r.min));
        EXPECT_EQ(d.max, static_cast<float>(r.max));
        EXPECT_EQ(d.def, static_cast<float>(r.def));
        EXPECT_STREQ(valueCurveName(d.curve), r.curve);
        EXPECT_STREQ(valueUnitName(d.unit), r.unit);
        // Comparing text instead of floats tolerates differences below the sixth significant
        // digit.
        EXPECT_EQ(g6(paramToReal(i, d.def)), r.defReal);
        EXPECT_EQ(d.choiceCount, r.choiceCount);
        // A choices array exists exactly on the rows that have labels.
        EXPECT_EQ(d.choices != nullptr, r.choiceCount != 0);
    }
}

TEST(Params, TableInvariants) {
    std::set<std::string> keys;
    int choiceRows = 0;
    for (int i = 0; i < kParamCount; ++i) {
        const ValueDesc& d = kValues[i];
        SCOPED_TRACE(d.key);
        // insert reports false in .second when the key was already seen.
        EXPECT_TRUE(keys.insert(d.key).second) << "duplicate key";
        if (d.kind == ValueKind::Choice) {
            ++choiceRows;
            EXPECT_EQ(d.min, 0.0f);
            // A choice row runs from 0 to max, so flt_type's max of 8 needs 9 labels.
            EXPECT_EQ(d.max + 1.0f, static_cast<float>(d.choiceCount));
            for (int c = 0; c < d.choiceCount; ++c) EXPECT_NE(d.choices[c], nullptr);
        }
        if (d.kind != ValueKind::Continuous) {
            // Curves apply only to continuous rows, and int and choice rows stay linear.
            EXPECT_EQ(d.curve, ValueCurve::Linear);
        }
        if (d.curve == ValueCurve::Bipolar) {
            // Bipolar rows are symmetric, and their middle position 0.5 maps to exactly 0.
            EXPECT_EQ(d.min, -d.max);
            EXPECT_EQ(d.def, 0.5f);
            EXPECT_EQ(paramToReal(i, d.def), 0.0f);
        }
    }
    // The seven are mode, osc1_type, sub_shape, noise_mode, flt_type, drive_mode and lfo_shape.
    EXPECT_EQ(choiceRows, 7);
}

TEST(Params, ChoiceLabels) {
    // Each choice row points at its own named label array, and one label of each array is
    // spot-checked.
    EXPECT_EQ(kValues[pid::mode].choices, kModeChoices);
    EXPECT_STREQ(kModeChoices[1], "DRUM");
    EXPECT_EQ(kValues[pid::osc1_type].choices, kOsc1TypeChoices);
    EXPECT_STREQ(kOsc1TypeChoices[4], "NOISE");
    EXPECT_EQ(kValues[pid::sub_shape].choices, kSubShapeChoices);
    EXPECT_STREQ(kSubShapeChoices[3], "PULSE");
    EXPECT_EQ(kValues[pid::noise_mode].choices, kNoiseModeChoices);
    EXPECT_STREQ(kNoiseModeChoices[1], "BP");
    EXPECT_EQ(kValues[pid::flt_type].choices, kFilterTypeChoices);
    EXPECT_STREQ(kFilterTypeChoices[3], "SVF NOTCH");
    EXPECT_STREQ(kFilterTypeChoices[8], "OFF");
    EXPECT_EQ(kValues[pid::drive_mode].choices, kDriveModeChoices);
    EXPECT_STREQ(kDriveModeChoices[5], "TAPE");
    EXPECT_EQ(kValues[pid::lfo_shape].choices, kLfoShapeChoices);
    EXPECT_STREQ(kLfoShapeChoices[4], "S&H");
}

TEST(Params, IdNamesFollowTheKeys) {
    // flt_cutoff is id 26 and body_dec the last of the 59 ids, and findParam on each key returns
    // that row's index.
    EXPECT_EQ(pid::flt_cutoff, 26);
    EXPECT_EQ(pid::body_dec, kParamCount - 1);
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(findParam(kValues[i].key), i);
}

TEST(Params, KeyLookupIsExact) {
    EXPECT_EQ(findParam("flt_cutoff"), 26);
    // Matching is case-sensitive and needs the whole key, so a prefix or a trailing space finds
    // nothing.
    EXPECT_EQ(findParam("FLT_CUTOFF"), -1);
    EXPECT_EQ(findParam("flt_cutof"), -1);
    EXPECT_EQ(findParam("flt_cutoff "), -1);
    // The string is six characters long: mode, a NUL and x. The NUL does not end the comparison,
    // so it does not match mode.
    EXPECT_EQ(findParam(std::string("mode\0x", 6)), -1);
    EXPECT_EQ(findParam(""), -1);
}

TEST(Params, DefaultSet) {
    ParamArray p = defaultParams();
    // Indices 0, 1, 4, 12 and 17 are mode, level, poly, osc1_unison and sub_oct.
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 0.8f);
    EXPECT_EQ(p[4], 8.0f);
    EXPECT_EQ(p[12], 1.0f);
    EXPECT_EQ(p[17], -12.0f);
    for (int i = 0; i < kParamCount; ++i) {
        EXPECT_EQ(p[i], kValues[i].def);
        // Only continuous defaults are positions in 0 to 1, since poly's 8 and sub_oct's -12 lie
        // outside.
        if (kValues[i].kind == ValueKind::Continuous) {
            EXPECT_GE(p[i], 0.0f);
            EXPECT_LE(p[i], 1.0f);
        }
    }
}

TEST(Params, MaskBitPositions) {
    ParamMask m;
    // The mask is zeroed with memset so that every word starts clear.
    std::memset(&m, 0, sizeof m);
    EXPECT_TRUE(m.empty());
    // Id i sets bit i % 32 of words[i / 32], so 31 is the top bit of word 0 and 32 the bottom bit
    // of word 1.
    m.add(31);
    EXPECT_EQ(m.words[0], 0x80000000u);
    m.add(32);
    EXPECT_EQ(m.words[1], 0x1u);
    // Id 58, the last one, is bit 26 of word 1.
    m.add(58);
    EXPECT_EQ(m.words[1], 0x1u | (1u << 26));
    // Ids 59, 127 and -1 lie outside the table and set nothing, which leaves words 2 and 3 zero.
    m.add(59);
    m.add(127);
    m.add(-1);
    EXPECT_EQ(m.words[2], 0u);
    EXPECT_EQ(m.words[3], 0u);
    EXPECT_TRUE(m.has(31) && m.has(32) && m.has(58));
    // has is false both for unset ids and for ids outside the table.
    EXPECT_FALSE(m.has(0) || m.has(30) || m.has(59) || m.has(-1));
    EXPECT_FALSE(m.empty());
}

TEST(Params, FiniteOrDefault) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Id 26 is flt_cutoff, whose default is 0.85, and NaN, both infinities and magnitudes of 1e20
    // all give that default.
    EXPECT_EQ(finiteOrDefault(26, nan), 0.85f);
    EXPECT_EQ(finiteOrDefault(26, 1e20f), 0.85f);
    EXPECT_EQ(finiteOrDefault(26, -1e20f), 0.85f);
    EXPECT_EQ(finiteOrDefault(26, inf), 0.85f);
    EXPECT_EQ(finiteOrDefault(26, -inf), 0.85f);
    // Finite values below 1e20 pass through unclamped, even outside 0 to 1.
    EXPECT_EQ(finiteOrDefault(26, 5.0f), 5.0f);
    EXPECT_EQ(finiteOrDefault(26, -0.5f), -0.5f);
    // The float just below 1e20 is kept, so 1e20 is the smallest magnitude replaced.
    EXPECT_EQ(finiteOrDefault(26, std::nextafter(1e20f, 0.0f)), std::nextafter(1e20f, 0.0f));
    // Id 4 is poly, so NaN gives its real default of 8.
    EXPECT_EQ(finiteOrDefault(4, nan), 8.0f);
}

}  // namespace
}  // namespace qvn_engine
