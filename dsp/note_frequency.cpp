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
    frequencyRun<Double2>(notes + i, n - i, sampleRate, freq + i);
}

}  // namespace qvn_dsp
