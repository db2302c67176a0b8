/*
 * Runs numbered items on a pool of threads. A shared atomic counter hands out the items, so each
 * item goes to one worker and workers that finish early take more. The pool is cut to the item
 * count and to the threads that could be started.
 */
#include "apps/common/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/messages.h"

namespace qvn_apps {

int defaultWorkerCount() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown.
    return n > 0 ? static_cast<int>(n) : 1;
}

int runWorkers(int workers, int64_t count, const std::function<void(int, int64_t)>& body) {
    std::atomic<int64_t> next{0};
    auto loop = [&](int worker) {
        // fetch_add hands each index to a single caller; once the index reaches count, every loop
        // ends.
        for (int64_t item; (item = next.fetch_add(1)) < count;) body(worker, item);
    };
    // Clamped to 1..count: 8 workers for 3 items start 3 threads, and a zero or negative value
    // runs one loop on the calling thread.
    workers = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(workers, count)));
    if (workers == 1) {
        loop(0);
        return 1;
    }
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    try {
        for (int w = 0; w < workers; ++w) threads.emplace_back(loop, w);
    } catch (const std::exception& e) {  // std::system_error, or std::bad_alloc
        const int started = std::max(1, static_cast<int>(threads.size()));
        printError("cannot start worker thread " + std::to_string(threads.size() + 1) + " of " +
                   std::to_string(workers) + " (" + e.what() + "): going on with " +
                   std::to_string(started));
        // Threads already started take the remaining items from the same counter; only when none
        // started does the calling thread run them all.
        if (threads.empty()) loop(0);
    }
    for (std::thread& t : threads) t.join();
    return std::max(1, static_cast<int>(threads.size()));
}

}  // namespace qvn_apps
