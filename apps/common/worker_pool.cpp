#include "apps/common/worker_pool.h"

#include <atomic>
#include <thread>
#include <vector>

namespace qvn_apps {

int defaultWorkerCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

void runWorkers(int workers, int64_t count, const std::function<void(int, int64_t)>& body) {
    std::atomic<int64_t> next{0};
    auto loop = [&](int worker) {
        for (int64_t item; (item = next.fetch_add(1)) < count;) body(worker, item);
    };
    if (workers <= 1) {
        loop(0);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) threads.emplace_back(loop, w);
    for (std::thread& t : threads) t.join();
}

}  // namespace qvn_apps
