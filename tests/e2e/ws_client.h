// A websocket client of a node's /ws for the end-to-end tests.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vy::test {

// Connects to a node on this machine, sends text messages and waits a limited time for each reply.
// The constructor connects and shakes hands before returning, and read() runs the io_context
// itself, so no other thread is needed.
class WsClient {
public:
    explicit WsClient(uint16_t port) : ws_(io_) {
        ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        ws_.handshake("127.0.0.1", "/ws");
        ws_.text(true);
    }

    void write(const std::string& text) { ws_.write(boost::asio::buffer(text)); }

    // The next message; nullopt when none comes within `wait`.
    std::optional<std::string> read(std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
        boost::beast::flat_buffer buffer;
        std::optional<boost::system::error_code> result;
        ws_.async_read(buffer, [&](boost::system::error_code ec, size_t) { result = ec; });
        // A context that ran out of work stays stopped, so it has to be restarted before each run.
        io_.restart();
        io_.run_for(wait);
        if (!result) {
            // The pending read refers to the local buffer and result, so it is cancelled and its
            // handler run before they go out of scope.
            ws_.next_layer().cancel();
            io_.restart();
            io_.run();
            return std::nullopt;
        }
        if (*result) return std::nullopt;
        return boost::beast::buffers_to_string(buffer.data());
    }

private:
    // Declared before ws_, which uses it, so it is destroyed after it.
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

}  // namespace vy::test
