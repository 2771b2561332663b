/*
 * Keeps one receive pending on a bound UDP socket and hands datagrams with their sender's address
 * to the worker pool. Sends resolve the target on the caller's thread, then post the write to the
 * socket's executor, as close does. Closing aborts the pending receive, which ends the loop.
 */
#include "host/udp_socket.h"

#include <boost/asio/post.hpp>

namespace vy {

namespace asio = boost::asio;
using udp = asio::ip::udp;

UdpSocket::UdpSocket(LinkContext& context, asio::io_context& io, const std::string& bind, uint16_t port)
    : context_(context), socket_(io), buffer_(kUdpMaxDatagramBytes, '\0') {
    udp::endpoint endpoint(asio::ip::make_address(bind), port);
    socket_.open(endpoint.protocol());
    socket_.set_option(asio::socket_base::reuse_address(true));
    socket_.set_option(asio::socket_base::broadcast(true));
    socket_.bind(endpoint);
    // Port 0 lets the system choose, so the real number is read back.
    port_ = socket_.local_endpoint().port();
    receive();
}

void UdpSocket::receive() {
    socket_.async_receive_from(asio::buffer(buffer_), sender_, [this](boost::system::error_code ec, size_t size) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec && !context_.stopping) {
            std::string host = sender_.address().to_string();
            int64_t port = sender_.port();
            // The text is copied out because the next receive overwrites buffer_ and sender_.
            context_.workers.post([&events = context_.events, text = buffer_.substr(0, size), host, port] {
                run_handler("on_receive_data_udp", [&] { events.on_receive_data_udp(0, 0, 0, 0, text, host, port); });
            });
        }
        receive();
    });
}

bool UdpSocket::send_to(const std::string& host, int64_t port, std::string_view text) {
    if (port <= 0 || port > 65535 || text.size() > kUdpMaxDatagramBytes) return false;
    boost::system::error_code ec;
    udp::resolver resolver(socket_.get_executor());
    udp protocol = socket_.local_endpoint(ec).protocol();
    auto flags = asio::ip::resolver_base::numeric_service;
    // An IPv6 socket reaches an IPv4-only host through its mapped address.
    if (protocol == udp::v6()) flags |= asio::ip::resolver_base::v4_mapped;
    auto endpoints = resolver.resolve(protocol, host, std::to_string(port), flags, ec);
    if (ec || endpoints.empty()) return false;
    // The caller's view may end before the posted send runs; the completion handler's pointer
    // keeps this copy alive until then.
    auto datagram = std::make_shared<std::string>(text);
    asio::post(socket_.get_executor(), [this, datagram, target = endpoints.begin()->endpoint()] {
        socket_.async_send_to(asio::buffer(*datagram), target, [datagram](boost::system::error_code, size_t) {});
    });
    // True means queued; a later send error is dropped.
    return true;
}

void UdpSocket::close() {
    asio::post(socket_.get_executor(), [this] {
        boost::system::error_code ec;
        socket_.close(ec);
    });
}

}  // namespace vy
