// A stand-in for an outside HTTP service on loopback: it records every request it gets and
// answers each with the same body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/urlencoded.h"

namespace vy::test {

// One request as it came in, split into its parts but not decoded. Only query_keys and key decode,
// and they do so at each call.
struct RecordedRequest {
    std::string method;
    std::string path;                // without the query
    std::string query;               // as sent, without the "?"
    std::vector<std::string> header_lines;
    std::string body;

    // The query's keys in the order sent, each with its decoded value.
    std::vector<std::pair<std::string, std::string>> query_keys() const {
        std::vector<std::pair<std::string, std::string>> keys;
        size_t start = 0;
        // An empty query gives no pairs at all. Otherwise "a=1&b" gives ("a", "1") and ("b", ""),
        // and a trailing "&" adds one pair with an empty key.
        while (start <= query.size() && !query.empty()) {
            size_t end = query.find('&', start);
            std::string pair = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
            size_t eq = pair.find('=');
            // Only the value is decoded; the key stays as sent. The split is at the first "=", so
            // later ones belong to the value.
            keys.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : url_decode(pair.substr(eq + 1)));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return keys;
    }
    // The first of several equal keys wins. A missing key and a key with an empty value both give
    // "", so use query_keys to tell them apart.
    std::string key(const std::string& name) const {
        for (const auto& [k, v] : query_keys())
            if (k == name) return v;
        return "";
    }
};

// The object owns the listening socket and one thread, which serves clients one after another.
// Only requests_ is shared with the caller while the thread runs, and lock_ guards it; reply_body_
// and port_ do not change after construction.
class FakeGateway {
public:
    explicit FakeGateway(std::string reply_body) : reply_body_(std::move(reply_body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        // The address leaves the port at 0, so the system picks a free one and getsockname reads
        // it back for url().
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            throw std::runtime_error("the fake gateway cannot listen");
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket listens and all members exist, including lock_ and
        // requests_, which are declared after server_.
        server_ = std::thread([this] { serve(); });
    }
    // The order matters: shutdown makes accept fail, so serve returns and join can finish, and the
    // descriptor is closed only when the thread no longer uses it.
    ~FakeGateway() {
        ::shutdown(listener_, SHUT_RDWR);  // ends the wait for the next client
        server_.join();
        ::close(listener_);
    }
    // The thread holds a pointer to this object, so a copy could not take it over.
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy, so the caller can walk through it while the thread records further requests.
    std::vector<RecordedRequest> requests() const {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

private:
    void serve() {
        for (;;) {
            int link = ::accept(listener_, nullptr, nullptr);
            if (link < 0) return;
            RecordedRequest request;
            // The request is recorded before the answer is sent, so a client that has its answer
            // will find the request in requests(). One that breaks off early is neither recorded
            // nor answered.
            if (read_request(link, request)) {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    requests_.push_back(request);
                }
                std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                    std::to_string(reply_body_.size()) + "\r\nConnection: close\r\n\r\n" + reply_body_;
                (void)!::send(link, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(link);
        }
    }

    static bool read_request(int link, RecordedRequest& request) {
        std::string raw;
        char buffer[4096];
        size_t head_end = std::string::npos;
        size_t length = 0;
        for (;;) {
            // The 4 is the length of the blank line that ends the head. With a head of 100 bytes
            // and a Content-Length of 20, reading goes on until 124 bytes are there.
            if (head_end != std::string::npos && raw.size() >= head_end + 4 + length) break;
            ssize_t n = ::recv(link, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            raw.append(buffer, size_t(n));
            // The search covers all bytes read so far, so an end of head split over two reads is
            // still found.
            if (head_end == std::string::npos && (head_end = raw.find("\r\n\r\n")) != std::string::npos)
                length = content_length(raw.substr(0, head_end));
        }
        std::string head = raw.substr(0, head_end);
        request.body = raw.substr(head_end + 4, length);
        size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        // The target lies between the first and the last blank: "GET /a?x=1 HTTP/1.1" gives the
        // method "GET", the path "/a" and the query "x=1".
        size_t first_blank = request_line.find(' ');
        size_t second_blank = request_line.rfind(' ');
        request.method = request_line.substr(0, first_blank);
        std::string target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
        size_t question = target.find('?');
        request.path = target.substr(0, question);
        if (question != std::string::npos) request.query = target.substr(question + 1);
        // The last header has no line end after it, so find returns npos, substr takes the rest,
        // and the test of line_end stops the loop before the wrapped start is used.
        for (size_t start = line_end + 2; line_end != std::string::npos && start < head.size();) {
            line_end = head.find("\r\n", start);
            request.header_lines.push_back(head.substr(start, line_end - start));
            start = line_end + 2;
        }
        return true;
    }

    static size_t content_length(const std::string& head) {
        // The leading line break keeps the name from matching inside another header. Only these
        // two spellings are known; with any other the body counts as empty.
        for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
            size_t at = head.find(name);
            if (at != std::string::npos) return std::stoul(head.substr(at + std::string(name).size()));
        }
        return 0;
    }

    std::string reply_body_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread server_;
    mutable std::mutex lock_;
    std::vector<RecordedRequest> requests_;
};

// The 4-digit code of the last SMS the query-string gateway stand-in received; empty for none.
inline std::string last_sms_code(const FakeGateway& sms) {
    std::vector<RecordedRequest> sent = sms.requests();
    if (sent.empty()) return "";
    // A message without the marker, such as an invitation link, gives "" just as no message does.
    const std::string text = sent.back().key("smsg");
    const std::string marker = "您的验证码是";
    size_t at = text.find(marker);
    return at == std::string::npos ? "" : text.substr(at + marker.size(), 4);
}

}  // namespace vy::test
