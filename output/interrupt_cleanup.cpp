#include "output/interrupt_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qvn_job {

namespace {

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

enum SlotState : int { kFree = 0, kBusy = 1, kRecorded = 2 };

// A slot is kBusy only while its thread creates the file with the signals
// held back, so the handler, running in another thread, waits the few
// instructions that takes rather than miss the file. The states sit apart
// from the paths, so the handler's scan reads one small array.
std::atomic<int> gStates[kMaxTrackedTemporaries];
char gPaths[kMaxTrackedTemporaries][PATH_MAX];

// Set first thing by the handler. A thread marks its slot kBusy and then
// reads this (both sequentially consistent), the handler sets this and then
// reads the slots: either the handler sees the slot taken and waits for the
// file, or the thread sees the handler begun and creates nothing.
std::atomic<bool> gEnding{false};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots lock-free");
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets the flag lock-free");

// The test hook's file (see the header); empty when off.
char gPauseMarker[PATH_MAX];
constexpr int kHookLingerMs = 500;

void sleepMs(long ms) {
    const timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

bool markerExists() { return access(gPauseMarker, F_OK) == 0; }

// The hook's pause: only worker threads, so a program's own set-up files
// pass. Everything here is safe where the signal handler calls it too.
void pauseAfterCreating(const char* path) {
    if (gPauseMarker[0] == '\0' || gettid() == getpid()) return;
    const int fd = open(gPauseMarker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        const size_t length = std::strlen(path);
        char line[PATH_MAX + 1];
        std::memcpy(line, path, length);
        line[length] = '\n';
        const ssize_t written = write(fd, line, length + 1);
        (void)written;
        close(fd);
    }
    while (markerExists()) sleepMs(1);
}

void lingerForTheHook() {
    if (gPauseMarker[0] == '\0') return;
    unlink(gPauseMarker);
    for (int ms = 0; ms < kHookLingerMs && !markerExists(); ++ms) sleepMs(1);
}

sigset_t cleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    return set;
}

// Called with the handler's signals held back in this thread: the thread
// that runs the handler is another one, and it ends the process.
[[noreturn]] void waitForTheEnd() {
    for (;;) pause();
}

void removeTemporariesAndDie(int sig) {
    const int savedErrno = errno;
    gEnding.store(true);
    for (int i = 0; i < kMaxTrackedTemporaries; ++i) {
        int state;
        while ((state = gStates[i].load()) == kBusy) {
        }
        if (state == kRecorded) unlink(gPaths[i]);
    }
    lingerForTheHook();
    errno = savedErrno;
    // The handler was installed to run once: the signal's action is the
    // default again, and the signal, held back while the handler runs, ends
    // the process when it returns.
    raise(sig);
}

}  // namespace

int createTrackedTemporary(const char* path, mode_t mode, int* slot) {
    *slot = -1;
    const size_t length = std::strlen(path);
    const sigset_t held = cleanupSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    if (length < PATH_MAX) {
        for (int i = 0; i < kMaxTrackedTemporaries; ++i) {
            int expected = kFree;
            if (gStates[i].compare_exchange_strong(expected, kBusy)) {
                std::memcpy(gPaths[i], path, length + 1);
                *slot = i;
                break;
            }
        }
    }
    if (gEnding.load()) {
        if (*slot >= 0) gStates[*slot].store(kFree);
        waitForTheEnd();
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const int openError = errno;
    if (*slot >= 0) {
        gStates[*slot].store(fd >= 0 ? kRecorded : kFree, std::memory_order_release);
        if (fd < 0) *slot = -1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd >= 0) pauseAfterCreating(path);
    errno = openError;
    return fd;
}

void untrackTemporary(int slot) {
    if (slot >= 0 && slot < kMaxTrackedTemporaries)
        gStates[slot].store(kFree, std::memory_order_release);
}

void installInterruptCleanup() {
    const char* marker = std::getenv("QVN_TEST_PAUSE_AFTER_TEMP");
    if (marker != nullptr && std::strlen(marker) < PATH_MAX) std::strcpy(gPauseMarker, marker);
    const sigset_t held = cleanupSignals();
    for (int sig : kCleanupSignals) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndDie;
        action.sa_flags = SA_RESETHAND;
        action.sa_mask = held;
        sigaction(sig, &action, nullptr);
    }
    struct sigaction current;
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGXFSZ, SIG_IGN);
}

}  // namespace qvn_job
