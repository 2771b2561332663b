#include "host/web_server.h"

#include "host/worker_pool.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <vector>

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
constexpr auto kReadTimeout = std::chrono::seconds(60);
constexpr auto kWriteTimeout = std::chrono::seconds(120);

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

class RequestPage : public Page {
public:
    RequestPage(std::string method, std::string path, std::string query, std::string content_type,
                std::vector<std::pair<std::string, std::string>> headers, std::vector<std::string> body)
        : method_(std::move(method)),
          path_(std::move(path)),
          query_(std::move(query)),
          content_type_(std::move(content_type)),
          headers_(std::move(headers)),
          body_(std::move(body)) {}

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
        for (const auto& [k, v] : headers_)
            if (beast::iequals(k, name)) return v;
        return std::nullopt;
    }

    bool wrote_nothing() const { return out_.empty(); }
    std::vector<Segment> take_output() { return std::move(out_); }

private:
    std::string method_, path_, query_, content_type_;
    std::vector<std::pair<std::string, std::string>> headers_;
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

    void run_page(const std::string& path, Page& page) {
        auto it = pages.find(path);
        if (it == pages.end()) {
            serve_static(options.site_root, page);
            return;
        }
        it->second(page);
    }

    void accept(tcp::acceptor& acceptor);
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, WebServer::Impl& server) : stream_(std::move(socket)), server_(server) {}

    void start() {
        parser_.emplace();
        parser_->header_limit(kHeaderBytes);
        parser_->body_limit(boost::none);
        stream_.expires_after(kReadTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
    }

private:
    void on_header(beast::error_code ec) {
        if (ec) return close();
        auto& req = parser_->get();
        if (websocket::is_upgrade(req) && server_.websocket) return hand_over_upgrade();
        auto expect = req[http::field::expect];
        if (beast::iequals(expect, "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            stream_.expires_after(kWriteTimeout);
            asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec2, size_t) {
                if (ec2) return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void hand_over_upgrade() {
        std::string_view target = parser_->get().target();
        // A client may send frames only after the upgrade is answered: bytes already here are
        // not a websocket client's.
        if (target.substr(0, target.find('?')) != "/ws" || buffer_.size() != 0) return close();
        stream_.expires_never();
        UpgradeRequest request(std::move(parser_->release().base()));
        closed_ = true;
        server_.websocket(stream_.release_socket(), std::move(request));
    }

    void read_body() {
        if (parser_->is_done()) return dispatch();
        if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kChunkBytes);
        parser_->get().body().data = chunk_.get();
        parser_->get().body().size = kChunkBytes;
        stream_.expires_after(kReadTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec == http::error::need_buffer) ec = {};
            if (ec) return self->close();
            self->keep_chunk();
            self->read_body();
        });
    }

    void keep_chunk() {
        size_t got = kChunkBytes - parser_->get().body().size;
        received_ += got;
        if (received_ > kDrainBodyBytes) return close();
        if (kept_ <= kKeepBodyBytes && got > 0) {
            kept_ += got;
            body_.emplace_back(chunk_.get(), got);
        }
    }

    void dispatch() {
        if (closed_) return;
        stream_.expires_never();  // the socket is idle while the page runs
        auto& req = parser_->get();
        std::string target(req.target());
        std::string query;
        if (auto q = target.find('?'); q != std::string::npos) {
            query = target.substr(q + 1);
            target.resize(q);
        }
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& field : req) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        auto page = std::make_shared<RequestPage>(std::string(req.method_string()), percent_decode(target), std::move(query),
                                                  std::string(req[http::field::content_type]), std::move(headers),
                                                  std::move(body_));
        server_.workers->post([self = shared_from_this(), page] {
            try {
                self->server_.run_page(page->path(), *page);
            } catch (const std::exception& e) {
                std::cerr << "page " << page->path() << " failed: " << e.what() << "\n";
                if (page->wrote_nothing()) page->write("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n");
            }
            self->out_ = page->take_output();
            if (self->write_at_once()) return;
            asio::post(self->stream_.get_executor(), [self] { self->write_next(); });
        });
    }

    // Most replies are one short text: the worker writes it straight into the socket's send
    // buffer and closes, sparing a trip back to the I/O thread. Anything that would block
    // (a long reply, a slow client, a file) goes on from the I/O thread.
    bool write_at_once() {
        if (out_.size() != 1 || !out_[0].file.empty() || buffer_.size() != 0) return false;
        beast::error_code ec;
        auto& socket = stream_.socket();
        socket.non_blocking(true, ec);
        const std::string& bytes = out_[0].bytes;
        size_t sent = ec ? 0 : socket.write_some(asio::buffer(bytes), ec);
        if (sent < bytes.size()) {
            out_[0].bytes.erase(0, sent);
            return false;
        }
        socket.shutdown(tcp::socket::shutdown_both, ec);
        close();
        return true;
    }

    void write_next() {
        if (next_segment_ >= out_.size()) return finish();
        Segment& seg = out_[next_segment_];
        stream_.expires_after(kWriteTimeout);
        if (seg.file.empty()) {
            asio::async_write(stream_, asio::buffer(seg.bytes), [self = shared_from_this()](beast::error_code ec, size_t) {
                if (ec) return self->close();
                self->next_segment_++;
                self->write_next();
            });
            return;
        }
        if (!file_.is_open()) file_.open(seg.file, std::ios::binary);
        if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kChunkBytes);
        file_.read(chunk_.get(), std::streamsize(kChunkBytes));
        size_t got = size_t(file_.gcount());
        if (got == 0) {
            file_.close();
            file_.clear();
            next_segment_++;
            return write_next();
        }
        asio::async_write(stream_, asio::buffer(chunk_.get(), got), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->close();
            self->write_next();
        });
    }

    void finish() {
        beast::error_code ec;
        if (buffer_.size() == 0) {
            // The whole request was read: nothing unread can turn the close into a reset.
            stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
            return close();
        }
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Give the client a moment to read before the socket goes; unread input would reset it.
        stream_.expires_after(std::chrono::seconds(5));
        auto sink = std::make_shared<std::array<char, 4096>>();
        drain(sink);
    }

    void drain(std::shared_ptr<std::array<char, 4096>> sink) {
        stream_.async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](beast::error_code ec, size_t) {
            if (ec) return self->close();
            self->drain(sink);
        });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ec;
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    WebServer::Impl& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::buffer_body>> parser_;
    std::unique_ptr<char[]> chunk_;  // one read or file chunk, reused
    std::vector<std::string> body_;
    size_t received_ = 0;
    size_t kept_ = 0;
    std::vector<Segment> out_;
    size_t next_segment_ = 0;
    std::ifstream file_;
    bool closed_ = false;
};

}  // namespace

void WebServer::Impl::accept(tcp::acceptor& acceptor) {
    acceptor.async_accept(acceptor.get_executor(), [this, &acceptor](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) std::make_shared<Session>(std::move(socket), *this)->start();
        accept(acceptor);
    });
}

WebServer::WebServer(WebServerOptions options, std::map<std::string, PageHandler> pages, IoThreads& io, WorkerPool& workers,
                     WebSocketHandoff websocket)
    : impl_(std::make_unique<Impl>(Impl{std::move(options), std::move(pages), io, &workers, std::move(websocket), {}})) {}

WebServer::~WebServer() = default;

uint16_t WebServer::start() {
    Impl& s = *impl_;
    uint16_t port = s.options.port;
    auto address = asio::ip::make_address(s.options.bind);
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
