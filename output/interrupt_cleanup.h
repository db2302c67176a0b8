#pragma once
// Temporary files that an interruption must not leave behind. AtomicFile
// records each temporary it creates here and forgets it once it is renamed
// or removed; a front end that wants SIGINT and SIGTERM to remove them calls
// installInterruptCleanup() once at start-up. The library never installs a
// signal handler by itself: a program embedding it decides.
//
// The record is a fixed table of paths, so the signal handler reads it
// without allocating or locking. Any thread may create and finish
// temporaries at the same time.
#include <sys/types.h>

namespace qvn_job {

// How many temporaries can be recorded at once. Beyond that a temporary is
// still written and renamed, but an interruption may leave it behind.
constexpr int kMaxTrackedTemporaries = 64;

// Creates the new file `path` for writing (O_EXCL, so never an existing
// one) with `mode` as open(2) takes it, and records it for the handler.
// SIGINT and SIGTERM are held back in this thread between the two, so a
// handler never sees a file that exists but is not recorded, nor the other
// way round. Returns the descriptor, or -1 with errno set; `*slot` receives
// the record's slot, -1 when the table was full or the path too long.
int createTrackedTemporary(const char* path, mode_t mode, int* slot);

// Forgets the temporary in `slot` (a no-op for -1). Call it after the file
// was renamed or removed.
void untrackTemporary(int slot);

// Installs handlers for SIGINT and SIGTERM that remove every recorded
// temporary and then end the process by the same signal (an exit status of
// 128 + signal to a shell). A signal that is ignored when this is called
// stays ignored. SIGXFSZ is set to be ignored, so a file-size limit fails the
// write (and the job) instead of ending the process with the temporary left.
// For a program's main(), once, before any thread starts.
void installInterruptCleanup();

}  // namespace qvn_job
