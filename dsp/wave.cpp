#include "dsp/wave.h"

#include <cmath>

namespace qvn {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The phase set-up shift step; unlike the voice generator it has no zero guard.
uint32_t xorshift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

}  // namespace

void Wave::reseed() {
    uint32_t r = seed;
    for (int i = 0; i < 5; ++i) {
        if (i == 0 && seed == 1) {
            phases[0] = 0.0;
        } else {
            r = xorshift32(r);
            phases[i] = (double)(r >> 8) * 0x1p-24;
        }
        drift[i].stepCos = std::cos((kTwoPi * kDriftHz[i]) / sampleRate);
        drift[i].stepSin = std::sin((kTwoPi * kDriftHz[i]) / sampleRate);
        r = xorshift32(r);
        const double angle = (kTwoPi * (double)(r >> 8)) * 0x1p-24;
        drift[i].re = std::cos(angle);
        drift[i].im = std::sin(angle);
    }
    tickCount = 0;
}

void Wave::tick(float, float, float, float, float, float, float& left, float& right) {
    left = 0.0f;
    right = 0.0f;
}

double Wave::evalVoice(int, double, int, int, int, double, int, int, double, double) { return 0.0; }

Wave::MipChoice Wave::chooseMips(double, double) { return {0, 0, 0.0}; }

}  // namespace qvn
