/*
 * Puts a link's events on its serial queue and counts the bytes its received messages hold. A
 * message's share is added before its task is posted and given back after the handler; the return
 * that reaches the resume level restarts reading.
 */
#include "host/link.h"
#include "core/lib/log.h"

#include <exception>

namespace vy {

namespace {
// What a raised message costs beyond its bytes: the task, its closure and the text's allocation.
constexpr int64_t kRaisedOverheadBytes = 128;
}  // namespace

void run_handler(const char* event, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        log_error() << "vynode: " << event << " failed: " << e.what();
    }
}

Link::Link(LinkContext& context, int64_t id, std::string peer_address)
    : context_(context), id_(id), peer_address_(std::move(peer_address)), events_(std::make_shared<SerialQueue>(context.workers)),
      unhandled_(context.unhandled_bytes_per_link) {}

void Link::raise(const char* event, std::function<void()> handler) {
    if (context_.stopping.load(std::memory_order_acquire)) return;
    // This task does not hold the link, so a handler that uses it must keep it alive itself.
    events_->post([event, handler = std::move(handler)] { run_handler(event, handler); });
}

void Link::raise_received(const char* event, size_t bytes, std::function<void()> handler) {
    if (context_.stopping.load(std::memory_order_acquire)) return;
    // A 1000-byte message counts as 1128, an empty one as 128.
    int64_t share = int64_t(bytes) + kRaisedOverheadBytes;
    unhandled_.add(share);
    events_->post([self = shared_from_this(), event, share, handler = std::move(handler)] {
        run_handler(event, handler);
        if (self->unhandled_.give_back(share)) self->resume_reading();
    });
}

void UnhandledBytes::add(int64_t bytes) {
    std::lock_guard guard(lock_);
    held_ += bytes;
}

bool UnhandledBytes::pause_if_over() {
    std::lock_guard guard(lock_);
    if (held_ > bound_) paused_ = true;
    return paused_;
}

bool UnhandledBytes::give_back(int64_t bytes) {
    std::lock_guard guard(lock_);
    held_ -= bytes;
    // With a bound of 1000, a paused link resumes at 500 or less; clearing paused_ under the lock
    // gives one caller true per pause.
    if (!paused_ || held_ > bound_ / 2) return false;
    paused_ = false;
    return true;
}

}  // namespace vy
