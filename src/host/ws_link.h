// A websocket link: accepted on the web port at /ws, numbered from the same counter as the
// TCP links. Its first frame is the "linkopened" frame naming its number; each message it
// receives is handed to the events in order; while too many of them wait for their handlers
// the link stops reading. An idle link is pinged and dropped when the peer stays silent.
//
// The link speaks the wire format itself (host/ws_frame.h) so that an idle link holds no
// buffer: it waits for its socket to become readable, reads into a buffer of the I/O thread's
// stack, and keeps only what an unfinished frame or message needs. Frames queued while the
// socket cannot take more leave together in one gather write.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/link.h"
#include "host/ws_frame.h"

namespace vy {

// The first frame a new link gets: {"cmd":"vynode","op":"linkopened","websocket_name":ID}.
std::string linkopened_frame(int64_t link);

class WsLink final : public Link {
public:
    // `address_slot`: the link's place among its address's connections, given back when it goes.
    WsLink(LinkContext& context, int64_t id, boost::asio::ip::tcp::socket socket, std::chrono::seconds idle_timeout,
           std::shared_ptr<void> address_slot);

    // Answers the upgrade on the socket's thread; once open, the link is registered.
    void start(const UpgradeRequest& request);
    // Queues one text message; 1 when queued, 0 when the link is closed.
    int64_t send(std::shared_ptr<const std::string> text);
    // One text for one link, of a batch.
    struct Send {
        std::shared_ptr<WsLink> link;
        std::shared_ptr<const std::string> text;
    };
    // Queues each text on its link as send does, in order, and wakes each I/O thread once for
    // all its links that have frames to write; gives how many were queued.
    static int64_t send_each(std::vector<Send> sends);
    void close() override;

private:
    struct Reading;  // takes what the reader makes of the peer's bytes
    // A frame waiting to be written: its header, then its payload.
    struct OutFrame {
        std::shared_ptr<const std::string> payload;
        WsHeader header;
        size_t size() const { return header.size + payload->size(); }
        // What it costs while it waits: its bytes, itself and its shared payload's allocations.
        static constexpr size_t kOverheadBytes = 128;
        size_t held_bytes() const { return size() + kOverheadBytes; }
    };

    std::shared_ptr<WsLink> self() { return std::static_pointer_cast<WsLink>(shared_from_this()); }
    void read_available();
    void wait_readable();
    void resume_reading() override;
    bool take_bytes(char* data, size_t size);
    enum class Queued { No, Yes, AndWake };  // AndWake: the link's thread must flush it
    Queued queue(std::shared_ptr<const std::string> text);
    void queue_own(OutFrame frame);
    Queued stash(OutFrame frame);
    bool charge(size_t bytes);
    void hold_pong(std::string_view payload);
    void flush();
    void write_out();
    void written(size_t bytes);
    void begin_close(uint16_t code);
    void wait_timer(std::chrono::steady_clock::time_point at);
    void on_timer();
    void on_closed();

    // I/O thread.
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;  // the idle ping and drop, or the end of a close handshake
    WsReader reader_;
    std::vector<OutFrame> out_;  // being written from out_[out_head_] on, which may be partly sent
    size_t out_head_ = 0;        // the frames before it are sent
    size_t front_sent_ = 0;      // bytes of out_[out_head_] already sent
    std::optional<OutFrame> pong_;  // the answer to the latest ping, until the socket takes it
    std::chrono::steady_clock::time_point heard_at_;
    std::chrono::steady_clock::duration half_idle_;
    bool pinged_ = false;           // since the peer was last heard
    bool reading_paused_ = false;   // its messages wait for their handlers: the peer is not silent
    bool waiting_writable_ = false;
    bool closing_ = false;          // the close frame is queued: nothing more is written or raised
    bool close_written_ = false;
    bool gone_ = false;

    // Any thread.
    std::mutex inbox_lock_;
    std::vector<OutFrame> inbox_;  // queued by other threads, not yet taken by the I/O thread
    size_t unsent_bytes_ = 0;      // in the inbox and out_, under inbox_lock_
    bool flush_posted_ = false;    // under inbox_lock_
    bool sealed_ = false;          // under inbox_lock_: takes no more frames
    bool overflowed_ = false;      // under inbox_lock_
    std::atomic<bool> closed_{false};
    std::shared_ptr<void> address_slot_;
};

// Takes over a socket whose HTTP request asked for the upgrade at /ws.
void accept_websocket(LinkContext& context, boost::asio::ip::tcp::socket socket, UpgradeRequest request,
                      std::chrono::seconds idle_timeout, std::shared_ptr<void> address_slot);

}  // namespace vy
