#include "dsp/note_frequency.h"

#include <cstring>

#include "dsp/simd_dispatch.h"

namespace qvn_dsp {

namespace {

template <class V>
QVN_INLINE void frequencyRun(const double* notes, int n, double sampleRate, double* freq) {
    constexpr int kWidth = sizeof(V) / sizeof(double);
    int i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        const V f = noteFrequencyLanes(loadLanes<V>(notes + i), sampleRate);
        std::memcpy(freq + i, &f, sizeof f);
    }
    for (; i < n; ++i) freq[i] = noteFrequency(notes[i], sampleRate);
}

#if QVN_AVX2_KERNELS
QVN_TARGET_AVX2 void frequencyRunAvx2(const double* notes, int n, double sampleRate, double* freq) {
    frequencyRun<Double4>(notes, n, sampleRate, freq);
}
#endif

}  // namespace

void noteFrequencies(const double* notes, int n, double sampleRate, double* freq) {
    int same = 1;
    while (same < n && notes[same] == notes[0]) ++same;
    if (same == n) {
        const double f = n > 0 ? noteFrequency(notes[0], sampleRate) : 0.0;
        for (int i = 0; i < n; ++i) freq[i] = f;
        return;
    }
#if QVN_AVX2_KERNELS
    if (useAvx2()) {
        frequencyRunAvx2(notes, n, sampleRate, freq);
        return;
    }
#endif
    frequencyRun<Double2>(notes, n, sampleRate, freq);
}

}  // namespace qvn_dsp
