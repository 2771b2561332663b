// A stand-in for an outside HTTP service on loopback: records every request it gets (request
// line, header lines, body) and answers each with a set status and body, or hangs up without
// an answer. Requests are recorded before the answer goes out, so once a client has its
// answer the request is in requests().
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vy::test {

// Serves plain HTTP from one background thread: serve() accepts a connection, answer() reads and
// parses a single request, records it and picks the reply, and the connection is closed.
// Connections are handled one after another, so a slow client or responder holds up the next. The
// test's settings and the recorded requests share lock_. Of set_reply(), set_responder() and
// hang_up_without_answer(), the last one called decides what the next request gets.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::string> header_lines;
    std::string body;

    // The value of the first header of that name (any case), blanks after the colon skipped.
    std::string header(std::string_view name) const {
        for (const std::string& line : header_lines) {
            size_t colon = line.find(':');
            // Comparing the colon's position with the name's length first rules out most lines
            // cheaply, and also a line with no colon, where find() gives npos.
            if (colon != name.size() || !same_letters(line.substr(0, colon), name)) continue;
            size_t start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
        return "";
    }

private:
    static bool same_letters(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        // The casts matter: tolower() is undefined for negative values, which a plain char above
        // 127 can have.
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
};

inline sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A loopback port that nothing listens on: bound once, then released.
inline uint16_t unused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose a free port; getsockname() then tells which one it was.
    sockaddr_in addr = loopback_address(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// An answer chosen per request: its status and body, sent whole, or in pieces of `chunk` bytes
// (chunked transfer encoding, each piece written on its own).
struct CannedReply {
    int status = 200;
    std::string body;
    size_t chunk = 0;
};
using Responder = std::function<CannedReply(const ReceivedRequest&)>;

class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback_address(0);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 16);
        socklen_t size = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &size);
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket is listening and port_ is known, so url() works as soon as
        // the constructor returns. Starting it in the body also means that the fields declared
        // after thread_ exist before serve() uses them.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        // The flag must be set before the join, or serve() would never end. An idle thread notices
        // it within kPollMillis; one that is busy finishes its request first. The socket is closed
        // after the join, so the thread never polls a closed descriptor.
        stopping_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void set_reply(int status, std::string body) {
        std::lock_guard guard(lock_);
        status_ = status;
        reply_body_ = std::move(body);
        responder_ = nullptr;
        hang_up_ = false;
    }
    // Each request answered with what the responder gives for it.
    void set_responder(Responder responder) {
        std::lock_guard guard(lock_);
        responder_ = std::move(responder);
        hang_up_ = false;
    }
    // Each request is read, then the connection closed without an answer.
    void hang_up_without_answer() {
        std::lock_guard guard(lock_);
        // The responder stays stored but is not called; set_reply() or set_responder() ends the
        // hanging up.
        hang_up_ = true;
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    static constexpr int kPollMillis = 50;
    static constexpr int kGuardMillis = 10000;  // a client that stalls this long is dropped

    void serve() {
        while (!stopping_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // Waits in short turns rather than blocking in accept(), so that stopping_ is looked
            // at again even when no client comes.
            if (::poll(&p, 1, kPollMillis) != 1) continue;
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            answer(fd);
            ::close(fd);
        }
    }

    static bool read_more(int fd, std::string& buffer) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kGuardMillis) != 1) return false;
        char chunk[4096];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero means the client closed its side and a negative value is an error; both end the
        // request, as a timeout does.
        if (got <= 0) return false;
        buffer.append(chunk, size_t(got));
        return true;
    }

    void answer(int fd) {
        std::string raw;
        size_t head_end;
        // The head may arrive in several reads. The whole buffer is searched each time, so an end
        // mark split between two reads is still found.
        while ((head_end = raw.find("\r\n\r\n")) == std::string::npos)
            if (!read_more(fd, raw)) return;
        ReceivedRequest request = parse_head(raw.substr(0, head_end));
        // Without a Content-Length the header is "", which strtoul() turns into 0, so the body is
        // recorded as empty.
        size_t length = std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
        // The last read may already hold the start of the body, so the bytes after the four-byte
        // end mark are kept.
        std::string body = raw.substr(head_end + 4);
        while (body.size() < length)
            if (!read_more(fd, body)) return;
        request.body = body.substr(0, length);

        std::vector<std::string> pieces;
        {
            // The responder runs under this lock, so it must not call requests() or a setter of
            // this server. The lock is released before sending, so a slow client does not block
            // the test's calls.
            std::lock_guard guard(lock_);
            // Recorded ahead of the hang-up check, so requests left without an answer are listed
            // too. One cut off before its full body arrived is not.
            requests_.push_back(request);
            if (hang_up_) return;
            CannedReply canned = responder_ ? responder_(request) : CannedReply{status_, reply_body_, 0};
            pieces = reply_pieces(canned);
        }
        // MSG_NOSIGNAL keeps a client that has already gone away from ending the test process with
        // SIGPIPE.
        for (const std::string& piece : pieces) ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    }

    static std::vector<std::string> reply_pieces(const CannedReply& canned) {
        std::string head = "HTTP/1.1 " + std::to_string(canned.status) + " Answer\r\nContent-Type: text/plain\r\n";
        if (canned.chunk == 0)
            return {head + "Content-Length: " + std::to_string(canned.body.size()) + "\r\nConnection: close\r\n\r\n" +
                    canned.body};
        std::vector<std::string> pieces{head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"};
        // Each piece is its size in hex, the bytes and a line end: "hello" with chunk 2 gives
        // pieces of 2, 2 and 1 bytes, and 26 bytes would be announced as "1a". An empty body skips
        // the loop and sends just the closing zero chunk.
        for (size_t at = 0; at < canned.body.size(); at += canned.chunk) {
            std::string piece = canned.body.substr(at, canned.chunk);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            pieces.push_back(size + piece + "\r\n");
        }
        pieces.push_back("0\r\n\r\n");
        return pieces;
    }

    static ReceivedRequest parse_head(const std::string& head) {
        ReceivedRequest request;
        size_t start = 0;
        bool first = true;
        while (start <= head.size()) {
            size_t end = head.find("\r\n", start);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(start, end - start);
            if (first) {
                // "GET /a?b=1 HTTP/1.1" has blanks at 3 and 10, so the method is "GET" and the
                // target is the 6 characters between them, query included.
                size_t blank = line.find(' ');
                request.method = line.substr(0, blank);
                size_t second = line.find(' ', blank + 1);
                request.target = line.substr(blank + 1, second - blank - 1);
                first = false;
            } else if (!line.empty()) {
                request.header_lines.push_back(line);
            }
            start = end + 2;
        }
        return request;
    }

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor sets it on another thread while serve() reads it without
    // lock_.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    int status_ = 200;
    std::string reply_body_ = "ok";
    bool hang_up_ = false;
    Responder responder_;
    std::vector<ReceivedRequest> requests_;
};

}  // namespace vy::test
