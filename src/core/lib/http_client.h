// The HTTP client of calls to outside services (push services, SMS gateways, WeChat, the
// chain database), over libcurl. Each call uses its own handle.
//
// URLs and request bodies carry keys and secrets, so nothing here ever prints them, and an
// error text names only what went wrong, never the address.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vy {

// What an exchange gave: the status and body of the answer, whatever its status, or the
// reason no answer came (no connection, a time-out, an answer too large).
struct HttpResponse {
    long status = 0;    // the HTTP status; 0 when no answer came
    std::string body;   // the answer's body, collected whole; after a time-out what arrived
    std::string error;  // empty when an answer came
    bool ok() const { return error.empty(); }
};

// Whole header lines, sent exactly as given ("Authorization:key=..." keeps its lack of blank).
using HttpHeaders = std::vector<std::string>;

// One field of a multipart/form-data body.
struct FormField {
    std::string name;
    std::string value;
};

struct HttpLimits {
    long connect_timeout_seconds = 10;
    long timeout_seconds = 30;  // the whole exchange
    size_t max_body_bytes = 16 * 1024 * 1024;
    bool decode_compressed = false;  // a gzip or deflate body is decoded
};

// Only http:// and https:// URLs are followed; redirects are not.
HttpResponse http_get(const std::string& url, const HttpHeaders& headers = {}, const HttpLimits& limits = {});
// A POST of a multipart/form-data body holding the fields in the given order.
HttpResponse http_post_form(const std::string& url, const std::vector<FormField>& fields,
                            const HttpHeaders& headers = {}, const HttpLimits& limits = {});
// A POST of a raw body (JSON, URL-encoded fields, hex text ...) under the given content type.
HttpResponse http_post_body(const std::string& url, const std::string& body, const std::string& content_type,
                            const HttpHeaders& headers = {}, const HttpLimits& limits = {});

// The body of an HTTP GET of the URL (http or https only) with the fixed JSON headers,
// decoded when it comes gzip or deflate encoded; the empty text when nothing arrived. A body
// over kHttpGetMaxBody bytes is dropped whole; the call gives up after 30 seconds, keeping
// what arrived.
constexpr size_t kHttpGetMaxBody = 16u * 1024 * 1024;
std::string httpgetdata(const std::string& url);

}  // namespace vy
