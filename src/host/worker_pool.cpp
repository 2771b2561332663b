/*
 * Moves tasks from callers to worker threads, through the queue or straight into an idle worker's
 * slot. A worker loops: it takes a queued task, or registers as idle under the lock and waits
 * until its slot reads Handed or Stopped. The lock guards the queue, the idle list and the stop
 * flag; the slot is filled and the worker woken outside it.
 */
#include "host/worker_pool.h"

#include <chrono>

namespace vy {

namespace {
constexpr auto kSpin = std::chrono::microseconds(50);
// Reading the clock costs more than a pause: look at it only every so many turns.
constexpr unsigned kTurnsPerClockRead = 32;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

WorkerPool::WorkerPool(size_t threads) {
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) workers_.push_back(std::make_unique<Worker>());
    for (auto& worker : workers_) threads_.emplace_back([this, w = worker.get()] { work(*w); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::post(std::function<void()> task) {
    Worker* idle = nullptr;
    {
        std::lock_guard guard(lock_);
        if (idle_.empty()) {
            tasks_.push_back(std::move(task));
            return;
        }
        // Popping under the lock leaves this caller the only one to fill that worker's slot.
        idle = idle_.back();
        idle_.pop_back();
        idle->task = std::move(task);
    }
    fill_slot(*idle, Slot::Handed);
}

void WorkerPool::fill_slot(Worker& worker, Slot slot) {
    if (worker.slot.exchange(slot) == Slot::Sleeping) worker.slot.notify_one();  // else it was spinning
}

bool WorkerPool::take_queued(Worker& self, std::function<void()>& task) {
    std::lock_guard guard(lock_);
    if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
        return true;
    }
    // Looked at only once the queue is empty, so tasks queued before the stop still run.
    if (stopping_) return false;
    self.slot.store(Slot::Waiting, std::memory_order_relaxed);
    idle_.push_back(&self);
    return true;
}

bool WorkerPool::wait_for_task(Worker& self) {
    auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned turn = 1; self.slot.load(std::memory_order_acquire) == Slot::Waiting; ++turn) {
        if (turn % kTurnsPerClockRead == 0 && std::chrono::steady_clock::now() >= until) break;
        cpu_relax();
    }
    Slot waiting = Slot::Waiting;
    // The swap fails when the slot was filled after the last look, and the worker then skips the
    // sleep.
    if (self.slot.compare_exchange_strong(waiting, Slot::Sleeping)) self.slot.wait(Slot::Sleeping);
    return self.slot.load(std::memory_order_acquire) == Slot::Handed;
}

void WorkerPool::work(Worker& self) {
    std::function<void()> task;
    while (take_queued(self, task)) {
        if (!task) {
            if (!wait_for_task(self)) return;
            task = std::move(self.task);
            self.slot.store(Slot::Busy, std::memory_order_relaxed);
        }
        task();
        // Frees what the task captured before the worker idles; an empty task also tells the next
        // turn that none was queued.
        task = nullptr;
    }
}

void WorkerPool::stop() {
    std::vector<Worker*> idle;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        // Once the flag is set no worker registers again, so this list holds every one still to be
        // told.
        idle.swap(idle_);
    }
    for (Worker* worker : idle) fill_slot(*worker, Slot::Stopped);
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

}  // namespace vy
