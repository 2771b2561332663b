/*
 * Runs HTTP requests over libcurl and hands back status, body and error text as a value. The
 * public calls differ only in the small callable they pass to one shared routine, which creates
 * the handle, sets the common options, lets the callable add method and body, and then performs
 * the transfer. The answer is gathered through a callback that enforces the size limit. Handles,
 * header lists and multipart bodies are owned by smart pointers, so an early return frees them.
 */
#include "core/lib/http_client.h"
#include "core/lib/log.h"

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace vy {

namespace {

// libcurl's global set-up, done once before the first handle; thread-safe since 7.84.
bool curl_ready() {
    // The result of the first call is kept: after a failed set-up later requests fail as well,
    // with no second attempt.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using MimeBody = std::unique_ptr<curl_mime, MimeDeleter>;

struct BodySink {
    std::string body;
    size_t max_bytes;
    bool overflowed = false;
};

// libcurl calls this for each chunk that arrives, and treats a return value other than the chunk's
// size as a failed write. The limit is inclusive: with max_bytes 100 and 60 held, a chunk of 40 is
// kept and one of 41 ends the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* sink_ptr) {
    auto* sink = static_cast<BodySink*>(sink_ptr);
    size_t bytes = size * count;
    if (sink->body.size() + bytes > sink->max_bytes) {
        sink->overflowed = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

HeaderList header_list(const HttpHeaders& headers, const std::string& content_type) {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        // curl_slist_append copies the line, so a temporary string will do. On failure it returns
        // null and leaves the old list intact, so the old head is kept to be freed later.
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer) list = longer;
    };
    // No "Expect: 100-continue" wait before the body: services answer the whole request.
    append("Expect:");
    // Left out for multipart posts, where libcurl writes its own Content-Type with the boundary.
    if (!content_type.empty()) append("Content-Type: " + content_type);
    for (const std::string& line : headers) append(line);
    return HeaderList(list);
}

// Runs one exchange on a handle that `prepare` has given its method and body.
HttpResponse exchange(const std::string& url, const HttpHeaders& headers, const std::string& content_type,
                      const HttpLimits& limits, const std::function<bool(CURL*)>& prepare) {
    HttpResponse response;
    if (!curl_ready()) {
        response.error = "the HTTP client could not be set up";
        return response;
    }
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        response.error = "the HTTP client could not be set up";
        return response;
    }
    CURL* curl = handle.get();
    // libcurl stores only the pointers to this list and to the sink, so both must live until the
    // transfer has ended.
    HeaderList header_lines = header_list(headers, content_type);
    BodySink sink{{}, limits.max_body_bytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_lines.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // The callback then receives decoded bytes, so max_body_bytes limits the unpacked size, not
    // the size on the wire.
    if (limits.decode_compressed) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
    if (!prepare(curl)) {
        response.error = "the request could not be built";
        return response;
    }
    CURLcode code = curl_easy_perform(curl);
    // Tested before the result code, because the abort also shows up there as a general write
    // error. Status stays 0 and the body empty.
    if (sink.overflowed) {
        response.error = "the answer is larger than " + std::to_string(limits.max_body_bytes) + " bytes";
        return response;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // Moved even when the transfer failed, so a response can carry both a partial body and an
    // error.
    response.body = std::move(sink.body);
    if (code != CURLE_OK) response.error = curl_easy_strerror(code);
    return response;
}

}  // namespace

HttpResponse http_get(const std::string& url, const HttpHeaders& headers, const HttpLimits& limits) {
    return exchange(url, headers, "", limits,
                    [](CURL* curl) { return curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK; });
}

std::string httpgetdata(const std::string& url) {
    HttpLimits limits;
    limits.max_body_bytes = kHttpGetMaxBody;
    limits.decode_compressed = true;
    // The explicit Accept-Encoding line takes the place of the one libcurl would send;
    // decode_compressed is still what turns decoding on.
    HttpResponse response =
        http_get(url, {"Content-Type: application/json", "encode:UTF-8", "Accept-Encoding:gzip,deflate"}, limits);
    // Only a failure with nothing received is logged. ok() ignores the HTTP status, so the body of
    // a 404 page is returned like any other.
    if (!response.ok() && response.body.empty()) log_info() << "httpgetdata: " << response.error;
    return response.body;
}

HttpResponse http_post_form(const std::string& url, const std::vector<FormField>& fields, const HttpHeaders& headers,
                            const HttpLimits& limits) {
    // Declared outside the callable so that it outlives the transfer and the easy handle, which
    // exchange() destroys before it returns.
    MimeBody mime;
    return exchange(url, headers, "", limits, [&](CURL* curl) {
        mime.reset(curl_mime_init(curl));
        if (!mime) return false;
        for (const FormField& field : fields) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            // Passing the size lets a value contain zero bytes; libcurl copies both name and data.
            if (!part || curl_mime_name(part, field.name.c_str()) != CURLE_OK ||
                curl_mime_data(part, field.value.data(), field.value.size()) != CURLE_OK)
                return false;
        }
        return curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get()) == CURLE_OK;
    });
}

HttpResponse http_post_body(const std::string& url, const std::string& body, const std::string& content_type,
                            const HttpHeaders& headers, const HttpLimits& limits) {
    return exchange(url, headers, content_type, limits, [&body](CURL* curl) {
        // POSTFIELDS is not copied by libcurl. The caller's body stays valid because exchange()
        // returns only after the transfer, and the explicit size lets it contain zero bytes.
        return curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    });
}

}  // namespace vy
