/*
 * Runs one thread per io_context; each context gets a work guard, so run() does not return while
 * idle.
 */
#include "host/io_threads.h"

namespace vy {

IoThreads::IoThreads(size_t count) {
    for (size_t i = 0; i < std::max<size_t>(1, count); ++i) contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
}

IoThreads::~IoThreads() { stop(); }

void IoThreads::start() {
    for (auto& io : contexts_) {
        guards_.emplace_back(io->get_executor());
        threads_.emplace_back([ctx = io.get()] { ctx->run(); });
    }
}

void IoThreads::stop() {
    // Without the guards run() would still work through pending handlers, so the contexts are
    // stopped before the joins.
    guards_.clear();
    for (auto& io : contexts_) io->stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

boost::asio::io_context& IoThreads::next() { return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]; }

}  // namespace vy
