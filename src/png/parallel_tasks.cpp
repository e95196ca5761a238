// Short-lived helper threads for encoding and resizing: started per call,
// bounded by the caller, always joined before the call returns.
#include "png/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace png {

unsigned default_worker_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkerThreads);
}

void run_parallel_tasks(size_t count, unsigned max_threads,
                        const std::function<void(size_t, unsigned)>& task) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_lock;  // guards `error`
    std::exception_ptr error;

    auto drain = [&](unsigned worker) noexcept {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                task(i, worker);
            } catch (...) {
                std::lock_guard<std::mutex> hold(error_lock);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };

    const size_t helpers = std::min<size_t>(count, std::max(max_threads, 1u)) - (count > 0 ? 1 : 0);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t h = 0; h < helpers; ++h) {
        try {
            threads.emplace_back(drain, static_cast<unsigned>(h + 1));
        } catch (...) {
            break;  // out of threads or memory: fewer hands, same work
        }
    }
    drain(0);
    for (std::thread& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace png
