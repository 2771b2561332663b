#include "host/ws_link.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "core/lib/json.h"
#include "host/tcp_link.h"

namespace vy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// A client that reads nothing while this much waits for it is dropped.
constexpr size_t kMaxQueuedBytes = 16u * 1024 * 1024;
}  // namespace

std::string linkopened_frame(int64_t link) {
    return json_write(Value::of({{"cmd", "vynode"}, {"op", "linkopened"}, {"websocket_name", link}}));
}

WsLink::WsLink(LinkContext& context, int64_t id, tcp::socket socket, std::chrono::seconds idle_timeout,
               std::shared_ptr<void> address_slot)
    : Link(context, id, remote_address(socket)), ws_(std::move(socket)), address_slot_(std::move(address_slot)) {
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = kHandshakeTimeout;
    timeout.idle_timeout = idle_timeout;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(kWsMaxMessageBytes);
    ws_.auto_fragment(false);
}

void WsLink::start(UpgradeRequest request) {
    ws_.async_accept(request, [self = self()](beast::error_code ec) {
        if (ec) {
            self->gone_ = self->closed_ = true;
            return;
        }
        self->on_open();
    });
}

void WsLink::on_open() {
    open_ = true;
    // Findable before the client can learn its number; sends from other threads are posted
    // to this link's executor, so they still queue behind the first frame.
    context_.registry.websockets.add(self());
    queue(std::make_shared<const std::string>(linkopened_frame(id())));
    read_next();
    if (context_.stopping) close();
}

void WsLink::read_next() {
    ws_.async_read(buffer_, [self = self()](beast::error_code ec, size_t) {
        if (ec) return self->on_closed();
        std::string text = beast::buffers_to_string(self->buffer_.data());
        // Idle links keep no message buffer.
        self->buffer_.clear();
        self->buffer_.shrink_to_fit();
        self->raise("on_receive_data_websocket", [self, text = std::move(text)] {
            self->context_.events.on_receive_data_websocket(self->id(), text);
        });
        self->read_next();
    });
}

int64_t WsLink::send(std::shared_ptr<const std::string> text) {
    // A frame that alone exceeds what a link may have waiting is not sent, rather than
    // dropping every link it was meant for.
    if (closed_.load(std::memory_order_acquire) || text->size() > kMaxQueuedBytes) return 0;
    asio::post(ws_.get_executor(), [self = self(), text = std::move(text)]() mutable { self->queue(std::move(text)); });
    return 1;
}

void WsLink::queue(std::shared_ptr<const std::string> text) {
    if (gone_ || closing_) return;
    queued_bytes_ += text->size();
    if (queued_bytes_ > kMaxQueuedBytes) {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).close(ec);
        return;
    }
    queued_.push_back(std::move(text));
    if (!writing_) write_next();
}

void WsLink::write_next() {
    if (queued_.empty() || gone_ || closing_) {
        writing_ = false;
        queued_.clear();
        queued_.shrink_to_fit();
        return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queued_.front()), [self = self()](beast::error_code ec, size_t) {
        self->queued_bytes_ -= self->queued_.front()->size();
        self->queued_.erase(self->queued_.begin());
        if (ec) {
            self->writing_ = false;
            return;  // the pending read sees the failure and closes the link
        }
        self->write_next();
    });
}

void WsLink::close() {
    asio::post(ws_.get_executor(), [self = self()] {
        if (self->gone_ || !self->open_ || self->closing_) return;
        self->closing_ = true;
        self->ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
    });
}

void WsLink::on_closed() {
    if (gone_) return;
    gone_ = true;
    closed_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
    context_.registry.websockets.remove(id());
    raise("on_close_websocket", [self = self()] { self->context_.events.on_close_websocket(self->id()); });
}

void accept_websocket(LinkContext& context, tcp::socket socket, UpgradeRequest request, std::chrono::seconds idle_timeout,
                      std::shared_ptr<void> address_slot) {
    if (context.stopping) return;
    auto link = std::make_shared<WsLink>(context, context.registry.next_id(), std::move(socket), idle_timeout,
                                         std::move(address_slot));
    link->start(std::move(request));
}

}  // namespace vy
