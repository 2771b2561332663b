// The web toolkit: the state of one HTTP request as a page handler works with it. It frames
// every response (status line, headers, blank line, body), reads the request's variables
// (query string, body, cookies) and signs and checks bearer tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/lib/page.h"
#include "core/lib/token.h"
#include "core/lib/value.h"

namespace vy {

// Largest request body the node reads; one byte more is refused.
constexpr size_t kMaxBodyBytes = 134217728;
// The refusal of a longer body.
constexpr std::string_view kBodyTooLarge = "content is too large (>128M)";

// Seconds since the Unix epoch.
int64_t unix_now();

// Reads a multipart body into its field table. The node's pages read it through the upload
// store, which stores each file as it is read; the plain reader keeps files in memory.
using MultipartReader = std::function<Parsed(std::string_view content_type, std::string_view body)>;

class Web {
public:
    // Multipart bodies read with the plain reader.
    Web(Page& page, std::string signing_key, std::function<int64_t()> now = unix_now);
    Web(Page& page, std::string signing_key, MultipartReader read_multipart, std::function<int64_t()> now = unix_now);

    // Text of the last refusal (body too large, token failures); absent before any.
    const Value& message() const { return message_; }
    // The body was over the size limit and not read: `message()` says so.
    bool body_refused() const { return body_state_ == BodyState::Refused; }
    // The decoded body: the top-level JSON value or the multipart field table; absent for
    // any other body and before the body is read.
    const Value& fields() const { return fields_; }
    // The raw body once read.
    const Value& html_content() const { return html_content_; }
    // The session id that text replies echo; absent means the request's cookie `sessionid`.
    const Value& sessionid() const { return sessionid_; }
    void set_sessionid(std::string id) { sessionid_ = Value(std::move(id)); }
    // The Cookie header as a query string, once a cookie has been read.
    const Value& cookies() const { return cookies_; }

    // 200 replies whose body is the given texts one after another.
    template <class... Texts>
    void json(const Texts&... body) { text_reply("application/json", {std::string_view(body)...}); }
    template <class... Texts>
    void html(const Texts&... body) { text_reply("text/html", {std::string_view(body)...}); }
    template <class... Texts>
    void plain(const Texts&... body) { text_reply("text/plain", {std::string_view(body)...}); }
    template <class... Texts>
    void xml(const Texts&... body) { text_reply("application/xml", {std::string_view(body)...}); }

    // 307 to the URL; its cookies always come from the request, never from set_sessionid.
    void redirect(std::string_view url);
    void error400(std::string_view message);
    void error403();
    // Headers, then the file's bytes streamed by the page. The offered name loses control
    // bytes, quotes and backslashes, so that it cannot leave its quoted header value.
    void download(const std::string& path, std::string_view offered_name,
                  std::optional<std::string_view> content_type = std::nullopt);

    // The URL-decoded query string variable.
    Value get(std::string_view name);
    // The body variable: a member of a JSON body (any JSON value), a multipart text or
    // file record, else the variable of a URL-encoded body. Absent when the body is over
    // kMaxBodyBytes (`message` says so). Throws std::runtime_error for a JSON body that does
    // not decode or a multipart body that is refused.
    Value post(std::string_view name);
    // `get`, else `post`.
    Value all(std::string_view name);
    Value cookie(std::string_view name);

    // The token text for the record (its `exp` set to 30 days from now), or absent with
    // `message` set.
    Value sign(Value& record);
    // The token's payload, or absent with `message` set.
    Value verify(std::string_view token);
    // `verify` of the Authorization header after its first seven characters ("Bearer ").
    Value auth();
    // `auth`; on failure writes the redirect to the login page (or the 403 reply when none
    // is given) and returns absent.
    Value needauth(std::optional<std::string_view> login_url = std::nullopt);

private:
    enum class BodyState { Unread, Read, Refused };

    void text_reply(std::string_view content_type, std::initializer_list<std::string_view> body);
    std::string request_sessionid();
    void read_body();
    // The token text or payload; absent with `message` set on failure.
    Value token_result(TokenCheck check);

    Page& page_;
    std::string signing_key_;
    std::function<int64_t()> now_;
    MultipartReader read_multipart_;
    BodyState body_state_ = BodyState::Unread;
    std::string body_error_;  // why the JSON or multipart body was refused

    Value message_;
    Value fields_;
    Value html_content_;
    Value sessionid_;
    Value cookies_;
};

}  // namespace vy
