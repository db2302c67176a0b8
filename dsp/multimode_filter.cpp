/*
 * Turns a tick's arguments into a Setup. It rounds the mode, picks the topology and clears the
 * newly entered one on a switch. It then gets the tangent from the state-variable filter's cache
 * and builds that topology's Held. tick is setup followed by tickWith.
 */
#include "dsp/multimode_filter.h"

#include "dsp/numeric.h"

namespace qvn_dsp {

void MultimodeFilter::prepare(double rate) {
    svf.prepare(rate);
    ms20.prepare(rate);
    ms20Active = false;
}

void MultimodeFilter::clear() {
    svf.clear();
    ms20.clear();
    ms20Active = false;
}

MultimodeFilter::Setup MultimodeFilter::setup(float cutoffHz, float mode, float resonance,
                                              float drive) {
    const FilterMode m = FilterMode(modeIndex(mode, kFilterModeCount));
    // Mode 6 maps to Ms20Mode 1, the high-pass.
    const bool useMs20 = m >= kFilterMs20Low;
    // Only the entered topology is cleared; the one left keeps stale state but does not run.
    if (useMs20 != ms20Active) {
        if (useMs20) {
            ms20.clear();
        } else {
            svf.clear();
        }
        ms20Active = useMs20;
    }
    // After the switch: a cleared tangent cache is filled again here.
    const double g = svf.gain(cutoffHz);
    Setup s{};
    s.ms20 = useMs20;
    if (useMs20) {
        s.ms = Ms20::hold(g, resonance, Ms20Mode(m - kFilterMs20Low), drive);
    } else {
        s.svf = Svf::hold(g, resonance, SvfMode(m), drive);
    }
    return s;
}

void FilterStage::prepare() {
    setups[0] = left->setup(cutoffHz, mode, resonance, drive);
    // In mono, setups[1] stays as it was, because filter copies the left output to the right.
    if (stereo) setups[1] = right->setup(cutoffHz, mode, resonance, drive);
}

float MultimodeFilter::tick(float in, float cutoffHz, float resonance, float mode, float drive) {
    return tickWith(setup(cutoffHz, mode, resonance, drive), in);
}

}  // namespace qvn_dsp
