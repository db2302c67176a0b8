#include "output/levels.h"

#include <cmath>
#include <limits>

#include "dsp/math.h"

namespace qvn_job {

double toDbfs(double magnitude) {
    return magnitude > 0.0 ? 20.0 * qvn_dsp::math::log10(magnitude)
                           : -std::numeric_limits<double>::infinity();
}

void LevelMeter::reset() { channels_[0] = channels_[1] = Sums{}; }

void LevelMeter::add(const float* left, const float* right, int32_t frames) {
    addChannel(channels_[0], left, frames);
    addChannel(channels_[1], right, frames);
}

void LevelMeter::addChannel(Sums& s, const float* x, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) {
            ++s.nonFinite;
            continue;
        }
        const double m = std::fabs(v);
        if (m > s.peak) s.peak = m;
        if (m > 1.0) ++s.over;
        s.sum += v;
        s.sumSquares += v * v;
        ++s.finite;
    }
}

ChannelLevels LevelMeter::finish(const Sums& s) {
    ChannelLevels c{};
    c.peak = s.peak;
    c.peakDbfs = toDbfs(s.peak);
    const double n = s.finite > 0 ? double(s.finite) : 1.0;
    c.rmsDbfs = toDbfs(std::sqrt(s.sumSquares / n));
    c.dc = s.sum / n;
    c.over = s.over;
    c.nonFinite = s.nonFinite;
    return c;
}

}  // namespace qvn_job
