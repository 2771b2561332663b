// Runs one link's event handlers on the worker pool one after another, in the order they
// were posted: a frame's handler finishes before the next frame of that link starts, while
// different links run side by side. Holds no memory while idle.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/worker_pool.h"

namespace vy {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    explicit SerialQueue(WorkerPool& pool) : pool_(pool) {}
    void post(std::function<void()> task);

private:
    void run_batch();

    WorkerPool& pool_;
    std::mutex lock_;
    std::vector<std::function<void()>> pending_;
    bool scheduled_ = false;
};

}  // namespace vy
