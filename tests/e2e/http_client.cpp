#include "e2e/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <strings.h>

namespace vy::test {

std::string HttpReply::header(std::string_view name) const {
    for (const auto& line : header_lines) {
        auto colon = line.find(':');
        // The colon must stand exactly where the name ends, so "Content" does not match
        // "Content-Length: 5". A line without a colon gives npos and never matches.
        if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
            size_t start = colon + 1;
            while (start < line.size() && line[start] == ' ') ++start;
            return line.substr(start);
        }
    }
    return {};
}

std::string http_exchange(uint16_t port, std::string_view request, const std::string& from) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    if (!from.empty()) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        // The port in `own` stays 0, so the system picks one and only the source address is fixed.
        if (::inet_pton(AF_INET, from.c_str(), &own.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot send from " + from);
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error; a SIGPIPE would end
        // the test program.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the node may answer and close before reading everything
        sent += size_t(n);
    }
    std::string raw;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, size_t(n));
    }
    ::close(fd);
    return raw;
}

HttpReply parse_reply(const std::string& raw) {
    HttpReply reply;
    reply.raw = raw;
    size_t head_end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, head_end);
    // Without a blank line the whole text counts as head and the body stays empty.
    reply.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
    size_t pos = 0;
    bool first = true;
    while (pos <= head.size()) {
        size_t eol = head.find("\r\n", pos);
        std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        if (first) {
            reply.status_line = line;
            // The code follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200;
            // a line under 12 characters leaves 0.
            if (line.size() >= 12) reply.status = std::atoi(line.c_str() + 9);
            first = false;
        } else if (!line.empty()) {
            reply.header_lines.push_back(line);
        }
        if (eol == std::string::npos) break;
        pos = eol + 2;
    }
    return reply;
}

HttpReply http_post(uint16_t port, std::string_view path, std::string_view content_type, std::string_view body,
                    const std::map<std::string, std::string>& headers, const std::string& from) {
    std::string req = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                      std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    req += "\r\n";
    req.append(body);
    return parse_reply(http_exchange(port, req, from));
}

HttpReply http_get(uint16_t port, std::string_view path) {
    return parse_reply(http_exchange(port, "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
}

}  // namespace vy::test
