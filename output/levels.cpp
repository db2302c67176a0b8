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

// Both channels in one loop: each channel's sums still add its samples in
// order (the same values), and the two channels' chains of dependent
// additions overlap instead of running one after the other.
void LevelMeter::add(const float* left, const float* right, int32_t frames) {
    Sums& l = channels_[0];
    Sums& r = channels_[1];
    for (int32_t i = 0; i < frames; ++i) {
        addSample(l, left[i]);
        addSample(r, right[i]);
    }
}

inline void LevelMeter::addSample(Sums& s, float x) {
    const double v = x;
    if (!std::isfinite(v)) {
        ++s.nonFinite;
        return;
    }
    const double m = std::fabs(v);
    if (m > s.peak) s.peak = m;
    if (m > 1.0) ++s.over;
    s.sum += v;
    s.sumSquares += v * v;
    ++s.finite;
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
