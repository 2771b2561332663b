// What the application asks of the host process: the process-wide cache, numbered TCP links
// to other nodes, UDP datagrams, websocket pushes, file transfer and the host's facts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/value.h"

namespace vy {

// A text that several sends share, freed once the last link has written it.
using SharedText = std::shared_ptr<const std::string>;

// One text for one websocket link (its id, or its name as the id in text form).
struct WsSend {
    SharedText text;
    Value link;
};
// The texts of one fan-out, handed to the host together.
using WsBatch = std::vector<WsSend>;

// What a synchronous request gives: code above 0 and the answers (each with its text in
// `data`), or code 0 or below and the failure in `data` ("timeout" when none came in time).
struct RequestReply {
    int64_t code = 0;
    Value answers;     // a list of records {data = text}
    Value data;  // the failure, when code <= 0
};

class HostApi {
public:
    virtual ~HostApi() = default;

    // Process-wide cache of text and number values, no expiry. Reading a missing key gives
    // absent; storing absent deletes.
    virtual Value cache_get(std::string_view key) = 0;
    virtual void cache_set(std::string_view key, Value value) = 0;
    // Read-change-write of one key as one atomic step: `change` gets the current value (or
    // absent) and returns the new one (absent deletes). Returns the new value.
    virtual Value cache_update(std::string_view key, const std::function<Value(const Value&)>& change) = 0;

    // Numbered TCP links carrying record-notation texts. Link ids are never reused while the
    // process runs; websocket links share the same numbering.
    virtual int64_t connect(const std::string& host, int64_t port) = 0;  // above 0 on success
    virtual int64_t send(int64_t link, std::string_view text) = 0;       // above 0 when sent
    virtual void close(int64_t link) = 0;
    // The peer's IP address of a TCP link, empty when the link is unknown. A closed link keeps
    // it until the events it raised before closing have run.
    virtual std::string peer_address(int64_t link) = 0;
    // Connects, sends, and waits for the first answer on that link (at most `transit.timeout`
    // seconds); the link is closed once the answer came or the time passed.
    virtual RequestReply request(const std::string& host, int64_t port, std::string_view text) = 0;
    // Sends on an open link and waits in the same way for the next frame on it that
    // `is_answer` accepts; the other frames, and all later ones, reach the events as usual, and
    // the link stays open. Code -1 "link closed" for a link that is unknown or closed.
    virtual RequestReply request_on(int64_t link, std::string_view text,
                                    std::function<bool(std::string_view)> is_answer) = 0;

    // A JSON text to one websocket link (by id, or by name as the link's id in text form);
    // an absent or empty link means every websocket link. Above 0 when sent.
    virtual int64_t send_ws(std::string_view json_text, const Value& link) = 0;
    // The same for a text several links are sent: each link keeps the one text, no copy.
    virtual int64_t send_ws_shared(SharedText json_text, const Value& link) = 0;
    // Each text of the batch to its own link, as send_ws_shared would, with each link's I/O
    // thread woken once for the whole batch; one link's texts keep the batch's order. A link
    // that is absent, empty, unknown or closed takes nothing and stops none of the others.
    // Gives how many texts were queued.
    virtual int64_t send_ws_batch(WsBatch sends) = 0;

    virtual void send_udp(const std::string& host, int64_t port, std::string_view text) = 0;
    virtual void send_broadcast_udp(std::string_view text) = 0;
    // The interfaces: a list of {name, mac, ipv4, ipv6}, in the system's order; a family the
    // interface lacks shows "0.0.0.0", "::" or "00:00:00:00:00:00".
    virtual Value network_info() = 0;

    // File transfer over TCP links. `send_file` to host and port, or on a link ("cid", id);
    // 0 on success.
    virtual int64_t send_file(const std::string& host, int64_t port, const std::string& path) = 0;
    virtual int64_t send_file_on_link(int64_t link, const std::string& path) = 0;
    // Accepts the file offered on the link (0; below 0 when nothing is offered or it can't be
    // written); the result is echoed to the sender.
    virtual int64_t recv_file(int64_t link) = 0;
    // The link's file-transfer record: at least {filename, user}; absent when none.
    virtual Value get_file_item(int64_t link) = 0;

    // Writes `target` (PNG, JPEG, GIF, WebP or BMP, by its extension) from the picture
    // `source`: scaled to fit inside width x height keeping its aspect ratio (the mode
    // "keep all", the one mode there is), or scaled by `factor`. Gives {result true, width,
    // height} of the written picture, or {result false, errmsg}. A host without an image
    // library refuses every resize.
    virtual Value image_resize(const std::string& /*source*/, const std::string& /*target*/, int64_t /*width*/,
                               int64_t /*height*/, std::string_view /*mode*/) {
        return no_image_resize();
    }
    virtual Value image_resize(const std::string& /*source*/, const std::string& /*target*/, double /*factor*/) {
        return no_image_resize();
    }


    // Runs task(0) to task(count - 1) and returns once all have run, several side by side
    // where the host has workers: the caller runs tasks too, so a busy pool only slows it.
    // Every task runs; the first exception one throws is thrown here. This default runs them
    // in turn on the caller.
    virtual void run_side_by_side(size_t count, const std::function<void(size_t)>& task) {
        for (size_t i = 0; i < count; ++i) task(i);
    }

    virtual std::string hostname() = 0;
    virtual std::string os() = 0;       // "linux", "win" or another system word
    virtual std::string version() = 0;  // the node's version text
    // The diagnostic page's round trip through the host: gives the record back unchanged.
    virtual Value wait(const Value& record) { return record; }

private:
    static Value no_image_resize() {
        return Value::of({{"result", false}, {"errmsg", "this host cannot resize images"}});
    }
};

// The named handlers the host calls, one per event, each run to completion on the worker
// pool (never on an I/O thread).
class HostEvents {
public:
    virtual ~HostEvents() = default;
    virtual Value on_receive_data(int64_t link, int64_t command, int64_t version, int64_t flags,
                                  std::string_view text) = 0;
    virtual int64_t on_receive_data_udp(int64_t link, int64_t command, int64_t version, int64_t flags,
                                        std::string_view text, const std::string& host, int64_t port) = 0;
    virtual int64_t on_client_connected(int64_t link) = 0;
    virtual int64_t on_client_close(int64_t link) = 0;
    virtual int64_t on_file_msg(int64_t link, const std::string& event) = 0;
    virtual int64_t on_timer_second(int64_t seconds) = 0;
    virtual int64_t on_receive_data_websocket(int64_t link, std::string_view frame) = 0;
    virtual int64_t on_close_websocket(int64_t link) = 0;
};

}  // namespace vy
