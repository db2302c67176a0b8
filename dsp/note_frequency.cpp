#include "dsp/note_frequency.h"

#include "dsp/simd_dispatch.h"

namespace qvn_dsp {

namespace {

// noteFrequency at one rate, as a function object for mapLanes.
struct FrequencyAt {
    double sampleRate;
    template <class V>
    QVN_INLINE V operator()(V note) const {
        return noteFrequencyLanes(note, sampleRate);
    }
};

#if QVN_AVX2_KERNELS
QVN_TARGET_AVX2 void frequencyRunAvx2(const double* notes, int n, double sampleRate, double* freq) {
    mapLanes<Double4>(notes, n, freq, FrequencyAt{sampleRate});
}
#endif

}  // namespace

void noteFrequencies(const double* notes, int n, double sampleRate, double* freq) {
    // A held note (no pitch envelope) takes one power of 2; from the first
    // note that differs on, lanes.
    if (n <= 0) return;
    const double held = notes[0];
    const double f = noteFrequency(held, sampleRate);
    int i = 0;
    for (; i < n && notes[i] == held; ++i) freq[i] = f;
    if (i == n) return;
#if QVN_AVX2_KERNELS
    if (useAvx2()) {
        frequencyRunAvx2(notes + i, n - i, sampleRate, freq + i);
        return;
    }
#endif
    mapLanes<Double2>(notes + i, n - i, freq + i, FrequencyAt{sampleRate});
}

}  // namespace qvn_dsp
