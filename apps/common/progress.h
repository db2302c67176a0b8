#pragma once
// One updating status line on standard error for long runs: items done of
// the total, failures, audio seconds rendered, speed and time left. Shown
// when standard error is a terminal, or when asked for (--progress); then
// every update ends in a carriage return and the last one in a newline.
// Thread-safe: workers report as they finish items.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace qvn_apps {

class Progress {
  public:
    // `force` shows the line even when standard error is not a terminal.
    Progress(int64_t total, bool force, const char* noun);
    ~Progress();

    // One item finished: whether it failed and how many audio seconds it made.
    void itemDone(bool failed, double audioSeconds);
    // Ends the line (prints the final state once).
    void finish();

  private:
    void draw(bool final);

    std::mutex mutex_;
    bool enabled_;
    bool finished_ = false;
    const char* noun_;
    int64_t total_;
    int64_t done_ = 0;
    int64_t failed_ = 0;
    double audio_ = 0.0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace qvn_apps
