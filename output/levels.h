#pragma once
// Levels of a rendered sound, gathered block by block as it is rendered:
// per channel the peak, the RMS, the DC offset and the counts of samples
// above full scale and of non-finite samples. Non-finite samples are counted
// and left out of the other figures, so one NaN does not hide the rest.
#include <cstdint>

namespace qvn_job {

struct ChannelLevels {
    double peak;        // largest magnitude of a finite sample (1.0 is full scale)
    double peakDbfs;    // the peak in dBFS; -inf for silence
    double rmsDbfs;     // RMS in dBFS over the finite samples; -inf for silence
    double dc;          // mean of the finite samples
    int64_t over;       // finite samples of magnitude above 1.0
    int64_t nonFinite;  // NaN and infinite samples
};

class LevelMeter {
  public:
    void reset();
    void add(const float* left, const float* right, int32_t frames);
    ChannelLevels left() const { return finish(channels_[0]); }
    ChannelLevels right() const { return finish(channels_[1]); }

  private:
    struct Sums {
        double peak;
        double sumSquares;
        double sum;
        int64_t finite;
        int64_t over;
        int64_t nonFinite;
    };
    static void addSample(Sums& s, float x);
    static ChannelLevels finish(const Sums& s);

    Sums channels_[2] = {};
};

// A linear magnitude in dBFS: 20 log10(x), -inf for 0.
double toDbfs(double magnitude);

}  // namespace qvn_job
