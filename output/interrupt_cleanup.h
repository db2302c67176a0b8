#pragma once
// Temporary files that an interruption must not leave behind. AtomicFile
// records each temporary it creates here and forgets it once it is renamed
// or removed; a front end that wants SIGINT, SIGTERM, SIGHUP and SIGPIPE to
// remove them calls installInterruptCleanup() once at start-up. The library
// never installs a signal handler by itself: a program embedding it decides.
//
// The record is a fixed table of paths, so the signal handler reads it
// without allocating or locking. Any thread may create and finish
// temporaries at the same time. Once the handler has begun, no thread
// creates another temporary: one that tries waits for the signal to end the
// process, so a worker still running cannot leave a file behind the handler.
//
// Test hook: with QVN_TEST_PAUSE_AFTER_TEMP=FILE in the environment of a
// program that installs the handler, a thread other than the main one that
// has just created a temporary appends its path as a line to FILE and waits
// while FILE exists. A test waits for the lines, then signals the program;
// the handler removes the temporaries, then removes FILE (letting the paused
// threads go on) and waits up to half a second for FILE to come back, which
// only a temporary created after the handler began would do.
#include <sys/types.h>

namespace qvn_job {

// How many temporaries can be recorded at once: one for each of the most
// workers a program runs. Beyond that a temporary is still written and
// renamed, but an interruption may leave it behind.
constexpr int kMaxTrackedTemporaries = 4096;

// Creates the new file `path` for writing and reading back (O_EXCL, so never
// an existing one) with `mode` as open(2) takes it, and records it for the handler.
// The handler's signals are held back in this thread meanwhile, so a handler
// never sees a file that exists but is not recorded, nor the other way round.
// Returns the descriptor, or -1 with errno set; `*slot` receives the
// record's slot, -1 when the table was full or the path too long. Does not
// return once the handler has begun.
int createTrackedTemporary(const char* path, mode_t mode, int* slot);

// Forgets the temporary in `slot` (a no-op for -1). Call it after the file
// was renamed or removed.
void untrackTemporary(int slot);

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove
// every recorded temporary and then end the process by the same signal (an
// exit status of 128 + signal to a shell). A signal that is ignored when
// this is called stays ignored. SIGXFSZ is set to be ignored, so a file-size
// limit fails the write (and the job) instead of ending the process with the
// temporary left. For a program's main(), once, before any thread starts.
void installInterruptCleanup();

}  // namespace qvn_job
