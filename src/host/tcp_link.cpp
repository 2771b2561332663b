#include "host/tcp_link.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace vy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// A peer that reads nothing while this much waits for it is dropped.
constexpr size_t kMaxQueuedBytes = 64u * 1024 * 1024;

// The relay's peers may send frames as large as the gateway's bodies; everyone else keeps
// the frame's own limit. `dialled` is the name this host connected to, empty for an accept.
uint32_t frame_limit(const LinkContext& context, const std::string& address, const std::string& dialled = {}) {
    if (context.relay_frame_max <= kFrameMaxPayload) return kFrameMaxPayload;
    for (const auto& peer : context.relay_peers)
        if (peer == address || (!dialled.empty() && peer == dialled)) return context.relay_frame_max;
    return kFrameMaxPayload;
}

// A payload's buffer starts at this and at most doubles what has come, so a header that
// announces a large payload costs nothing until the bytes arrive.
constexpr size_t kPayloadGrowth = 64 * 1024;
}  // namespace

FirstAnswer::Offer FirstAnswer::offer(std::string& text) {
    if (is_answer_ && !is_answer_(text)) return Offer::NotAnswer;
    {
        std::lock_guard guard(lock_);
        if (done_) return Offer::Over;
        answer_ = std::move(text);
        done_ = true;
    }
    arrived_.notify_all();
    return Offer::Taken;
}

void FirstAnswer::link_closed() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    arrived_.notify_all();
}

FirstAnswer::Outcome FirstAnswer::wait(std::chrono::milliseconds timeout, std::string& text) {
    std::unique_lock guard(lock_);
    arrived_.wait_for(guard, timeout, [this] { return answer_.has_value() || closed_; });
    done_ = true;
    if (answer_) {
        text = std::move(*answer_);
        return Outcome::Answer;
    }
    return closed_ ? Outcome::Closed : Outcome::Timeout;
}

std::string remote_address(const tcp::socket& socket) {
    boost::system::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return {};
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

TcpLink::TcpLink(LinkContext& context, int64_t id, tcp::socket socket, bool accepted, uint32_t max_payload,
                 std::shared_ptr<FirstAnswer> first_answer)
    : Link(context, id, remote_address(socket)),
      socket_(std::move(socket)),
      accepted_(accepted),
      max_payload_(max_payload),
      first_answer_(std::move(first_answer)),
      frame_deadline_(socket_.get_executor()),
      payload_charge_(*context.bodies) {
    boost::system::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
}

void TcpLink::start() {
    if (accepted_) raise("on_client_connected", [this, self = self()] { context_.events.on_client_connected(id()); });
    asio::post(socket_.get_executor(), [self = self()] {
        if (self->accepted_) self->expect_frame_within_timeout();
        self->read_header();
    });
}

int64_t TcpLink::send(FrameCommand command, std::string_view payload) {
    if (closed_.load(std::memory_order_acquire) || payload.size() > max_payload_) return 0;
    std::string frame = encode_frame(command, payload);
    int64_t size = int64_t(frame.size());
    write_or_hand_over(std::move(frame));
    return size;
}

// With nothing waiting to be written, the caller's thread writes the frame straight into the
// socket's send buffer, sparing a trip to the I/O thread (an answer is usually sent so).
// What does not fit goes to the I/O thread, counted as handed over; it is posted under the
// lock, so frames reach the I/O thread in the order they were handed over and never mix.
void TcpLink::write_or_hand_over(std::string frame) {
    std::lock_guard guard(write_lock_);
    if (handed_ == 0 && !closing_ && !closed_.load(std::memory_order_relaxed)) {
        ssize_t sent = ::send(socket_.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        size_t done = sent > 0 ? size_t(sent) : 0;  // on an error the I/O thread's write reports it
        if (done == frame.size()) return;
        frame.erase(0, done);
    }
    ++handed_;
    asio::post(socket_.get_executor(), [self = self(), frame = std::move(frame)]() mutable { self->queue(std::move(frame)); });
}

void TcpLink::count_handed(int64_t change) {
    std::lock_guard guard(write_lock_);
    handed_ += change;
}

int64_t TcpLink::request(std::shared_ptr<FirstAnswer> answer, std::string_view payload) {
    if (closed_.load(std::memory_order_acquire) || payload.size() > max_payload_) return 0;
    std::string frame = encode_frame(FrameCommand::Text, payload);
    int64_t size = int64_t(frame.size());
    {
        // In place before the frame goes out, so before the answer can come.
        std::lock_guard guard(write_lock_);
        if (closed_.load(std::memory_order_relaxed)) return 0;
        first_answer_ = std::move(answer);
    }
    write_or_hand_over(std::move(frame));
    return size;
}

void TcpLink::close() {
    {
        std::lock_guard guard(write_lock_);
        closing_ = true;  // later frames go the I/O thread's way, which drops them
    }
    asio::post(socket_.get_executor(), [self = self()] {
        self->close_after_writes_ = true;
        self->outgoing_.reset();
        self->streaming_ = false;
        if (self->writing_.empty() && self->queued_.empty()) self->shut();
    });
}

void TcpLink::expect_frame_within_timeout() {
    deadline_armed_ = true;
    frame_deadline_.expires_after(context_.frame_timeout);
    frame_deadline_.async_wait([self = self()](boost::system::error_code ec) {
        // A wait that expired just as its frame came is not a time-out.
        if (!ec && self->deadline_armed_ && self->frame_deadline_.expiry() <= std::chrono::steady_clock::now())
            self->shut();
    });
}

void TcpLink::read_header() {
    auto rest = asio::buffer(header_.data() + header_read_, header_.size() - header_read_);
    socket_.async_read_some(rest, [self = self()](boost::system::error_code ec, size_t got) {
        if (ec) return self->shut();
        if (!self->deadline_armed_) self->expect_frame_within_timeout();
        self->header_read_ += got;
        if (self->header_read_ < kFrameHeaderBytes) return self->read_header();
        self->header_read_ = 0;
        FrameHeaderRead read = read_frame_header(self->header_, self->max_payload_);
        if (!read.ok()) return self->shut();
        if (read.header.length == 0) return self->on_frame(read.header, {});
        self->read_payload(read.header);
    });
}

void TcpLink::read_payload(FrameHeader header) {
    // The buffer grows only once what it has is filled, at most doubling what has come.
    if (payload_got_ == payload_.size()) {
        size_t room = std::min<size_t>(header.length, payload_got_ + std::max(payload_got_, kPayloadGrowth));
        // Frames past the plain limit (whole gateway bodies on relay links) count against the
        // cap of bytes that bodies in flight may hold.
        if (header.length > kFrameMaxPayload && !payload_charge_.hold(int64_t(room))) return shut();
        payload_.resize(room);
    }
    auto rest = asio::buffer(payload_.data() + payload_got_, payload_.size() - payload_got_);
    socket_.async_read_some(rest, [self = self(), header](boost::system::error_code ec, size_t got) {
        if (ec) return self->shut();
        self->payload_got_ += got;
        if (self->payload_got_ < header.length) return self->read_payload(header);
        self->payload_got_ = 0;
        self->payload_charge_.release();
        self->on_frame(header, std::move(self->payload_));
        self->payload_ = {};
    });
}

void TcpLink::on_frame(FrameHeader header, std::string payload) {
    if (shut_) return;
    // A whole frame came: the link may now stay silent as long as it likes.
    deadline_armed_ = false;
    frame_deadline_.cancel();
    switch (FrameCommand(header.command)) {
    case FrameCommand::FileOffer:
        on_file_offer(std::move(payload));
        break;
    case FrameCommand::FileData:
        // The next frame is read once these bytes are on disk, so a slow disk slows the sender.
        return on_file_data(std::move(payload));
    case FrameCommand::FileEnd:
        on_file_end();
        break;
    case FrameCommand::FileAccept:
        if (outgoing_ && !streaming_) {
            streaming_ = true;
            write_queued();
        }
        break;
    case FrameCommand::FileRefuse:
        outgoing_.reset();
        streaming_ = false;
        file_going_out_ = false;
        break;
    default:
        on_text(header, std::move(payload));
    }
    if (!pause_reading()) read_header();
}

void TcpLink::resume_reading() {
    asio::post(socket_.get_executor(), [self = self()] {
        if (!self->shut_) self->read_header();
    });
}

void TcpLink::on_text(FrameHeader header, std::string payload) {
    if (answers_waiter(payload)) return;
    size_t bytes = payload.size();
    raise_received("on_receive_data", bytes, [this, header, text = std::move(payload)] {
        context_.events.on_receive_data(id(), header.command, header.version, header.flags, text);
    });
}

bool TcpLink::answers_waiter(std::string& text) {
    std::shared_ptr<FirstAnswer> waiter;
    {
        std::lock_guard guard(write_lock_);
        waiter = first_answer_;
    }
    if (!waiter) return false;
    FirstAnswer::Offer offer = waiter->offer(text);
    if (offer != FirstAnswer::Offer::NotAnswer) {
        std::lock_guard guard(write_lock_);
        if (first_answer_ == waiter) first_answer_.reset();
    }
    return offer == FirstAnswer::Offer::Taken;
}

void TcpLink::on_file_offer(std::string payload) {
    size_t bytes = payload.size();
    raise_received("on_file_msg", bytes, [this, payload = std::move(payload)] {
        FileOffer offer;
        if (!read_file_offer(payload, offer)) {
            send(FrameCommand::FileRefuse, "not a file offer");
            return;
        }
        {
            std::lock_guard guard(incoming_lock_);
            if (incoming_ && incoming_->accepted()) {
                send(FrameCommand::FileRefuse, "a transfer is already running on this link");
                return;
            }
            incoming_ = std::make_unique<IncomingFile>(offer, context_.incoming_folder);
        }
        context_.events.on_file_msg(id(), "getfileinfo");
    });
}

void TcpLink::on_file_data(std::string payload) {
    raise("on_file_msg", [this, self = self(), payload = std::move(payload)] {
        IncomingFile::Append result = IncomingFile::Append::Failed;
        {
            std::lock_guard guard(incoming_lock_);
            if (incoming_) result = incoming_->append(payload);
        }
        if (result == IncomingFile::Append::Failed) {
            send(FrameCommand::FileRefuse, "the file cannot be written");
            return close();
        }
        if (result == IncomingFile::Append::Progress)
            run_handler("on_file_msg", [&] { context_.events.on_file_msg(id(), "filetrans"); });
        asio::post(socket_.get_executor(), [self] { self->read_header(); });
    });
}

void TcpLink::on_file_end() {
    raise_received("on_file_msg", 0, [this] {
        {
            std::lock_guard guard(incoming_lock_);
            if (!incoming_ || !incoming_->accepted()) return;
            incoming_->finish();
        }
        context_.events.on_file_msg(id(), "filetransfinish");
    });
}

int64_t TcpLink::offer_file(const std::string& path) {
    if (closed_.load(std::memory_order_acquire)) return -1;
    auto file = OutgoingFile::open(path);
    if (!file) return -1;
    if (file_going_out_.exchange(true)) return -1;
    std::string offer = encode_frame(FrameCommand::FileOffer, file_offer_text({file->name(), file->size(), context_.user}));
    count_handed(1);
    asio::post(socket_.get_executor(), [self = self(), file = std::move(file), offer = std::move(offer)]() mutable {
        self->outgoing_ = std::move(file);
        self->queue(std::move(offer));
    });
    return 0;
}

int64_t TcpLink::accept_file() {
    std::string refusal;
    {
        std::lock_guard guard(incoming_lock_);
        if (!incoming_ || incoming_->accepted() || incoming_->finished()) return -1;
        refusal = incoming_->accept();
    }
    if (!refusal.empty()) {
        send(FrameCommand::FileRefuse, refusal);
        return -2;
    }
    return send(FrameCommand::FileAccept, "") > 0 ? 0 : -1;
}

Value TcpLink::file_item() const {
    std::lock_guard guard(incoming_lock_);
    return incoming_ ? incoming_->item() : Value();
}

void TcpLink::queue(std::string frame) {
    if (shut_ || close_after_writes_) return count_handed(-1);
    queued_bytes_ += frame.size();
    // A relay link may hold one frame of its larger limit beyond what every link may.
    if (queued_bytes_ > kMaxQueuedBytes + (max_payload_ - kFrameMaxPayload)) return shut();
    queued_.push_back(std::move(frame));
    write_queued();
}

void TcpLink::write_queued() {
    if (shut_ || !writing_.empty()) return;
    if (queued_.empty() && streaming_) queue_next_chunk();
    if (queued_.empty()) {
        if (close_after_writes_) shut();
        return;
    }
    writing_.swap(queued_);
    queued_bytes_ = 0;
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(writing_.size());
    for (const auto& frame : writing_) buffers.push_back(asio::buffer(frame));
    asio::async_write(socket_, buffers, [self = self()](boost::system::error_code ec, size_t) {
        int64_t written = int64_t(self->writing_.size());
        self->writing_.clear();
        // The next write (a file chunk, say) is under way before the count drops, so no worker
        // writes at once while this thread still has frames to put out.
        if (!ec) self->write_queued();
        self->count_handed(-written);
        if (ec) self->shut();
    });
}

// Reads the file chunk by chunk as the socket takes it, so a large file never sits in memory.
void TcpLink::queue_next_chunk() {
    count_handed(1);
    std::string chunk = outgoing_->next_chunk();
    if (!chunk.empty()) {
        queued_.push_back(encode_frame(FrameCommand::FileData, chunk));
        return;
    }
    queued_.push_back(encode_frame(FrameCommand::FileEnd, ""));
    outgoing_.reset();
    streaming_ = false;
    file_going_out_ = false;
}

void TcpLink::shut() {
    if (shut_) return;
    shut_ = true;
    frame_deadline_.cancel();
    boost::system::error_code ec;
    {
        // No writer on another thread may hold the descriptor while it closes (and is reused).
        std::lock_guard guard(write_lock_);
        closed_ = true;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        if (first_answer_) first_answer_->link_closed();
        first_answer_.reset();
    }
    queued_.clear();
    outgoing_.reset();
    // A frame cut off by the close gives its share of the cap and its bytes back now.
    payload_charge_.release();
    std::string().swap(payload_);
    // The link stays findable, with its peer address, until the events queued before the
    // close have run: a peer may close right after its one frame.
    if (context_.stopping.load(std::memory_order_acquire)) {
        context_.registry.tcp.remove(id());
        return;
    }
    raise("on_client_close", [this, self = self()] {
        context_.registry.tcp.remove(id());
        if (accepted_) context_.events.on_client_close(id());
    });
}

TcpListener::TcpListener(LinkContext& context, IoThreads& io, const std::string& bind, uint16_t port)
    : context_(context), io_(io), acceptor_(io.at(0)) {
    tcp::endpoint endpoint(asio::ip::make_address(bind), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    port_ = acceptor_.local_endpoint().port();
    accept();
}

void TcpListener::accept() {
    acceptor_.async_accept(io_.next(), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec && !context_.stopping) {
            uint32_t limit = frame_limit(context_, remote_address(socket));
            auto link = std::make_shared<TcpLink>(context_, context_.registry.next_id(), std::move(socket), true, limit);
            context_.registry.tcp.add(link);
            link->start();
        }
        accept();
    });
}

void TcpListener::close() {
    asio::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ec;
        acceptor_.close(ec);
    });
}

namespace {

// A non-blocking connect waited for with poll, so a silent peer costs at most `timeout`.
bool connect_within(tcp::socket& socket, const tcp::endpoint& endpoint, std::chrono::milliseconds timeout) {
    boost::system::error_code ec;
    socket.open(endpoint.protocol(), ec);
    if (ec) return false;
    socket.non_blocking(true, ec);
    socket.connect(endpoint, ec);
    if (ec == asio::error::in_progress || ec == asio::error::would_block) {
        pollfd p{socket.native_handle(), POLLOUT, 0};
        if (::poll(&p, 1, int(timeout.count())) != 1) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
        ec = {};
    }
    if (ec) return false;
    socket.non_blocking(false, ec);
    return !ec;
}

}  // namespace

std::shared_ptr<TcpLink> connect_link(LinkContext& context, IoThreads& io, const std::string& host, int64_t port,
                                      std::chrono::milliseconds timeout, std::shared_ptr<FirstAnswer> first_answer) {
    if (port <= 0 || port > 65535 || context.stopping) return nullptr;
    asio::io_context& thread = io.next();
    boost::system::error_code ec;
    std::vector<tcp::endpoint> endpoints;
    // An address needs no resolver, which asks the system for its interfaces on every call.
    asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoints.emplace_back(address, uint16_t(port));
    } else {
        tcp::resolver resolver(thread);
        auto resolved = resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
        if (ec) return nullptr;
        for (const auto& entry : resolved) endpoints.push_back(entry.endpoint());
    }
    for (const auto& endpoint : endpoints) {
        tcp::socket socket(thread);
        if (!connect_within(socket, endpoint, timeout)) continue;
        uint32_t limit = frame_limit(context, remote_address(socket), host);
        auto link = std::make_shared<TcpLink>(context, context.registry.next_id(), std::move(socket), false, limit,
                                              std::move(first_answer));
        context.registry.tcp.add(link);
        link->start();
        // The host may have begun stopping (and closing its links) while this one connected.
        if (context.stopping) link->close();
        return link;
    }
    return nullptr;
}

}  // namespace vy
