/*
 * Frames the HTTP replies to one request and decodes that request's variables, with a `Page` doing
 * the actual reading and writing. The body is read when `post` first needs it: `read_body` keeps
 * the raw text and, for JSON or multipart, a decoded field table, and `body_state_` prevents a
 * second read. The Cookie header is likewise rewritten once and kept. Token calls end in
 * `token_result`, which turns a failure into an absent value plus a text in `message_`. Each reply
 * writes its complete header block before any body bytes.
 */
#include "core/lib/web.h"

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/lib/json.h"
#include "core/lib/multipart.h"
#include "core/lib/urlencoded.h"

namespace vy {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kCorsBlock =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Access-Control-Allow-Credentials: true\r\n";
constexpr std::string_view kNoCache = "Cache-Control: max-age=0, must-revalidate\r\n";
constexpr std::string_view kPlainType = "Content-Type: text/plain; charset=utf-8\r\n";

// Values placed in a header line lose CR, LF and NUL, so that no value can end the line
// or the header block.
std::string header_safe(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    }
    return out;
}

// A file name between double quotes: control bytes, quotes and backslashes dropped, since
// clients differ in how they read escapes inside the quotes.
std::string quoted_file_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        // The cast matters where `char` is signed: a UTF-8 byte such as 0xC3 would be negative,
        // count as below 0x20 and be dropped. With it, `a"b\c.txt` gives `"abc.txt"` and non-ASCII
        // names keep their bytes.
        bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        if (!control && c != '"' && c != '\\') out += c;
    }
    return out + "\"";
}

// A byte that a cookie value cannot hold: a `;` would add attributes such as Domain=.
bool fits_cookie_value(std::string_view id) {
    for (char c : id) {
        auto byte = static_cast<unsigned char>(c);
        // The bound 0x21 refuses the space (0x20) along with the control bytes. Bytes from 0x80 up
        // pass.
        if (byte < 0x21 || byte == 0x7f || c == ';' || c == ',' || c == '"' || c == '\\') return false;
    }
    return true;
}

// An id that no cookie value can hold is echoed as the empty text.
std::string session_cookies(std::string_view id) {
    std::string safe = fits_cookie_value(id) ? header_safe(id) : std::string();
    return "Set-Cookie: sessionid=" + safe + "; HttpOnly\r\nSet-Cookie: session=" + safe + "\r\n";
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    // `from` must not be empty, or it would be found at `pos` again and again and the loop would
    // not end. In `a=1; b=2` the text "; " is found at 3, `a=1&` is appended, `pos` becomes 5, and
    // the tail `b=2` is added after the loop.
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, pos)) {
        out.append(text.substr(pos, at - pos)).append(to);
        pos = at + from.size();
    }
    return out.append(text.substr(pos));
}

Value text_or_absent(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Web::Web(Page& page, std::string signing_key, std::function<int64_t()> now)
    : Web(page, std::move(signing_key),
          [](std::string_view type, std::string_view body) { return multipart_read(type, body); }, std::move(now)) {}

// `page_` is a reference, so the page must outlive this object; the key and both functions are
// held here.
Web::Web(Page& page, std::string signing_key, MultipartReader read_multipart, std::function<int64_t()> now)
    : page_(page),
      signing_key_(std::move(signing_key)),
      now_(std::move(now)),
      read_multipart_(std::move(read_multipart)) {}

void Web::text_reply(std::string_view content_type, std::initializer_list<std::string_view> body) {
    std::string session = sessionid_.is_text() ? sessionid_.as_text() : request_sessionid();
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    head.append(kCorsBlock);
    head.append("Content-Type: ").append(content_type).append("; charset=utf-8\r\n");
    // The cookie lines bring their own CRLF, so the one appended here is the blank line that
    // closes the header block. No Content-Length is sent; the end of the connection marks the end
    // of the body.
    head.append(session_cookies(session)).append(kCrlf);
    page_.write(head);
    for (std::string_view text : body) page_.write(text);
}

void Web::redirect(std::string_view url) {
    std::string head = "HTTP/1.1 307 Temporary Redirect\r\n";
    head.append(kCorsBlock).append(session_cookies(request_sessionid()));
    head.append("Location: ").append(header_safe(url)).append(kCrlf).append(kCrlf);
    page_.write(head);
}

void Web::error400(std::string_view message) {
    std::string reply = "HTTP/1.1 400 OK\r\nConnection: close\r\n";
    reply.append(kCorsBlock).append(kPlainType).append(kNoCache).append(kCrlf);
    // The message stands after the blank line, in the body, so its line breaks cannot alter the
    // headers.
    reply.append("Bad request: ").append(message).append("\r\n\r\n");
    page_.write(reply);
}

void Web::error403() {
    std::string reply = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n";
    reply.append(kCorsBlock).append(kPlainType).append(kNoCache).append(kCrlf);
    reply.append("Forbidden request.\r\n\r\nYou need login first.\r\n\r\n");
    page_.write(reply);
}

void Web::download(const std::string& path, std::string_view offered_name,
                   std::optional<std::string_view> content_type) {
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    head.append(kCorsBlock);
    head.append("Content-Disposition: filename=").append(quoted_file_name(offered_name)).append(kCrlf);
    if (content_type) head.append("Content-Type: ").append(header_safe(*content_type)).append(kCrlf);
    head.append(kCrlf);
    page_.write(head);
    page_.send_file_body(path);
}

std::string Web::request_sessionid() { return cookie("sessionid").as_text(); }

Value Web::get(std::string_view name) { return text_or_absent(get_var(page_.query_string(), name)); }

void Web::read_body() {
    std::vector<std::string> chunks;
    size_t total = 0;
    while (std::optional<std::string> chunk = page_.read()) {
        total += chunk->size();
        // The new chunk is counted before it is stored. On refusal the chunks read so far are
        // discarded and `html_content_` and `fields_` stay absent.
        if (total > kMaxBodyBytes) {
            message_ = Value(kBodyTooLarge);
            body_state_ = BodyState::Refused;
            return;
        }
        chunks.push_back(std::move(*chunk));
    }
    std::string body;
    body.reserve(total);
    for (std::string& chunk : chunks) {
        body += chunk;
        // Swapping with an empty string frees each chunk as soon as it is copied; otherwise a
        // second copy of the body would stay in memory during decoding.
        std::string().swap(chunk);
    }
    html_content_ = Value(std::move(body));
    // Set before decoding, so that a body that fails to decode is not read from the page again.
    body_state_ = BodyState::Read;

    std::string type = lower_ascii(page_.content_type());
    std::string_view text = html_content_.as_text();
    Parsed decoded;
    if (type.find("application/json") != std::string::npos) {
        decoded = json_read(text);
    } else if (type.find("multipart/form-data") != std::string::npos) {
        // The reader gets the original header, not the lowercased copy, because a multipart
        // boundary is case-sensitive.
        decoded = read_multipart_(page_.content_type(), text);
    } else {
        // `fields_` stays absent here, which is how `post` knows to search the raw text as
        // URL-encoded variables.
        return;
    }
    body_error_ = decoded.error;
    fields_ = decoded.value;
}

Value Web::post(std::string_view name) {
    if (body_state_ == BodyState::Unread) read_body();
    if (body_state_ == BodyState::Refused) return Value();
    // The error is kept, so every later call for a variable throws again instead of reporting it
    // as absent.
    if (!body_error_.empty()) throw std::runtime_error(body_error_);
    if (fields_.is_present()) return fields_[Key(name)];
    return text_or_absent(get_var(html_content_.as_text(), name));
}

Value Web::all(std::string_view name) {
    // A variable found in the query string leaves the body unread, so `post` cannot throw in that
    // case.
    Value value = get(name);
    return value.is_present() ? value : post(name);
}

Value Web::cookie(std::string_view name) {
    // `sessionid=abc; lang=en` becomes `sessionid=abc&lang=en`, so `get_var` can search cookies
    // too. A missing header is stored as empty text, which is present, so the header is looked up
    // once.
    if (cookies_.is_absent()) cookies_ = Value(replace_all(page_.header("Cookie").value_or(""), "; ", "&"));
    return text_or_absent(get_var(cookies_.as_text(), name));
}

Value Web::sign(Value& record) { return token_result(token_sign(record, signing_key_, now_())); }

Value Web::verify(std::string_view token) {
    return token_result(token_verify_user(token, signing_key_, now_()));
}

Value Web::auth() {
    std::string header = page_.header("Authorization").value_or("");
    return verify(authorization_token(header));
}

Value Web::needauth(std::optional<std::string_view> login_url) {
    // An absent result means a reply has already been written, so the caller must stop there and
    // write nothing more.
    Value payload = auth();
    if (payload.is_present()) return payload;
    if (login_url) {
        redirect(*login_url);
    } else {
        error403();
    }
    return Value();
}

Value Web::token_result(TokenCheck check) {
    // Success leaves an earlier `message_` in place, so the message belongs to this call only when
    // the result is absent.
    if (check.ok()) return check.payload;
    message_ = Value(std::move(check.message));
    return Value();
}

}  // namespace vy
