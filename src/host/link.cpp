#include "host/link.h"
#include "core/lib/log.h"

#include <exception>

namespace vy {

void run_handler(const char* event, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        log_error() << "vynode: " << event << " failed: " << e.what();
    }
}

Link::Link(LinkContext& context, int64_t id, std::string peer_address)
    : context_(context), id_(id), peer_address_(std::move(peer_address)), events_(std::make_shared<SerialQueue>(context.workers)) {}

void Link::raise(const char* event, std::function<void()> handler) {
    if (context_.stopping.load(std::memory_order_acquire)) return;
    events_->post([event, handler = std::move(handler)] { run_handler(event, handler); });
}

}  // namespace vy
