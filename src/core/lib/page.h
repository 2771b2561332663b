// One HTTP request as a page handler sees it. The page writes the whole response itself
// (status line, headers, blank line, body); the server adds nothing and closes the
// connection once the page returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

class Page {
public:
    virtual ~Page() = default;

    // Appends bytes to the response as they are.
    virtual void write(std::string_view bytes) = 0;
    // The next chunk of the request body; nullopt at the end.
    virtual std::optional<std::string> read() = 0;
    // Streams the file's bytes as the body after what the page wrote so far.
    virtual void send_file_body(const std::string& path) = 0;

    virtual const std::string& method() const = 0;
    virtual const std::string& path() const = 0;  // the decoded path, without the query
    virtual const std::string& query_string() const = 0;
    virtual const std::string& content_type() const = 0;
    // A request header by name (case-insensitive); nullopt when absent.
    virtual std::optional<std::string> header(std::string_view name) const = 0;
    // The client's IP address; empty when unknown.
    virtual std::string client_address() const { return ""; }

    // {query_string, content_type, http_headers = {Cookie, Authorization}} as handlers read it.
    Value request_info() const {
        Value headers = Value::record();
        if (auto c = header("Cookie")) headers.set("Cookie", *c);
        if (auto a = header("Authorization")) headers.set("Authorization", *a);
        return Value::of({{"query_string", query_string()}, {"content_type", content_type()}, {"http_headers", headers}});
    }
};

}  // namespace vy
