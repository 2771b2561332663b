#include "host/serial_queue.h"

namespace vy {

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard guard(lock_);
        pending_.push_back(std::move(task));
        if (scheduled_) return;
        scheduled_ = true;
    }
    pool_.post([self = shared_from_this()] { self->run_batch(); });
}

void SerialQueue::run_batch() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard guard(lock_);
        batch.swap(pending_);
    }
    for (auto& task : batch) task();
    {
        std::lock_guard guard(lock_);
        if (pending_.empty()) {
            scheduled_ = false;
            return;
        }
    }
    // Back to the pool rather than looping, so a busy link does not hold a worker.
    pool_.post([self = shared_from_this()] { self->run_batch(); });
}

}  // namespace vy
