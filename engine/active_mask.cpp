/*
 * Holds the section titles and one activity rule per parameter, and evaluates those rules.
 * activeParams walks every parameter's rule and marks it active when any alternative has all its
 * tests pass. A test passes when the voice value, or any lock's value for that id, passes. The
 * helpers is, above, below, all and rule build the rows as constexpr values, so the table is
 * constant data. testPasses maps stored values to real units first, so every limit is written in
 * the units the engine reads.
 */
#include "engine/active_mask.h"

#include <cmath>
#include <initializer_list>

#include "engine/param_mapping.h"

namespace qvn_engine {

// Indexed by Section value, so this order must match the order of the enum's declaration.
const SectionDesc kSections[kSectionCount] = {
    {"master", "Voice and master"},
    {"oscillator", "Main oscillator"},
    {"sub_noise_click", "Sub-oscillator, noise and click"},
    {"filter", "Filter"},
    {"amp_envelope", "Amplitude envelope"},
    {"filter_envelope", "Filter envelope"},
    {"pitch_envelope", "Pitch envelope"},
    {"lfo", "LFO"},
    {"drive", "Master drive"},
    {"drum", "Drum"},
};

namespace {

using S = Section;

// Bit v of the set stands for whole value v, so the values must lie in 0..63 for the shift to be
// defined. Example: is(pid::osc1_type, {0, 2}) sets bits 0 and 2, giving set = 5.
constexpr ValueTest is(int id, std::initializer_list<int> values) {
    ValueTest t{static_cast<int8_t>(id), TestKind::In, 0, 0.0f};
    for (int v : values) t.set |= uint64_t{1} << v;
    return t;
}
constexpr ValueTest above(int id, float limit) {
    return {static_cast<int8_t>(id), TestKind::Above, 0, limit};
}
constexpr ValueTest below(int id, float limit) {
    return {static_cast<int8_t>(id), TestKind::Below, 0, limit};
}

// Copies the tests in order and counts them; an empty list gives count 0, an alternative that
// always passes.
constexpr ActiveAlternative all(std::initializer_list<ValueTest> tests) {
    ActiveAlternative a{};
    for (const ValueTest& t : tests) a.tests[a.count++] = t;
    return a;
}

// Alternatives are copied in order. An empty list leaves count 0, and such a rule is never active
// (as for choke_ms).
constexpr ActiveRule rule(Section section, Scope scope, const char* reason,
                          std::initializer_list<ActiveAlternative> alts) {
    ActiveRule r{section, scope, 0, {}, reason};
    for (const ActiveAlternative& a : alts) r.alts[r.count++] = a;
    return r;
}

// One alternative with no tests, so it always passes; reason stays empty, as the header asks for
// always-active rows.
constexpr ActiveRule always(Section section, Scope scope = Scope::Voice) {
    return rule(section, scope, "", {all({})});
}

// Tests that recur. A level of 0 leaves its source out altogether; the
// filter type OFF bypasses the filter and everything that moves its cutoff.
constexpr ValueTest kOscHeard = above(pid::osc1_level, 0.0f);
constexpr ValueTest kNoiseHeard = above(pid::noise_level, 0.0f);
// Whole values 0 to 7 are the filter types that run; every other whole value fails, which per
// kFilterReason includes OFF.
constexpr ValueTest kFilterOn = is(pid::flt_type, {0, 1, 2, 3, 4, 5, 6, 7});
// mode 0 is the SYNTH mode the amp_sus and amp_rel reasons name; DRUM is tested elsewhere as mode
// 1.
constexpr ValueTest kSynth = is(pid::mode, {0});

constexpr const char* kFilterReason = "only when a filter is on (flt_type other than OFF)";
constexpr const char* kFenvReason = "only when a filter is on and flt_env moves the cutoff (not 0)";
constexpr const char* kPenvReason = "only when penv_amt is not 0";

constexpr ActiveRule kFilterRule = rule(S::Filter, Scope::Voice, kFilterReason, {all({kFilterOn})});
// A nonzero flt_env is written as two alternatives, above 0 or below 0, because a test checks one
// bound only; an amount of exactly 0 fails both.
constexpr ActiveRule kFenvRule = rule(
    S::FilterEnvelope, Scope::Voice, kFenvReason,
    {all({kFilterOn, above(pid::flt_env, 0.0f)}), all({kFilterOn, below(pid::flt_env, 0.0f)})});
// Same split as kFenvRule: penv_amt above or below 0, so only exactly 0 leaves the pitch envelope
// inactive.
constexpr ActiveRule kPenvRule =
    rule(S::PitchEnvelope, Scope::Voice, kPenvReason,
         {all({above(pid::penv_amt, 0.0f)}), all({below(pid::penv_amt, 0.0f)})});

}  // namespace

// Why each rule holds: the note after the row says which use of the value
// the alternatives follow (engine/voice_controls.cpp, voice_render.cpp,
// engine_state.cpp, master.cpp).
const ActiveRule kActiveRules[kParamCount] = {
    /* mode */ always(S::Master),
    /* level */ always(S::Master, Scope::Job),
    /* pan */ always(S::Master, Scope::Job),
    /* tune */ always(S::Master),
    /* poly */ always(S::Master, Scope::Job),
    /* glide */ always(S::Master),
    // The oscillator type also decides whether the voice runs in stereo,
    // which changes how many noise draws the noise layer takes.
    /* osc1_type */
    rule(S::Oscillator, Scope::Voice, "only when the oscillator or the noise layer is heard",
         {all({kOscHeard}), all({kNoiseHeard})}),
    /* osc1_shape */
    rule(S::Oscillator, Scope::Voice, "only with an OSC, SUPERSAW or WAVE oscillator that is heard",
         {all({is(pid::osc1_type, {0, 1, 2}), kOscHeard})}),
    // FM: the modulator's feedback, which an index of 0 leaves unheard.
    /* osc1_width */
    rule(S::Oscillator, Scope::Voice,
         "only with an OSC or WAVE oscillator, or an FM oscillator with osc1_fm_index above 0, "
         "that is heard",
         {all({is(pid::osc1_type, {0, 2}), kOscHeard}),
          all({is(pid::osc1_type, {3}), kOscHeard, above(pid::osc1_fm_index, 0.0f)})}),
    /* osc1_bank */
    rule(S::Oscillator, Scope::Voice, "only with a WAVE oscillator that is heard",
         {all({is(pid::osc1_type, {2}), kOscHeard})}),
    // WAVE: a detune above 0 also makes the voice stereo (the noise layer's draws).
    /* osc1_detune */
    rule(S::Oscillator, Scope::Voice,
         "only with a SUPERSAW or WAVE oscillator, or an OSC oscillator with unison above 1, that "
         "is heard (WAVE: or with the noise layer)",
         {all({is(pid::osc1_type, {0}), above(pid::osc1_unison, 1.0f), kOscHeard}),
          all({is(pid::osc1_type, {1, 2}), kOscHeard}),
          all({is(pid::osc1_type, {2}), kNoiseHeard})}),
    /* osc1_spread */
    rule(S::Oscillator, Scope::Voice,
         "only with the noise layer, or a SUPERSAW, WAVE or NOISE oscillator, or an OSC "
         "oscillator with unison above 1, that is heard",
         {all({is(pid::osc1_type, {0}), above(pid::osc1_unison, 1.0f), kOscHeard}),
          all({is(pid::osc1_type, {1, 2, 4}), kOscHeard}), all({kNoiseHeard})}),
    /* osc1_unison */
    rule(S::Oscillator, Scope::Voice, "only with an OSC oscillator that is heard",
         {all({is(pid::osc1_type, {0}), kOscHeard})}),
    /* osc1_fm_ratio */
    rule(S::Oscillator, Scope::Voice,
         "only with an FM oscillator that is heard and an osc1_fm_index above 0",
         {all({is(pid::osc1_type, {3}), kOscHeard, above(pid::osc1_fm_index, 0.0f)})}),
    /* osc1_fm_index */
    rule(S::Oscillator, Scope::Voice, "only with an FM oscillator that is heard",
         {all({is(pid::osc1_type, {3}), kOscHeard})}),
    /* osc1_level */ always(S::Oscillator),
    /* sub_level */ always(S::SubNoiseClick),
    /* sub_oct */
    rule(S::SubNoiseClick, Scope::Voice, "only when sub_level is above 0",
         {all({above(pid::sub_level, 0.0f)})}),
    /* sub_shape */
    rule(S::SubNoiseClick, Scope::Voice, "only when sub_level is above 0",
         {all({above(pid::sub_level, 0.0f)})}),
    /* noise_level */ always(S::SubNoiseClick),
    /* noise_tone */
    rule(S::SubNoiseClick, Scope::Voice, "only when noise_level is above 0", {all({kNoiseHeard})}),
    /* noise_decay */
    rule(S::SubNoiseClick, Scope::Voice, "only when noise_level is above 0", {all({kNoiseHeard})}),
    /* click_level */ always(S::SubNoiseClick),
    /* click_hz */
    rule(S::SubNoiseClick, Scope::Voice, "only when click_level is above 0",
         {all({above(pid::click_level, 0.0f)})}),
    /* noise_mode */
    rule(S::SubNoiseClick, Scope::Voice, "only when noise_level is above 0", {all({kNoiseHeard})}),
    /* flt_type */ always(S::Filter),
    /* flt_cutoff */ kFilterRule,
    /* flt_res */ kFilterRule,
    /* flt_drive */ kFilterRule,
    /* flt_key */ kFilterRule,
    /* flt_env */ kFilterRule,
    /* hpf_hz */ always(S::Filter),
    /* drive_amt */
    rule(S::Drive, Scope::Job, "only when drive_mix is above 0",
         {all({above(pid::drive_mix, 0.0f)})}),
    /* drive_mode */
    rule(S::Drive, Scope::Job, "only when drive_amt and drive_mix are above 0",
         {all({above(pid::drive_amt, 0.0f), above(pid::drive_mix, 0.0f)})}),
    /* amp_atk */ always(S::AmpEnvelope),
    /* amp_dec */ always(S::AmpEnvelope),
    // DRUM forces the sustain to 0 and ignores the end of a note.
    /* amp_sus */
    rule(S::AmpEnvelope, Scope::Voice, "only in SYNTH mode (DRUM holds no sustain)",
         {all({kSynth})}),
    /* amp_rel */
    rule(S::AmpEnvelope, Scope::Voice, "only in SYNTH mode (DRUM notes end by their decay)",
         {all({kSynth})}),
    /* vel_amt */ always(S::AmpEnvelope),
    /* fenv_atk */ kFenvRule,
    /* fenv_dec */ kFenvRule,
    /* fenv_sus */ kFenvRule,
    /* fenv_rel */
    rule(S::FilterEnvelope, Scope::Voice,
         "only in SYNTH mode when a filter is on and flt_env moves the cutoff (not 0)",
         {all({kSynth, kFilterOn, above(pid::flt_env, 0.0f)}),
          all({kSynth, kFilterOn, below(pid::flt_env, 0.0f)})}),
    /* penv_amt */ always(S::PitchEnvelope),
    /* penv_dec */ kPenvRule,
    /* penv_curve */ kPenvRule,
    // The LFO's wraps draw its sample-and-hold value from the voice's noise
    // generator, so its rate moves every later noise draw too.
    /* lfo_rate */
    rule(S::Lfo, Scope::Voice,
         "only when the LFO moves pitch, level or an active cutoff, or a noise source "
         "(noise layer, click, NOISE oscillator) is heard",
         {all({above(pid::lfo_pitch, 0.0f)}), all({above(pid::lfo_amp, 0.0f)}),
          all({kFilterOn, above(pid::lfo_cutoff, 0.0f)}), all({kNoiseHeard}),
          all({above(pid::click_level, 0.0f)}), all({is(pid::osc1_type, {4}), kOscHeard})}),
    /* lfo_shape */
    rule(S::Lfo, Scope::Voice, "only when the LFO moves pitch, level or an active cutoff",
         {all({above(pid::lfo_pitch, 0.0f)}), all({above(pid::lfo_amp, 0.0f)}),
          all({kFilterOn, above(pid::lfo_cutoff, 0.0f)})}),
    /* lfo_pitch */ always(S::Lfo),
    /* lfo_cutoff */ rule(S::Lfo, Scope::Voice, kFilterReason, {all({kFilterOn})}),
    /* lfo_amp */ always(S::Lfo),
    /* vel_cutoff */ kFilterRule,
    /* amp_curve */ always(S::AmpEnvelope),
    /* drive_mix */
    rule(S::Drive, Scope::Job, "only when drive_amt is above 0",
         {all({above(pid::drive_amt, 0.0f)})}),
    /* choke_ms */ rule(S::Drum, Scope::Voice, "never: this engine does not use it", {}),
    // The threshold decides gliding when glide is on, and legato when poly is 1.
    /* glide_vel */
    rule(S::Master, Scope::Job, "only when glide is on (above 0.5 ms) or poly is 1",
         {all({above(pid::glide, 0.5f)}), all({is(pid::poly, {1})})}),
    /* flam_ms */
    rule(S::Drum, Scope::Voice, "only when the noise layer or a NOISE oscillator is heard",
         {all({kNoiseHeard}), all({is(pid::osc1_type, {4}), kOscHeard})}),
    /* penv_mid */
    rule(S::Drum, Scope::Voice, "only when penv_amt is above 0.1 semitone",
         {all({above(pid::penv_amt, 0.1f)})}),
    /* body_dec */
    rule(S::Drum, Scope::Voice, "only in DRUM mode with the oscillator heard",
         {all({is(pid::mode, {1}), kOscHeard})}),
};

// Reads the stored value as a voice would: finiteOrDefault replaces an unusable value with the
// row's default, then paramToReal converts it to real units, so a limit such as 0.5 for glide is
// in the real scale.
bool testPasses(const ValueTest& test, float stored) {
    const float real = paramToReal(test.id, finiteOrDefault(test.id, stored));
    switch (test.kind) {
        case TestKind::In: {
            // The negated range check also rejects NaN. Values outside 0..63 have no bit and fail.
            // The cast keeps only the whole part, so 2.7 tests bit 2.
            if (!(real >= 0.0f && real < 64.0f)) return false;
            return ((test.set >> static_cast<int>(real)) & 1u) != 0;
        }
        // Both comparisons are strict: a value equal to the limit fails, so above(x, 0.0f) is
        // false when x is exactly 0.
        case TestKind::Above:
            return real > test.limit;
        case TestKind::Below:
            return real < test.limit;
    }
    // Reached only for a kind outside the three the enum names; such a test fails.
    return false;
}

namespace {

// A lock may later overwrite the voice value for the ids in its mask, so a test passes if the
// current value or any lock's value for that id passes. A lock's values are read only for ids its
// mask has. Each test is judged on its own, so one alternative may pass on values taken from
// different sources.
bool passesAny(const ValueTest& test, const ParamArray& p, const LockValues* locks,
               size_t lockCount) {
    if (testPasses(test, p[test.id])) return true;
    for (size_t i = 0; i < lockCount; ++i) {
        if (locks[i].mask->has(test.id) && testPasses(test, locks[i].values[test.id])) return true;
    }
    return false;
}

}  // namespace

// For each id, the first alternative whose tests all pass adds the id and ends that id's search.
// Example: osc1_bank with osc1_type 2 and osc1_level 0.5 passes its single alternative. With
// osc1_level 0 and no lock setting it above 0, kOscHeard fails and osc1_bank stays out of the
// mask.
ParamMask activeParams(const ParamArray& p, const LockValues* locks, size_t lockCount) {
    // Starts empty, so an id is inactive unless its rule passes; a rule with count 0 never adds
    // its id.
    ParamMask mask{};
    for (int id = 0; id < kParamCount; ++id) {
        const ActiveRule& r = kActiveRules[id];
        for (int a = 0; a < r.count; ++a) {
            const ActiveAlternative& alt = r.alts[a];
            bool passes = true;
            // Stops at the first failing test; an alternative with count 0 leaves passes true and
            // so always passes.
            for (int t = 0; t < alt.count && passes; ++t)
                passes = passesAny(alt.tests[t], p, locks, lockCount);
            if (passes) {
                mask.add(id);
                // One passing alternative is enough, so the remaining ones are not checked.
                break;
            }
        }
    }
    return mask;
}

}  // namespace qvn_engine
