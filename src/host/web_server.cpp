#include "host/web_server.h"

#include "core/lib/log.h"
#include "host/worker_pool.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The page reads at most 128 MiB; the server keeps one chunk past that so the page sees
// the excess, and drains (without keeping) up to a hard cap so the reply still arrives.
constexpr size_t kKeepBodyBytes = 134217728;
constexpr size_t kDrainBodyBytes = size_t(1) << 30;
constexpr size_t kChunkBytes = 64 * 1024;  // below malloc's mmap threshold
constexpr size_t kHeaderBytes = 64 * 1024;
constexpr size_t kFirstReadBytes = 1024;  // a gateway request's header and body, as a rule
// After a body this long the heap's free pages go back to the system, so that a burst of
// large bodies does not leave the process holding their memory.
constexpr size_t kTrimAfterBodyBytes = 1024 * 1024;
constexpr size_t kAcceptBatch = 64;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr auto kReadTimeout = std::chrono::seconds(60);
constexpr auto kWriteTimeout = std::chrono::seconds(120);
#ifdef MSG_MORE
constexpr int kMoreToCome = MSG_MORE;
#else
constexpr int kMoreToCome = 0;
#endif

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// What a page wrote: text, and files to stream, in order.
struct Segment {
    std::string bytes;
    std::string file;
};

using Request = http::request<http::buffer_body>;

// The request as the page sees it. Built on the worker from the parsed request, which the
// I/O thread leaves alone while the page runs, so what it allocates is freed on the same
// thread: memory passed between threads makes them contend for the allocator's locks.
class RequestPage : public Page {
public:
    RequestPage(const Request& request, std::vector<std::string> body, std::string remote_address)
        : request_(request),
          method_(request.method_string()),
          content_type_(request[http::field::content_type]),
          remote_address_(std::move(remote_address)),
          body_(std::move(body)) {
        std::string_view target = request.target();
        size_t q = target.find('?');
        path_ = percent_decode(target.substr(0, q));
        if (q != std::string_view::npos) query_ = target.substr(q + 1);
    }

    void write(std::string_view bytes) override {
        if (out_.empty() || !out_.back().file.empty()) out_.emplace_back();
        out_.back().bytes.append(bytes);
    }
    std::optional<std::string> read() override {
        if (next_chunk_ >= body_.size()) return std::nullopt;
        return std::move(body_[next_chunk_++]);
    }
    void send_file_body(const std::string& path) override { out_.push_back({{}, path}); }
    const std::string& method() const override { return method_; }
    const std::string& path() const override { return path_; }
    const std::string& query_string() const override { return query_; }
    const std::string& content_type() const override { return content_type_; }
    std::optional<std::string> header(std::string_view name) const override {
        for (const auto& field : request_)
            if (beast::iequals(field.name_string(), name)) return std::string(field.value());
        return std::nullopt;
    }

    std::string remote_address() const override { return remote_address_; }

    bool wrote_nothing() const { return out_.empty(); }
    void drop_body() { std::vector<std::string>().swap(body_); }
    std::vector<Segment> take_output() { return std::move(out_); }

private:
    const Request& request_;
    std::string method_, path_, query_, content_type_, remote_address_;
    std::vector<std::string> body_;
    size_t next_chunk_ = 0;
    std::vector<Segment> out_;
};

// A file in the web root's upload folder `file`, which holds the clients' own bytes.
bool is_upload(const std::string& root, const std::string& file) {
    std::error_code ec;
    std::filesystem::path uploads = std::filesystem::weakly_canonical(std::filesystem::path(root) / "file", ec);
    if (ec) return false;
    std::filesystem::path target(file);
    return std::mismatch(uploads.begin(), uploads.end(), target.begin(), target.end()).first == uploads.end();
}

// Only pictures, documents and media of these types are shown in the browser; any other
// upload is offered as a download, and no type is guessed from the bytes, so that an
// uploaded page or script never runs on the node's origin.
std::string upload_type_lines(const std::string& file) {
    static const std::set<std::string> shown = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp",
                                                ".pdf", ".txt", ".mp3", ".mp4"};
    std::string ext = std::filesystem::path(file).extension().string();
    for (auto& c : ext) c = char(std::tolower((unsigned char)c));
    std::string lines = shown.contains(ext)
                            ? "Content-Type: " + content_type_for(file) + "\r\nContent-Disposition: inline\r\n"
                            : "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n";
    return lines + "X-Content-Type-Options: nosniff\r\n";
}

void serve_static(const std::string& root, Page& page) {
    std::string file = static_file_for(root, page.path());
    if (file.empty()) {
        page.write("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nNot found.\r\n");
        return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    std::string type_lines =
        is_upload(root, file) ? upload_type_lines(file) : "Content-Type: " + content_type_for(file) + "\r\n";
    page.write("HTTP/1.1 200 OK\r\nConnection: close\r\n" + type_lines + "Content-Length: " +
               std::to_string(ec ? 0 : size) + "\r\n\r\n");
    page.send_file_body(file);
}

// The connections on the web port per client address, so that one address cannot take the
// descriptors that every other client and the established links need.
class AddressCounts : public std::enable_shared_from_this<AddressCounts> {
public:
    explicit AddressCounts(const WebServerOptions& options)
        : per_address_(options.connections_per_address),
          soft_limit_(descriptor_limit() - options.connection_reserve),
          uncounted_(options.uncounted_addresses) {}

    // The new connection's place, given back when the last holder lets it go; nullptr when
    // the connection must be refused.
    std::shared_ptr<void> admit(const std::string& address) {
        auto self = shared_from_this();
        if (uncounted_.contains(address)) return self;
        {
            std::lock_guard guard(lock_);
            int64_t& held = counts_[address];
            if (held >= per_address_ || (total_ >= soft_limit_ && held >= kReserveShare)) {
                if (held == 0) counts_.erase(address);
                return nullptr;
            }
            ++held;
            ++total_;
        }
        return std::shared_ptr<void>(this, [self, address](void*) { self->release(address); });
    }

private:
    // Near the descriptor limit an address still gets this many connections.
    static constexpr int64_t kReserveShare = 8;

    static int64_t descriptor_limit() {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT64_MAX / 2;
        return int64_t(limit.rlim_cur);
    }

    void release(const std::string& address) {
        std::lock_guard guard(lock_);
        --total_;
        if (--counts_[address] == 0) counts_.erase(address);
    }

    const int64_t per_address_;
    const int64_t soft_limit_;
    const std::set<std::string> uncounted_;
    std::mutex lock_;
    std::unordered_map<std::string, int64_t> counts_;
    int64_t total_ = 0;
};

// The peer's address as text, an IPv4-mapped IPv6 address in its IPv4 form.
std::string address_text(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
        return text;
    }
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        return text;
    }
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    return text;
}

}  // namespace

std::string static_file_for(const std::string& root, const std::string& request_path) {
    namespace fs = std::filesystem;
    if (request_path.find('\0') != std::string::npos || root.empty()) return {};
    fs::path rel = fs::path(request_path).relative_path();
    for (const auto& part : rel)
        if (part == "..") return {};
    std::error_code ec;
    fs::path base = fs::canonical(root, ec);
    if (ec) return {};
    fs::path target = fs::weakly_canonical(base / rel, ec);
    if (ec) return {};
    // Symbolic links may not lead out of the root either.
    auto [mismatch, _] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (mismatch != base.end()) return {};
    if (fs::is_directory(target, ec)) target /= "index.html";
    if (!fs::is_regular_file(target, ec)) return {};
    return target.string();
}

std::string content_type_for(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".css", "text/css"},                  {".js", "application/javascript"},
        {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},                 {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
        {".svg", "image/svg+xml"},             {".ico", "image/x-icon"},
        {".webp", "image/webp"},               {".mp4", "video/mp4"},
        {".bmp", "image/bmp"},
        {".mp3", "audio/mpeg"},                {".pdf", "application/pdf"},
        {".xml", "application/xml"},           {".wasm", "application/wasm"},
    };
    std::string ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) c = char(std::tolower((unsigned char)c));
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

struct WebServer::Impl {
    WebServerOptions options;
    std::map<std::string, PageHandler> pages;
    IoThreads& io;
    WorkerPool* workers;
    WebSocketHandoff websocket;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    tcp protocol = tcp::v4();  // of the bound address
    std::shared_ptr<AddressCounts> addresses;

    void run_page(const std::string& path, Page& page) {
        auto it = pages.find(path);
        if (it == pages.end()) {
            serve_static(options.site_root, page);
            return;
        }
        it->second(page);
    }

    void accept(tcp::acceptor& acceptor);
    void take_connections(tcp::acceptor& acceptor);
    void retry_accept_later(tcp::acceptor& acceptor);
};

namespace {

// A connection's socket: a bare descriptor until the session first has to wait on it, and
// an Asio stream from then on. Most requests arrive whole with their connection and are
// answered at once, so they never pay for joining the reactor and leaving it.
class Connection {
public:
    Connection(asio::any_io_executor executor, tcp protocol, int fd)
        : executor_(std::move(executor)), protocol_(protocol), fd_(fd) {}
    Connection(Connection&& other) noexcept
        : executor_(std::move(other.executor_)),
          protocol_(other.protocol_),
          fd_(std::exchange(other.fd_, -1)),
          stream_(std::move(other.stream_)) {}
    Connection& operator=(Connection&&) = delete;
    ~Connection() { close(); }

    int fd() { return stream_ ? stream_->socket().native_handle() : fd_; }
    const asio::any_io_executor& executor() const { return executor_; }
    bool has_stream() const { return stream_.has_value(); }

    beast::tcp_stream& stream() {
        if (!stream_) stream_.emplace(adopt());
        return *stream_;
    }

    tcp::socket release() { return stream_ ? stream_->release_socket() : adopt(); }

    void close() {
        beast::error_code ec;
        if (stream_) stream_->socket().close(ec);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // The descriptor handed to an Asio socket; a socket that can't take it is left closed,
    // so that whatever it is asked to do next fails and ends the session.
    tcp::socket adopt() {
        tcp::socket socket(executor_);
        beast::error_code ec;
        socket.assign(protocol_, fd_, ec);
        if (ec) ::close(fd_);
        fd_ = -1;
        return socket;
    }

    asio::any_io_executor executor_;
    tcp protocol_;
    int fd_;
    std::optional<beast::tcp_stream> stream_;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Connection connection, WebServer::Impl& server, std::string peer, std::shared_ptr<void> address_slot)
        : conn_(std::move(connection)),
          server_(server),
          charge_(*server.options.bodies),
          peer_(std::move(peer)),
          address_slot_(std::move(address_slot)) {}

    void start() {
        parser_.emplace();
        parser_->header_limit(kHeaderBytes);
        parser_->body_limit(boost::none);
        switch (read_header_at_once()) {
        case Progress::Done:
            return on_header({});
        case Progress::Failed:
            return close();
        case Progress::Waiting:
            break;
        }
        conn_.stream().expires_after(kReadTimeout);
        http::async_read_header(conn_.stream(), buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
    }

private:
    enum class Progress { Done, Waiting, Failed };

    // The request has nearly always arrived by the time its connection is accepted: what is
    // there is read and parsed without waiting, and a whole header then needs no read
    // operation and no timer. Bytes read stay in the buffer for the asynchronous read.
    Progress read_header_at_once() {
        auto space = buffer_.prepare(kFirstReadBytes);
        ssize_t got = ::recv(conn_.fd(), space.data(), space.size(), MSG_DONTWAIT);
        if (got <= 0) return Progress::Waiting;  // nothing yet; an end or error shows again to the async read
        buffer_.commit(size_t(got));
        beast::error_code ec;
        parser_->eager(false);
        buffer_.consume(parser_->put(buffer_.data(), ec));
        if (ec == http::error::need_more) return Progress::Waiting;
        return ec ? Progress::Failed : Progress::Done;
    }

    void on_header(beast::error_code ec) {
        if (ec == http::error::header_limit) return refuse_long_header();
        if (ec) return close();
        auto& req = parser_->get();
        if (websocket::is_upgrade(req) && server_.websocket) return hand_over_upgrade();
        if (!admit_body()) return;
        auto expect = req[http::field::expect];
        if (beast::iequals(expect, "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            conn_.stream().expires_after(kWriteTimeout);
            asio::async_write(conn_.stream(), asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec2, size_t) {
                if (ec2) return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    // A header over the limit is answered with a short body, not just dropped.
    void refuse_long_header() { refuse("431 Request Header Fields Too Large", "request header fields too large\n"); }

    // A long body is read only from a sender that may send one (a verified Authorization
    // header, or an open body page) and only while the bodies in flight leave room for it;
    // else it is refused before a byte of it is kept.
    bool admit_body() {
        boost::optional<uint64_t> announced = parser_->content_length();
        if (!parser_->chunked() && announced.value_or(0) == 0) return true;
        const WebServerOptions& options = server_.options;
        uint64_t unverified = uint64_t(options.unverified_body_bytes);
        if (options.verifies && (!announced || *announced > unverified) && !may_send_long_body()) {
            if (announced) return refuse("413 Payload Too Large");
            body_limit_ = unverified;
        }
        // Admitted while there is room for all of it, charged only as its bytes come, so a
        // sender that trickles holds no more of the budget than it has sent.
        const ByteBudget& bodies = *options.bodies;
        if (announced && bodies.held() + int64_t(std::min<uint64_t>(*announced, kKeepBodyBytes + kChunkBytes)) > bodies.cap())
            return refuse("503 Service Unavailable");
        return true;
    }

    bool may_send_long_body() {
        const WebServerOptions& options = server_.options;
        std::string_view target = parser_->get().target();
        if (options.open_body_pages.contains(std::string(target.substr(0, target.find('?'))))) return true;
        auto authorization = parser_->get().find(http::field::authorization);
        return authorization != parser_->get().end() && options.verifies(authorization->value());
    }

    // Answers with `status` and closes, reading (and dropping) what the client still sends so
    // that the answer is not lost to a reset.
    bool refuse(std::string_view status, std::string_view body = {}) {
        refused_ = true;
        std::string reply = "HTTP/1.1 " + std::string(status) + "\r\nConnection: close\r\n";
        if (!body.empty()) reply += "Content-Type: text/plain\r\n";
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        reply += body;
        out_.push_back({std::move(reply), {}});
        write_next();
        return false;
    }

    void hand_over_upgrade() {
        std::string_view target = parser_->get().target();
        // A client may send frames only after the upgrade is answered: bytes already here are
        // not a websocket client's.
        if (target.substr(0, target.find('?')) != "/ws" || buffer_.size() != 0) return close();
        if (conn_.has_stream()) conn_.stream().expires_never();
        UpgradeRequest request(std::move(parser_->release().base()));
        closed_ = true;
        server_.websocket(conn_.release(), std::move(request), std::move(address_slot_));
    }

    void read_body() {
        switch (read_body_at_once()) {
        case Progress::Done:
            return dispatch();
        case Progress::Failed:
            return body_failed();
        case Progress::Waiting:
            break;
        }
        conn_.stream().expires_after(kReadTimeout);
        http::async_read(conn_.stream(), buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec == http::error::need_buffer) ec = {};
            if (ec) return self->close();
            if (!self->keep_chunk()) return self->body_failed();
            self->read_body();
        });
    }

    // A body that found no more room among the bodies in flight is answered 503 and what it
    // kept goes back; any other failed body closes the connection.
    void body_failed() {
        if (!out_of_room_) return close();
        charge_.release();
        body_.clear();
        refuse("503 Service Unavailable");
    }

    // Parses the body bytes already in the buffer, chunk by chunk, without a read operation;
    // a short body has usually come with the header. Leaves a fresh chunk for the parser.
    Progress read_body_at_once() {
        parser_->eager(true);
        for (;;) {
            if (parser_->is_done()) return Progress::Done;
            give_chunk();
            if (buffer_.size() == 0) return Progress::Waiting;
            beast::error_code ec;
            size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_more) return Progress::Waiting;  // a part of a chunk header
            if (ec && ec != http::error::need_buffer) return Progress::Failed;
            if (!keep_chunk()) return Progress::Failed;
            if (used == 0 && !ec) return Progress::Waiting;
        }
    }

    void give_chunk() {
        // A short body gets a chunk of its own size rather than a whole one.
        size_t bytes = std::min<uint64_t>(kChunkBytes, parser_->content_length_remaining().value_or(kChunkBytes));
        parser_->get().body().data = chunk(bytes);
        parser_->get().body().size = bytes;
        chunk_given_ = bytes;
    }

    char* chunk(size_t bytes) {
        if (chunk_bytes_ < bytes) {
            chunk_ = std::make_unique_for_overwrite<char[]>(bytes);
            chunk_bytes_ = bytes;
        }
        return chunk_.get();
    }

    // Keeps what the parser wrote into the chunk; false past the hard cap, the sender's limit
    // or the room left for bodies in flight.
    bool keep_chunk() {
        size_t got = chunk_given_ - parser_->get().body().size;
        received_ += got;
        if (received_ > std::min(kDrainBodyBytes, body_limit_)) return false;
        if (kept_ <= kKeepBodyBytes && got > 0) {
            if (!charge_.hold(int64_t(kept_ + got))) {
                out_of_room_ = true;
                return false;
            }
            kept_ += got;
            body_.emplace_back(chunk_.get(), got);
        }
        return true;
    }

    void dispatch() {
        if (closed_) return;
        if (conn_.has_stream()) conn_.stream().expires_never();  // the socket is idle while the page runs
        server_.workers->post([self = shared_from_this()] { self->run_page(); });
    }

    // On a worker.
    void run_page() {
        RequestPage page(parser_->get(), std::move(body_), peer_);
        try {
            server_.run_page(page.path(), page);
        } catch (const std::exception& e) {
            log_error() << "page " << page.path() << " failed: " << e.what();
            if (page.wrote_nothing()) page.write("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n");
        }
        out_ = page.take_output();
        give_back_body(page);
        if (write_at_once()) return;
        asio::post(conn_.executor(), [self = shared_from_this()] { self->write_next(); });
    }

    void give_back_body(RequestPage& page) {
        page.drop_body();
        charge_.release();
        // Trimming walks every arena: done once no other body holds memory.
        if (kept_ >= kTrimAfterBodyBytes && server_.options.bodies->held() == 0) ::malloc_trim(0);
    }

    // Most replies are one short text: the worker writes it straight into the socket's send
    // buffer and closes, sparing a trip back to the I/O thread. Anything that would block
    // (a long reply, a slow client, a file) goes on from the I/O thread.
    bool write_at_once() {
        if (out_.size() != 1 || !out_[0].file.empty() || buffer_.size() != 0) return false;
        std::string& bytes = out_[0].bytes;
        // MSG_DONTWAIT spares switching the socket to non-blocking and back; MSG_MORE holds
        // the bytes until the shutdown below, so they leave with the FIN in one segment and
        // the client wakes once rather than twice.
        ssize_t sent = ::send(conn_.fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL | kMoreToCome);
        size_t done = sent > 0 ? size_t(sent) : 0;  // on an error the I/O thread's write reports it
        if (done < bytes.size()) {
            bytes.erase(0, done);
            return false;
        }
        ::shutdown(conn_.fd(), SHUT_RDWR);
        close();
        return true;
    }

    void write_next() {
        if (next_segment_ >= out_.size()) return finish();
        Segment& seg = out_[next_segment_];
        beast::tcp_stream& stream = conn_.stream();
        stream.expires_after(kWriteTimeout);
        if (seg.file.empty()) {
            asio::async_write(stream, asio::buffer(seg.bytes), [self = shared_from_this()](beast::error_code ec, size_t) {
                if (ec) return self->close();
                self->next_segment_++;
                self->write_next();
            });
            return;
        }
        if (!file_.is_open()) file_.open(seg.file, std::ios::binary);
        file_.read(chunk(kChunkBytes), std::streamsize(kChunkBytes));
        size_t got = size_t(file_.gcount());
        if (got == 0) {
            file_.close();
            file_.clear();
            next_segment_++;
            return write_next();
        }
        asio::async_write(stream, asio::buffer(chunk_.get(), got), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->close();
            self->write_next();
        });
    }

    void finish() {
        beast::error_code ec;
        beast::tcp_stream& stream = conn_.stream();
        if (buffer_.size() == 0 && !refused_) {
            // The whole request was read: nothing unread can turn the close into a reset.
            stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            return close();
        }
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Give the client a moment to read before the socket goes; unread input would reset it.
        stream.expires_after(std::chrono::seconds(5));
        auto sink = std::make_shared<std::array<char, 4096>>();
        drain(sink);
    }

    void drain(std::shared_ptr<std::array<char, 4096>> sink) {
        conn_.stream().async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](beast::error_code ec, size_t) {
            if (ec) return self->close();
            self->drain(sink);
        });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        conn_.close();
    }

    Connection conn_;
    WebServer::Impl& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::buffer_body>> parser_;
    std::unique_ptr<char[]> chunk_;  // one read or file chunk, reused
    size_t chunk_bytes_ = 0;
    size_t chunk_given_ = 0;  // what the parser was given to fill
    std::vector<std::string> body_;
    size_t received_ = 0;
    bool out_of_room_ = false;  // the bodies in flight had no room for the next chunk
    size_t kept_ = 0;
    size_t body_limit_ = kDrainBodyBytes;  // what this sender may send
    ByteCharge charge_;                    // the body's share of the bodies in flight
    bool refused_ = false;
    std::string peer_;  // the client's address, as the connection caps count it
    std::shared_ptr<void> address_slot_;  // this connection's place among its address's
    std::vector<Segment> out_;
    size_t next_segment_ = 0;
    std::ifstream file_;
    bool closed_ = false;
};

}  // namespace

void WebServer::Impl::accept(tcp::acceptor& acceptor) {
    acceptor.async_wait(tcp::acceptor::wait_read, [this, &acceptor](beast::error_code ec) {
        if (ec == asio::error::operation_aborted) return;
        take_connections(acceptor);
    });
}

// Takes the waiting connections itself rather than one per accept operation: one wake-up
// serves a batch, and a connection needs no Asio socket until it has to wait. The batch is
// bounded so that the thread's other sockets get their turn.
void WebServer::Impl::take_connections(tcp::acceptor& acceptor) {
    if (!acceptor.is_open()) return;
    for (size_t taken = 0; taken < kAcceptBatch; ++taken) {
        sockaddr_storage peer{};
        socklen_t peer_size = sizeof peer;
        int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
        if (fd >= 0) {
            std::string address = address_text(peer);
            std::shared_ptr<void> slot = addresses->admit(address);
            if (!slot) {
                ::close(fd);  // the address holds its share: refused before a byte is read
                continue;
            }
            std::make_shared<Session>(Connection(acceptor.get_executor(), protocol, fd), *this, std::move(address),
                                      std::move(slot))
                ->start();
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return accept(acceptor);
        return retry_accept_later(acceptor);  // out of descriptors or memory for now
    }
    asio::post(acceptor.get_executor(), [this, &acceptor] { take_connections(acceptor); });
}

void WebServer::Impl::retry_accept_later(tcp::acceptor& acceptor) {
    auto timer = std::make_shared<asio::steady_timer>(acceptor.get_executor(), kAcceptRetry);
    timer->async_wait([this, &acceptor, timer](beast::error_code ec) {
        if (!ec) take_connections(acceptor);
    });
}

WebServer::WebServer(WebServerOptions options, std::map<std::string, PageHandler> pages, IoThreads& io, WorkerPool& workers,
                     WebSocketHandoff websocket)
    : impl_(std::make_unique<Impl>(
          Impl{std::move(options), std::move(pages), io, &workers, std::move(websocket), {}, tcp::v4(), nullptr})) {}

WebServer::~WebServer() = default;

uint16_t WebServer::start() {
    Impl& s = *impl_;
    s.addresses = std::make_shared<AddressCounts>(s.options);
    uint16_t port = s.options.port;
    auto address = asio::ip::make_address(s.options.bind);
    s.protocol = address.is_v6() ? tcp::v6() : tcp::v4();
    if (port != 0) {
        // The acceptors below share the port with SO_REUSEPORT, which would also let them
        // share it with another process; a plain bind first makes a taken port an error.
        tcp::acceptor probe(s.io.at(0));
        tcp::endpoint endpoint(address, port);
        probe.open(endpoint.protocol());
        probe.set_option(asio::socket_base::reuse_address(true));
        probe.bind(endpoint);
    }
    // One acceptor per I/O thread on the same port: the kernel spreads new connections.
    for (size_t i = 0; i < s.io.size(); ++i) {
        auto acceptor = std::make_unique<tcp::acceptor>(s.io.at(i));
        tcp::endpoint endpoint(address, port);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(asio::socket_base::reuse_address(true));
        int one = 1;
        ::setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
        acceptor->non_blocking(true);  // take_connections accepts until none is left
        port = acceptor->local_endpoint().port();
        s.accept(*acceptor);
        s.acceptors.push_back(std::move(acceptor));
    }
    return port;
}

void WebServer::stop() {
    for (auto& acceptor : impl_->acceptors)
        asio::post(acceptor->get_executor(), [a = acceptor.get()] {
            beast::error_code ec;
            a->close(ec);
        });
}

}  // namespace vy
