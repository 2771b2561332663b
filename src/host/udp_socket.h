// The node's UDP socket: each datagram (bare record-notation text, no header) goes to the
// UDP event on the worker pool; datagrams go out from the same port, so answers come back
// to it.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/link.h"

namespace vy {

constexpr size_t kUdpMaxDatagramBytes = 64 * 1024;

class UdpSocket {
public:
    UdpSocket(LinkContext& context, boost::asio::io_context& io, const std::string& bind, uint16_t port);  // throws when it can't bind
    uint16_t port() const { return port_; }
    // From any thread; a name is resolved on the calling thread. False when the host can't be
    // resolved or the text is too long for one datagram.
    bool send_to(const std::string& host, int64_t port, std::string_view text);
    void close();

private:
    void receive();

    LinkContext& context_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint sender_;
    std::string buffer_;
    uint16_t port_ = 0;
};

}  // namespace vy
