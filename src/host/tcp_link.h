// A numbered TCP link to another node: frames in (each handed to the events in order, the
// reading paused while too many wait for their handlers),
// frames out through one write queue (frames never interleave), and the file transfer that
// runs over the link.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "core/lib/byte_budget.h"
#include "host/file_transfer.h"
#include "host/io_threads.h"
#include "host/link.h"
#include "host/tcp_frame.h"

namespace vy {

// The first answer on a link opened by `request`, handed to the worker waiting for it;
// every later frame goes to the events like on any link.
class FirstAnswer {
public:
    // `is_answer`: which frames count as the answer (every one when empty); the others go
    // to the events as if nobody waited.
    explicit FirstAnswer(std::function<bool(std::string_view)> is_answer = {}) : is_answer_(std::move(is_answer)) {}

    enum class Offer { Taken, NotAnswer, Over };
    // Taken: the waiter has the text. NotAnswer: the waiter waits on. Over: it has an answer
    // or gave up waiting.
    Offer offer(std::string& text);
    void link_closed();

    enum class Outcome { Answer, Closed, Timeout };
    Outcome wait(std::chrono::milliseconds timeout, std::string& text);

private:
    std::function<bool(std::string_view)> is_answer_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::optional<std::string> answer_;
    bool closed_ = false;
    bool done_ = false;
};

class TcpLink final : public Link {
public:
    // `accepted`: the peer connected to this host; only such links raise the connected and
    // close events. `max_payload`: the largest frame either way (see frame_limit).
    TcpLink(LinkContext& context, int64_t id, boost::asio::ip::tcp::socket socket, bool accepted,
            uint32_t max_payload, std::shared_ptr<FirstAnswer> first_answer = nullptr);

    // Raises the connected event (accepted links) and starts reading.
    void start();
    // Queues one frame; the frame's size, or 0 when the link is closed.
    int64_t send(FrameCommand command, std::string_view payload);
    // Queues one text frame whose answer (the next text frame in) goes to `answer`; as send.
    int64_t request(std::shared_ptr<FirstAnswer> answer, std::string_view payload);
    // Sends what is queued, then closes.
    void close() override;

    // Offers the file at `path`; 0 when the offer is queued, -1 when the file cannot be read
    // or a transfer is already going out on this link.
    int64_t offer_file(const std::string& path);
    // Accepts the file offered on this link; 0 when accepted, -1 when nothing is offered,
    // -2 when it cannot be written (the sender is told).
    int64_t accept_file();
    // The item of the file offered on this link, absent when none.
    Value file_item() const;

private:
    std::shared_ptr<TcpLink> self() { return std::static_pointer_cast<TcpLink>(shared_from_this()); }
    void read_header();
    void read_payload(FrameHeader header);
    void resume_reading() override;
    void expect_frame_within_timeout();
    void on_frame(FrameHeader header, std::string payload);
    void on_text(FrameHeader header, std::string payload);
    // True when the text is the answer a waiter took.
    bool answers_waiter(std::string& text);
    void on_file_offer(std::string payload);
    void on_file_data(std::string payload);
    void on_file_end();
    void write_or_hand_over(std::string frame);
    void count_handed(int64_t change);
    void queue(std::string frame);
    void write_queued();
    void queue_next_chunk();
    void shut();

    boost::asio::ip::tcp::socket socket_;
    bool accepted_;
    uint32_t max_payload_;
    std::shared_ptr<FirstAnswer> first_answer_;  // under write_lock_
    FrameHeaderBytes header_{};
    size_t header_read_ = 0;  // I/O thread, like the three below
    std::string payload_;     // grows as the bytes arrive, at most doubling what has come
    size_t payload_got_ = 0;  // the payload bytes read into it so far
    boost::asio::steady_timer frame_deadline_;  // a begun frame (and an accepted link's first) must end by it
    bool deadline_armed_ = false;
    ByteCharge payload_charge_;  // I/O thread: what a frame past the plain limit holds of the cap
    std::vector<std::string> queued_;   // waiting for the write in flight
    std::vector<std::string> writing_;  // the batch in flight
    size_t queued_bytes_ = 0;
    bool close_after_writes_ = false;
    bool shut_ = false;               // the I/O thread's own view
    std::atomic<bool> closed_{false};  // what other threads see
    // Frames handed to the I/O thread and not yet written; only with none may another thread
    // write at once. Also guards the descriptor's close and the waiter for an answer.
    std::mutex write_lock_;
    int64_t handed_ = 0;
    bool closing_ = false;
    std::atomic<bool> file_going_out_{false};
    std::unique_ptr<OutgoingFile> outgoing_;  // I/O thread
    bool streaming_ = false;
    mutable std::mutex incoming_lock_;
    std::unique_ptr<IncomingFile> incoming_;
};

// The listener on the node's TCP port: each accepted connection becomes a numbered link on
// the next I/O thread.
class TcpListener {
public:
    TcpListener(LinkContext& context, IoThreads& io, const std::string& bind, uint16_t port);  // throws when it can't bind
    uint16_t port() const { return port_; }
    void close();

private:
    void accept();

    LinkContext& context_;
    IoThreads& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
};

// Opens a link to host:port (a blocking connect of at most `timeout`); nullptr when it fails.
std::shared_ptr<TcpLink> connect_link(LinkContext& context, IoThreads& io, const std::string& host, int64_t port,
                                      std::chrono::milliseconds timeout, std::shared_ptr<FirstAnswer> first_answer = nullptr);

// The remote address as text, an IPv4-mapped IPv6 address in its IPv4 form; empty when unknown.
std::string remote_address(const boost::asio::ip::tcp::socket& socket);

}  // namespace vy
