// Hosts on ephemeral loopback ports with events that record every call, for the host tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/lib/json.h"
#include "e2e/node_process.h"
#include "host/host.h"

namespace vy::test {

struct EventCall {
    std::string event;
    int64_t link = 0;
    std::string text;  // the frame, the datagram or the file event name
    std::string host;  // UDP sender
    int64_t port = 0;
};

// Records each event; a test may add a reaction to text events, run on the worker like the
// application's handlers.
class RecordingEvents : public HostEvents {
public:
    std::function<void(int64_t link, std::string_view text)> on_text;
    std::function<void(int64_t link, std::string_view text)> on_websocket_text;

    std::vector<EventCall> calls(const std::string& event) const {
        std::lock_guard guard(lock_);
        std::vector<EventCall> out;
        for (const auto& c : calls_)
            if (c.event == event) out.push_back(c);
        return out;
    }
    // The calls of `event` once there are at least `count` of them (failing after 20 s).
    std::vector<EventCall> wait_for(const std::string& event, size_t count) const {
        std::unique_lock guard(lock_);
        bool enough = changed_.wait_for(guard, std::chrono::seconds(20), [&] { return count_locked(event) >= count; });
        EXPECT_TRUE(enough) << "waited for " << count << " " << event;
        guard.unlock();
        return calls(event);
    }

    Value on_receive_data(int64_t link, int64_t command, int64_t version, int64_t flags, std::string_view text) override {
        record("on_receive_data", link, std::string(text));
        EXPECT_EQ(command, 1);
        EXPECT_EQ(version, 0);
        EXPECT_EQ(flags, 0);
        if (on_text) on_text(link, text);
        return 1;
    }
    int64_t on_receive_data_udp(int64_t link, int64_t, int64_t, int64_t, std::string_view text, const std::string& host,
                                int64_t port) override {
        record("on_receive_data_udp", link, std::string(text), host, port);
        return 1;
    }
    int64_t on_client_connected(int64_t link) override { return record("on_client_connected", link); }
    int64_t on_client_close(int64_t link) override { return record("on_client_close", link); }
    int64_t on_file_msg(int64_t link, const std::string& event) override { return record("on_file_msg", link, event); }
    int64_t on_timer_second(int64_t) override { return 0; }
    int64_t on_receive_data_websocket(int64_t link, std::string_view frame) override {
        record("on_receive_data_websocket", link, std::string(frame));
        if (on_websocket_text) on_websocket_text(link, frame);
        return 0;
    }
    int64_t on_close_websocket(int64_t link) override { return record("on_close_websocket", link); }

private:
    int64_t record(std::string event, int64_t link, std::string text = {}, std::string host = {}, int64_t port = 0) {
        EventCall call{std::move(event), link, std::move(text), std::move(host), port};
        {
            std::lock_guard guard(lock_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
        return 1;
    }
    size_t count_locked(const std::string& event) const {
        size_t n = 0;
        for (const auto& c : calls_) n += c.event == event;
        return n;
    }

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<EventCall> calls_;
};

// A started host with its events and its own working folder.
struct TestHost {
    explicit TestHost(std::function<void(HostOptions&)> adjust = {}, std::map<std::string, PageHandler> pages = {})
        : folder(make_temp_dir()) {
        HostOptions options;
        options.bind = "127.0.0.1";
        options.web_port = options.tcp_port = options.udp_port = 0;
        options.io_threads = 2;
        options.workers = 4;
        options.site_root = folder;
        options.incoming_folder = folder + "/incoming";
        options.request_timeout_seconds = 10;
        if (adjust) adjust(options);
        host = std::make_unique<Host>(options);
        host->start(events, std::move(pages));
    }
    ~TestHost() {
        host->stop();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    RecordingEvents events;
    std::string folder;
    std::unique_ptr<Host> host;
};

// True once `condition` holds, false after 20 s.
inline bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vy::test

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vy::test {

// A masked websocket client frame with first byte `head`.
inline std::string ws_client_frame(uint8_t head, std::string_view payload) {
    std::string frame(1, char(head));
    if (payload.size() < 126) frame += char(0x80 | payload.size());
    else if (payload.size() <= 0xffff) frame += {char(0xfe), char(payload.size() >> 8), char(payload.size())};
    else {
        frame += char(0xff);
        for (int i = 7; i >= 0; --i) frame += char(uint64_t(payload.size()) >> (8 * i));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) frame += char(payload[i] ^ mask[i & 3]);
    return frame;
}

// A plain blocking TCP client, for bytes the host itself would never send.
class RawTcp {
public:
    explicit RawTcp(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        timeval timeout{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawTcp() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawTcp(const RawTcp&) = delete;
    RawTcp& operator=(const RawTcp&) = delete;

    bool connected() const { return connected_; }
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(size_t(n));
        }
    }
    // Exactly `n` bytes, or fewer when the peer closed (or nothing came for 20 s).
    std::string read(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += size_t(r);
        }
        out.resize(got);
        return out;
    }
    // Writes as much of `bytes` as the connection takes until it takes nothing more for a
    // second; the bytes written.
    size_t write_until_stalled(std::string_view bytes) {
        size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                written += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            pollfd writable{fd_, POLLOUT, 0};
            if (::poll(&writable, 1, 1000) != 1) break;
        }
        return written;
    }
    // True when bytes (or the end) come within `wait`.
    bool readable_within(std::chrono::milliseconds wait) {
        pollfd readable{fd_, POLLIN, 0};
        return ::poll(&readable, 1, int(wait.count())) == 1;
    }
    // Drops the connection with a reset rather than an end of stream.
    void reset() {
        linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd_);
        fd_ = -1;
    }
    // True when the peer closed the connection (reading gives end of stream or a reset).
    bool closed_by_peer() {
        char byte;
        ssize_t r = ::recv(fd_, &byte, 1, 0);
        return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd_;
    bool connected_ = false;
};

// A link opened by hand, for frames a websocket client would never send.
class RawWs {
public:
    explicit RawWs(uint16_t port) : tcp_(port) {
        tcp_.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            std::string byte = tcp_.read(1);
            if (byte.empty()) break;
            head += byte;
        }
        if (head.rfind("HTTP/1.1 101", 0) == 0) link = json_read(read_frame().substr(1)).value["websocket_name"].as_integer();
    }
    // A masked client frame with first byte `head` and the given length field.
    void write_frame(uint8_t head, std::string_view payload) { tcp_.write(ws_client_frame(head, payload)); }
    void write(std::string_view bytes) { tcp_.write(bytes); }
    // The first byte of the host's next frame and its payload; empty once the host closed.
    std::string read_frame() {
        std::string frame = read_wire_frame();
        if (frame.empty()) return {};
        return frame.substr(0, 1) + frame.substr(2 + extra_length_bytes(frame));
    }
    // The host's next frame as it came, header and all; empty once the host closed.
    std::string read_wire_frame() {
        std::string frame = tcp_.read(2);
        if (frame.size() < 2) return {};
        size_t extra = extra_length_bytes(frame);
        size_t length = uint8_t(frame[1]) & 0x7f;
        if (extra > 0) {
            std::string field = tcp_.read(extra);
            length = 0;
            for (char c : field) length = (length << 8) | uint8_t(c);
            frame += field;
        }
        return frame + tcp_.read(length);
    }
    bool closed_by_peer() { return tcp_.closed_by_peer(); }
    void reset() { tcp_.reset(); }
    RawTcp& tcp() { return tcp_; }

    int64_t link = 0;

private:
    static size_t extra_length_bytes(const std::string& frame) {
        size_t length = uint8_t(frame[1]) & 0x7f;
        return length == 126 ? 2 : length == 127 ? 8 : 0;
    }

    RawTcp tcp_;
};

}  // namespace vy::test
