#pragma once
// Frequency in Hz of a note on the note-number scale (69 is 440 Hz), held
// within [8 Hz, 0.48 x rate] so that no oscillator runs at or above Nyquist.
// One template serves a single note and the lanes of a block of notes (a
// falling pitch envelope moves the note every frame): each lane is the
// scalar's operations on its own note, so both give the same bits.
#include "dsp/lanes.h"
#include "dsp/math.h"

namespace qvn_dsp {

template <class V>
QVN_INLINE V noteFrequencyLanes(V note, double sampleRate) {
    using math::detail::pick;
    const V freq = 440.0 * math::exp2Lanes((note - 69.0) / 12.0);
    const V low = splatLanes<V>(8.0), high = splatLanes<V>(0.48 * sampleRate);
    return pick(freq < 8.0, low, pick(freq > 0.48 * sampleRate, high, freq));
}

inline double noteFrequency(double note, double sampleRate) {
    return noteFrequencyLanes(note, sampleRate);
}

// noteFrequency() of notes[0..n) into freq, in lanes; the leading run of
// notes equal to the first takes the power of 2 once.
void noteFrequencies(const double* notes, int n, double sampleRate, double* freq);

}  // namespace qvn_dsp
