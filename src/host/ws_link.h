// A websocket link: accepted on the web port at /ws, numbered from the same counter as the
// TCP links. Its first frame is the "linkopened" frame naming its number; each message it
// receives is handed to the events in order. An idle link is pinged and dropped when the peer
// stays silent.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/link.h"

namespace vy {

constexpr size_t kWsMaxMessageBytes = 1024 * 1024;

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// The first frame a new link gets: {"cmd":"vynode","op":"linkopened","websocket_name":ID}.
std::string linkopened_frame(int64_t link);

class WsLink final : public Link {
public:
    // `address_slot`: the link's place among its address's connections, given back when it goes.
    WsLink(LinkContext& context, int64_t id, boost::asio::ip::tcp::socket socket, std::chrono::seconds idle_timeout,
           std::shared_ptr<void> address_slot);

    // Answers the upgrade on the socket's thread; once open, the link is registered.
    void start(UpgradeRequest request);
    // Queues one text message; 1 when queued, 0 when the link is closed.
    int64_t send(std::shared_ptr<const std::string> text);
    void close() override;

private:
    std::shared_ptr<WsLink> self() { return std::static_pointer_cast<WsLink>(shared_from_this()); }
    void on_open();
    void read_next();
    void queue(std::shared_ptr<const std::string> text);
    void write_next();
    void on_closed();

    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer buffer_;
    std::vector<std::shared_ptr<const std::string>> queued_;  // [0] is in flight while writing_
    size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool open_ = false;
    bool closing_ = false;             // nothing more is written once the close is sent
    bool gone_ = false;                // the I/O thread's own view
    std::atomic<bool> closed_{false};  // what other threads see
    std::shared_ptr<void> address_slot_;
};

// Takes over a socket whose HTTP request asked for the upgrade at /ws.
void accept_websocket(LinkContext& context, boost::asio::ip::tcp::socket socket, UpgradeRequest request,
                      std::chrono::seconds idle_timeout, std::shared_ptr<void> address_slot);

}  // namespace vy
