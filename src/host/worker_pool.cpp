#include "host/worker_pool.h"

#include <chrono>

namespace vy {

namespace {
constexpr auto kSpin = std::chrono::microseconds(50);
// More spinners than this only take CPU from the threads doing the work.
constexpr size_t kMaxSpinners = 2;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

WorkerPool::WorkerPool(size_t threads) {
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::post(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
        queued_.fetch_add(1, std::memory_order_release);
        // A spinning worker takes it without being woken.
        wake = sleeping_ > 0 && spinning_.load(std::memory_order_acquire) == 0;
    }
    if (wake) wake_.notify_one();
}

bool WorkerPool::take(std::function<void()>& task) {
    if (spinning_.fetch_add(1, std::memory_order_acq_rel) < kMaxSpinners) {
        auto until = std::chrono::steady_clock::now() + kSpin;
        while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) cpu_relax();
    }
    spinning_.fetch_sub(1, std::memory_order_acq_rel);

    std::unique_lock guard(lock_);
    while (tasks_.empty() && !stopping_) {
        ++sleeping_;
        wake_.wait(guard);
        --sleeping_;
    }
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    queued_.fetch_sub(1, std::memory_order_release);
    return true;
}

void WorkerPool::work() {
    std::function<void()> task;
    while (take(task)) {
        task();
        task = nullptr;
    }
}

void WorkerPool::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

}  // namespace vy
