/*
 * Draws one rewritten status line on standard error. itemDone counts each finished item under the
 * mutex and redraws at most every 100 ms. finish prints the final line once, and the destructor
 * calls finish, so an enabled line ends with a newline. draw runs only with the mutex held,
 * because it reads counters that the workers change.
 */
#include "apps/common/progress.h"

#include <unistd.h>

namespace qvn_apps {

namespace {

// Seconds as h:mm:ss or m:ss.
void formatDuration(char* out, size_t size, double seconds) {
    // Rounds to the nearest second, and negative, NaN or huge values show as 0:00. For 3725.4 s, s
    // is 3725, printed as 1:02:05.
    const long s = seconds > 0.0 && seconds < 1e9 ? static_cast<long>(seconds + 0.5) : 0;
    if (s >= 3600)
        std::snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
}

}  // namespace

Progress::Progress(int64_t total, bool force, const char* noun)
    : enabled_(force || isatty(STDERR_FILENO) == 1), noun_(noun), total_(total) {
    // Both clocks start together, so the first redraw waits 100 ms.
    start_ = lastDraw_ = std::chrono::steady_clock::now();
}

Progress::~Progress() { finish(); }

void Progress::itemDone(bool failed, double audioSeconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (failed) ++failed_;
    audio_ += audioSeconds;
    // At most ten redraws a second, so a run of tiny items is not slowed.
    const auto now = std::chrono::steady_clock::now();
    if (enabled_ && now - lastDraw_ >= std::chrono::milliseconds(100)) {
        lastDraw_ = now;
        draw(false);
    }
}

void Progress::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (enabled_) draw(true);
}

void Progress::draw(bool final) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double speed = elapsed > 0.0 ? audio_ / elapsed : 0.0;
    // Time left assumes the items still to come take the average so far: 30 of 120 done in 60 s
    // leaves 60·90/30 = 180 s, shown as 3:00.
    const double left = done_ > 0 ? elapsed * double(total_ - done_) / double(done_) : 0.0;
    char spent[32], remaining[32];
    formatDuration(spent, sizeof spent, elapsed);
    formatDuration(remaining, sizeof remaining, left);
    // \033[K clears whatever remains of a longer earlier line.
    std::fprintf(stderr, "\r%lld/%lld %s, %lld failed, %.1f s of audio, %.1fx realtime, %s, %s left\033[K%s",
                 static_cast<long long>(done_), static_cast<long long>(total_), noun_,
                 static_cast<long long>(failed_), audio_, speed, spent, remaining,
                 final ? "\n" : "");
    std::fflush(stderr);
}

}  // namespace qvn_apps
