#pragma once
// Items 0..count-1 handed to a fixed set of threads in ascending order, each
// thread taking the next item as it becomes free, so long and short items
// balance themselves. Per-thread state (an engine) is indexed by the worker
// number the body receives.
#include <cstdint>
#include <functional>

namespace qvn_apps {

// All cores, or 1 when the system does not say.
int defaultWorkerCount();

// Calls body(worker, item) once for every item; worker is in 0..workers-1
// and one worker runs one item at a time. Returns when all have finished.
// At most one thread per item is started. A thread that cannot be started
// (the system's limit on threads or memory) is reported on standard error
// and the run goes on with the threads that did start, or on the calling
// thread when none did; with one worker everything runs there. Returns the
// number of workers that ran.
int runWorkers(int workers, int64_t count, const std::function<void(int, int64_t)>& body);

}  // namespace qvn_apps
