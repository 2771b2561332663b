// The I/O threads: one io_context per thread, so everything a socket does runs on the one
// thread of its context and needs no strand.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace vy {

class IoThreads {
public:
    explicit IoThreads(size_t count);
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    void start();
    // Stops every context and joins the threads; pending handlers stay until destruction.
    void stop();

    size_t size() const { return contexts_.size(); }
    boost::asio::io_context& at(size_t i) { return *contexts_[i]; }
    // The contexts in turn, to spread sockets over the threads.
    boost::asio::io_context& next();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<Guard> guards_;
    std::vector<std::thread> threads_;
    std::atomic<size_t> next_{0};
};

}  // namespace vy
