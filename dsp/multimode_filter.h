#pragma once
// The voice's main filter: the state-variable filter (dsp/svf.h) for modes
// 0..4 and the MS20 filter (dsp/ms20.h) for modes 5 and 6, behind one tick.
// Both take the cutoff through the state-variable filter's mapping and
// tangent cache. Only one topology's state is live at a time: switching
// topology restarts the newly entered one from silence, switching within a
// topology keeps its state. A non-finite state in either clears the whole
// filter, which then yields 0 for that sample.
#include <type_traits>

#include "dsp/ms20.h"
#include "dsp/svf.h"

namespace qvn_dsp {

enum FilterMode : int {
    kFilterLow = 0,
    kFilterBand = 1,
    kFilterHigh = 2,
    kFilterNotch = 3,
    kFilterPeak = 4,
    kFilterMs20Low = 5,
    kFilterMs20High = 6,
    kFilterModeCount = 7,
};
static_assert(int(kFilterMs20Low) == int(kSvfModeCount));

struct MultimodeFilter {
    Svf svf;          // state-variable topology and the tangent cache
    Ms20 ms20;        // MS20 topology
    bool ms20Active;  // MS20 state is live (else the state-variable state is)

    // Sets the rate of both topologies; every state to silence.
    void prepare(double rate);
    // Every state to silence and the tangent cache invalidated; keeps what
    // prepare derived from the rate.
    void clear();
    // Filters one sample. Any float is accepted: cutoff, resonance, mode and
    // drive are clamped inside.
    float tick(float in, float cutoffHz, float resonance, float mode, float drive);

    // What a tick derives from its arguments: the tangent, the rounded mode,
    // the topology and the held values of that topology's run(), after
    // updating the tangent cache and switching topology as the tick does.
    struct Setup {
        bool ms20;      // the MS20 topology runs
        Svf::Held svf;  // the state-variable filter's, when it runs
        Ms20::Held ms;  // the MS20 filter's, when it runs
    };
    Setup setup(float cutoffHz, float mode, float resonance, float drive);
    // The rest of a tick, with a setup of this tick's arguments. Inline: a
    // voice runs it on every sample.
    float tickWith(const Setup& s, float in) {
        double out;
        const bool ok = s.ms20 ? ms20.run(in, s.ms, out) : svf.run(in, s.svf, out);
        if (!ok) {
            clear();
            return 0.0f;
        }
        return float(out);
    }
    // A clear forgot the setup: make it again before the next tickWith, as
    // tick would.
    bool needsSetup() const { return svf.cachedCutoff == -1.0; }
};

static_assert(std::is_trivially_copyable_v<MultimodeFilter> &&
              std::is_standard_layout_v<MultimodeFilter>);

// The level and main filter of a voice, on one sample pair: both channels
// scaled by `gain`, the left one filtered; in stereo the right one takes its
// own filter, else the filtered left. A filter that cleared itself is set up
// again before its next sample, as its tick would. An oscillator can run it
// on each pair as soon as it is made (ClassicOsc::process with a stage), so
// that the filter's chain of dependent steps overlaps the oscillator's work
// on the next sample.
struct FilterStage {
    MultimodeFilter* left;             // filter of the left channel
    MultimodeFilter* right;            // filter of the right channel, in stereo
    MultimodeFilter::Setup setups[2];  // of the left and right filters
    float cutoffHz;                    // the setups' arguments
    float mode;
    float resonance;
    float drive;
    float gain;   // level of both channels before the filter
    bool stereo;  // the right channel is filtered on its own

    // Both filters set up for the arguments.
    void prepare();
    void operator()(float& l, float& r) {
        l *= gain;
        r *= gain;
        filter(l, r);
    }
    // The filters alone, without the level.
    void filter(float& l, float& r) {
        if (left->needsSetup()) setups[0] = left->setup(cutoffHz, mode, resonance, drive);
        l = left->tickWith(setups[0], l);
        if (!stereo) {
            r = l;
            return;
        }
        if (right->needsSetup()) setups[1] = right->setup(cutoffHz, mode, resonance, drive);
        r = right->tickWith(setups[1], r);
    }
};

}  // namespace qvn_dsp
