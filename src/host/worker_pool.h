// The threads that run page handlers and host events. Handlers block on statements and
// outside calls, so they never run on the I/O threads. A worker that runs out of tasks
// spins a few microseconds before it sleeps: under load the next task is usually there by
// then, which spares a sleep and a wake-up per task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vy {

class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);
    // Runs what is queued, then joins every thread.
    void stop();

private:
    void work();
    bool take(std::function<void()>& task);

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::atomic<size_t> queued_{0};
    std::atomic<size_t> spinning_{0};
    size_t sleeping_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vy
