#include "output/interrupt_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace qvn_job {

namespace {

enum SlotState : int { kFree = 0, kBusy = 1, kRecorded = 2 };

// A slot is kBusy only while its thread creates the file with the signals
// held back, so the handler, running in another thread, waits the few
// instructions that takes rather than miss the file.
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

Slot gSlots[kMaxTrackedTemporaries];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots lock-free");

void removeTemporariesAndDie(int sig) {
    for (Slot& slot : gSlots) {
        int state;
        while ((state = slot.state.load(std::memory_order_acquire)) == kBusy) {
        }
        if (state == kRecorded) unlink(slot.path);
    }
    // The handler was installed to run once: the signal's action is the
    // default again, and the signal ends the process when the handler returns.
    raise(sig);
}

}  // namespace

int createTrackedTemporary(const char* path, mode_t mode, int* slot) {
    *slot = -1;
    const size_t length = std::strlen(path);
    sigset_t held, previous;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    if (length < PATH_MAX) {
        for (int i = 0; i < kMaxTrackedTemporaries; ++i) {
            int expected = kFree;
            if (gSlots[i].state.compare_exchange_strong(expected, kBusy,
                                                        std::memory_order_acquire)) {
                std::memcpy(gSlots[i].path, path, length + 1);
                *slot = i;
                break;
            }
        }
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const int openError = errno;
    if (*slot >= 0) {
        gSlots[*slot].state.store(fd >= 0 ? kRecorded : kFree, std::memory_order_release);
        if (fd < 0) *slot = -1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = openError;
    return fd;
}

void untrackTemporary(int slot) {
    if (slot >= 0 && slot < kMaxTrackedTemporaries)
        gSlots[slot].state.store(kFree, std::memory_order_release);
}

void installInterruptCleanup() {
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndDie;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaction(sig, &action, nullptr);
    }
    struct sigaction current;
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGXFSZ, SIG_IGN);
}

}  // namespace qvn_job
