// The threads that run page handlers and host events. Handlers block on statements and
// outside calls, so they never run on the I/O threads.
//
// An idle worker waits on its own slot, and a task goes straight to the worker that went
// idle last: one wake-up at most per task, no crowd of sleepers woken for one task, and the
// worker that gets it is the one whose caches are warm. An idle worker spins a few
// microseconds before it sleeps: under load the next task is usually there by then, which
// spares the sleep and the wake-up. Tasks wait in a queue only while every worker is busy.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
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
    enum class Slot { Busy, Waiting, Sleeping, Handed, Stopped };
    struct Worker {
        std::atomic<Slot> slot{Slot::Busy};  // a sleeper waits on it; no lock, so post() never blocks
        std::function<void()> task;          // set by post() before the slot says Handed
    };

    void work(Worker& self);
    // A queued task, or the idle slot registered; false when the pool is stopping.
    bool take_queued(Worker& self, std::function<void()>& task);
    // Waits until post() hands this idle worker a task; false when the pool stopped.
    static bool wait_for_task(Worker& self);
    static void fill_slot(Worker& worker, Slot slot);

    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;  // waiting while every worker is busy
    std::vector<Worker*> idle_;                // the one idle last at the back
    bool stopping_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
};

}  // namespace vy
