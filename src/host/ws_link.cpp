#include "host/ws_link.h"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

#include "core/lib/json.h"
#include "host/tcp_link.h"

namespace vy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
// A peer that leaves the close handshake unfinished this long is dropped.
constexpr auto kCloseTimeout = std::chrono::seconds(30);
// A client that reads nothing while this much waits for it is dropped.
constexpr size_t kMaxQueuedBytes = 16u * 1024 * 1024;
constexpr size_t kReadBytes = 16 * 1024;
// Reads in a row before the link lets the thread's other sockets have their turn.
constexpr int kReadsPerTurn = 16;
constexpr size_t kMaxGatherParts = 1024;  // the system's limit for one write

std::shared_ptr<const std::string> shared_text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}
}  // namespace

std::string linkopened_frame(int64_t link) {
    return json_write(Value::of({{"cmd", "vynode"}, {"op", "linkopened"}, {"websocket_name", link}}));
}

// Takes what the reader makes of the peer's bytes.
struct WsLink::Reading {
    WsLink& link;

    bool pinged = false;

    bool message(std::string payload) {
        if (link.gone_) return false;
        size_t bytes = payload.size();
        link.raise_received("on_receive_data_websocket", bytes, [&link = link, text = std::move(payload)] {
            link.context_.events.on_receive_data_websocket(link.id(), text);
        });
        return true;
    }
    bool ping(std::string_view payload) {
        link.hold_pong(payload);
        pinged = true;
        return !link.gone_;
    }
    bool close(uint16_t code) {
        link.begin_close(code);  // the answer echoes the peer's code
        return false;
    }
};

WsLink::WsLink(LinkContext& context, int64_t id, tcp::socket socket, std::chrono::seconds idle_timeout,
               std::shared_ptr<void> address_slot)
    : Link(context, id, remote_address(socket)),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      half_idle_(std::chrono::duration_cast<Clock::duration>(idle_timeout) / 2),
      address_slot_(std::move(address_slot)) {}

void WsLink::start(const UpgradeRequest& request) {
    UpgradeAnswer answer = answer_upgrade(request);
    if (!answer.accepted) {
        // Best effort: a client that sent a wrong upgrade gets the reason if it reads it.
        ::send(socket_.native_handle(), answer.bytes.data(), answer.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        gone_ = closed_ = true;
        boost::system::error_code ec;
        socket_.close(ec);
        return;
    }
    // The answer and the first frame leave in one write. The link is findable before the
    // client can learn its number; what other threads send queues behind the first frame.
    std::string first = linkopened_frame(id());
    WsHeader header = ws_header(WsOpcode::text, first.size());
    stash({shared_text(std::move(answer.bytes)), WsHeader{}});
    stash({shared_text(std::move(first)), header});
    context_.registry.websockets.add(self());
    flush();
    if (gone_) return;
    heard_at_ = Clock::now();
    wait_timer(heard_at_ + half_idle_);
    read_available();  // bytes that came before the socket was watched are read now
    if (context_.stopping) close();
}

void WsLink::read_available() {
    char buffer[kReadBytes];
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        if (gone_) return;
        ssize_t got = ::recv(socket_.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) return on_closed();
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_readable();
            return on_closed();
        }
        heard_at_ = Clock::now();
        pinged_ = false;
        if (!take_bytes(buffer, size_t(got))) return;
        if (pause_reading()) {
            reading_paused_ = true;
            return;
        }
        // A short read emptied the socket: what comes next wakes the wait.
        if (size_t(got) < sizeof buffer) return wait_readable();
    }
    asio::post(socket_.get_executor(), [self = self()] { self->read_available(); });
}

void WsLink::resume_reading() {
    asio::post(socket_.get_executor(), [self = self()] {
        self->reading_paused_ = false;
        // The idle time counts from now: the bytes that waited in the socket were the peer's.
        self->heard_at_ = Clock::now();
        self->pinged_ = false;
        self->read_available();
    });
}

void WsLink::wait_readable() {
    socket_.async_wait(tcp::socket::wait_read, [self = self()](boost::system::error_code ec) {
        if (ec) return self->on_closed();
        self->read_available();
    });
}

// False once the link is gone.
bool WsLink::take_bytes(char* data, size_t size) {
    if (closing_) return true;  // during the close handshake what comes is dropped
    Reading sink{*this};
    uint16_t code = reader_.read(data, size, sink);
    // The answer to the pings among the bytes leaves once they are all read.
    if (sink.pinged) flush();
    if (code) begin_close(code);
    return !gone_;
}

int64_t WsLink::send(std::shared_ptr<const std::string> text) {
    Queued queued = queue(std::move(text));
    if (queued == Queued::AndWake) asio::post(socket_.get_executor(), [self = self()] { self->flush(); });
    return queued != Queued::No;
}

// A fan-out to a thousand links costs one post per I/O thread rather than one per link: each
// post can wake its thread out of the reactor's wait.
int64_t WsLink::send_each(std::vector<Send> sends) {
    struct Thread {
        tcp::socket::executor_type executor;
        std::vector<std::shared_ptr<WsLink>> links;
    };
    std::vector<Thread> threads;
    int64_t sent = 0;
    for (Send& send : sends) {
        Queued queued = send.link->queue(std::move(send.text));
        sent += queued != Queued::No;
        if (queued != Queued::AndWake) continue;
        auto executor = send.link->socket_.get_executor();
        auto thread = std::find_if(threads.begin(), threads.end(), [&](const Thread& t) { return t.executor == executor; });
        if (thread == threads.end()) thread = threads.insert(threads.end(), Thread{executor, {}});
        thread->links.push_back(std::move(send.link));
    }
    for (Thread& thread : threads)
        asio::post(thread.executor, [links = std::move(thread.links)] {
            for (const auto& link : links) link->flush();
        });
    return sent;
}

WsLink::Queued WsLink::queue(std::shared_ptr<const std::string> text) {
    // A frame that alone exceeds what a link may have waiting is not sent, rather than
    // dropping every link it was meant for.
    if (closed_.load(std::memory_order_acquire)) return Queued::No;
    size_t bytes = text->size();
    OutFrame frame{std::move(text), ws_header(WsOpcode::text, bytes)};
    if (frame.held_bytes() > kMaxQueuedBytes) return Queued::No;
    return stash(std::move(frame));
}

void WsLink::queue_own(OutFrame frame) {
    stash(std::move(frame));
    flush();
}

// Adds a frame for the I/O thread to write: AndWake when the thread must be woken for it, No
// once the link takes nothing more (its close is queued, or it overflowed and is dropped).
WsLink::Queued WsLink::stash(OutFrame frame) {
    std::lock_guard guard(inbox_lock_);
    if (sealed_) return Queued::No;
    if (charge(frame.held_bytes())) inbox_.push_back(std::move(frame));
    return std::exchange(flush_posted_, true) ? Queued::Yes : Queued::AndWake;
}

// Counts `bytes` more waiting, under inbox_lock_; false when that is too much and the link
// is to be dropped.
bool WsLink::charge(size_t bytes) {
    unsent_bytes_ += bytes;
    if (unsent_bytes_ <= kMaxQueuedBytes) return true;
    overflowed_ = sealed_ = true;
    std::vector<OutFrame>().swap(inbox_);
    return false;
}

// Keeps the answer to a ping until the socket can take it. A newer ping replaces an answer
// not yet sent, so a peer that pings without reading has one answer waiting, not one each.
void WsLink::hold_pong(std::string_view payload) {
    OutFrame pong{shared_text(std::string(payload)), ws_header(WsOpcode::pong, payload.size())};
    std::lock_guard guard(inbox_lock_);
    if (sealed_) return;
    if (pong_) unsent_bytes_ -= pong_->held_bytes();
    if (charge(pong.held_bytes())) pong_ = std::move(pong);
    else pong_.reset();
}

// Takes what other threads queued, in order, and writes it.
void WsLink::flush() {
    bool overflowed;
    {
        std::lock_guard guard(inbox_lock_);
        flush_posted_ = false;
        overflowed = overflowed_;
        if (!overflowed) {
            if (out_.empty()) out_.swap(inbox_);
            else out_.insert(out_.end(), std::make_move_iterator(inbox_.begin()), std::make_move_iterator(inbox_.end()));
            std::vector<OutFrame>().swap(inbox_);
        }
    }
    if (overflowed) return on_closed();
    write_out();
}

// Writes every waiting frame with as few system calls as the socket allows: one gather
// write of all of them, as a rule.
void WsLink::write_out() {
    if (pong_ && !gone_ && !waiting_writable_) out_.push_back(*std::exchange(pong_, std::nullopt));
    while (!gone_ && !waiting_writable_ && !out_.empty()) {
        std::array<iovec, kMaxGatherParts> parts;
        size_t count = 0, skip = front_sent_;
        for (auto frame = out_.begin() + long(out_head_); frame != out_.end(); ++frame) {
            if (count + 2 > parts.size()) break;
            for (std::string_view piece : {frame->header.view(), std::string_view(*frame->payload)}) {
                if (skip >= piece.size()) {
                    skip -= piece.size();
                    continue;
                }
                parts[count++] = {const_cast<char*>(piece.data() + skip), piece.size() - skip};
                skip = 0;
            }
        }
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = count;
        ssize_t sent = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            written(size_t(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return on_closed();
        waiting_writable_ = true;
        socket_.async_wait(tcp::socket::wait_write, [self = self()](boost::system::error_code ec) {
            self->waiting_writable_ = false;
            if (ec) return self->on_closed();
            self->write_out();
        });
        return;
    }
    if (gone_ || !out_.empty()) return;
    std::vector<OutFrame>().swap(out_);  // an idle link keeps no queue
    if (closing_ && !close_written_) {
        // The close frame was the last: the peer reads the end and closes its side.
        close_written_ = true;
        ::shutdown(socket_.native_handle(), SHUT_WR);
    }
}

void WsLink::written(size_t bytes) {
    front_sent_ += bytes;
    size_t held_bytes = 0;
    for (; out_head_ < out_.size() && front_sent_ >= out_[out_head_].size(); ++out_head_) {
        front_sent_ -= out_[out_head_].size();
        held_bytes += out_[out_head_].held_bytes();
        out_[out_head_].payload.reset();
    }
    // Sent frames leave the queue once they are half of it, so a write costs what it sent
    // rather than what still waits.
    if (2 * out_head_ >= out_.size()) {
        out_.erase(out_.begin(), out_.begin() + long(out_head_));
        out_head_ = 0;
    }
    std::lock_guard guard(inbox_lock_);
    unsent_bytes_ -= held_bytes;
}

// Queues the close frame behind everything queued so far; the link goes once the peer has
// closed its side, or after kCloseTimeout.
void WsLink::begin_close(uint16_t code) {
    if (closing_ || gone_) return;
    {
        std::lock_guard guard(inbox_lock_);
        if (sealed_) return;  // it overflowed and is being dropped
        if (pong_) inbox_.push_back(*std::exchange(pong_, std::nullopt));  // answered before the close
        OutFrame frame{shared_text(ws_close_payload(code)), ws_header(WsOpcode::close, 2)};
        unsent_bytes_ += frame.held_bytes();
        inbox_.push_back(std::move(frame));
        sealed_ = true;
    }
    closing_ = true;
    flush();
    if (!gone_) wait_timer(Clock::now() + kCloseTimeout);
}

void WsLink::close() {
    asio::post(socket_.get_executor(), [self = self()] { self->begin_close(kWsCloseNormal); });
}

void WsLink::wait_timer(Clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([self = self()](boost::system::error_code ec) {
        if (!ec) self->on_timer();
    });
}

// Pings a link silent for half the idle time and drops it when it stays silent as long again.
void WsLink::on_timer() {
    if (gone_) return;
    if (closing_) return on_closed();
    Clock::time_point now = Clock::now();
    if (reading_paused_) return wait_timer(now + half_idle_);
    if (now - heard_at_ < half_idle_) return wait_timer(heard_at_ + half_idle_);
    if (pinged_) return on_closed();
    pinged_ = true;
    queue_own({shared_text({}), ws_header(WsOpcode::ping, 0)});
    if (!gone_) wait_timer(now + half_idle_);
}

void WsLink::on_closed() {
    if (gone_) return;
    gone_ = true;
    closed_ = true;
    boost::system::error_code ec;
    timer_.cancel();
    socket_.close(ec);
    {
        std::lock_guard guard(inbox_lock_);
        sealed_ = true;
        std::vector<OutFrame>().swap(inbox_);
        pong_.reset();
    }
    std::vector<OutFrame>().swap(out_);
    out_head_ = 0;
    context_.registry.websockets.remove(id());
    raise("on_close_websocket", [self = self()] { self->context_.events.on_close_websocket(self->id()); });
}

void accept_websocket(LinkContext& context, tcp::socket socket, UpgradeRequest request, std::chrono::seconds idle_timeout,
                      std::shared_ptr<void> address_slot) {
    if (context.stopping) return;
    auto link = std::make_shared<WsLink>(context, context.registry.next_id(), std::move(socket), idle_timeout,
                                         std::move(address_slot));
    link->start(request);
}

}  // namespace vy
