// A plain HTTP/1.1 client for the tests: sends the bytes it is given and reads until the
// node closes the connection, as the node answers every request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vy::test {

struct HttpReply {
    int status = 0;
    std::string status_line;
    std::vector<std::string> header_lines;  // in the order received
    std::string body;
    std::string raw;

    std::string header(std::string_view name) const;  // first header of that name, or ""
};

// Sends `request` as raw bytes to 127.0.0.1:port and reads the whole response; `from`, a
// loopback address such as "127.0.0.2", is the client's own address (empty: the system's).
std::string http_exchange(uint16_t port, std::string_view request, const std::string& from = "");
HttpReply parse_reply(const std::string& raw);

// A POST with the given content type and body.
HttpReply http_post(uint16_t port, std::string_view path, std::string_view content_type, std::string_view body,
                    const std::map<std::string, std::string>& headers = {}, const std::string& from = "");
HttpReply http_get(uint16_t port, std::string_view path);

}  // namespace vy::test
