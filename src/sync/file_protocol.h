// The node file-transfer protocol (command word "file"): asks other nodes for files, follows
// the host's file-transfer events for the clients, and serves a peer's download request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/lib/host_api.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"
#include "core/lib/web.h"

namespace vy {

// Longest `path` a download request may name.
constexpr size_t kMaxDownloadPathBytes = 4096;

// Code of a download answer whose path names no file this node serves.
constexpr int64_t kDownloadRefused = -1;

// Seconds a link that downfile opened stays open without a file event on it
// (`server.down_idle_seconds`).
constexpr int64_t kDownIdleSecondsDefault = 60;

// Sends {cmd "file", op "download", path, saveto} in record notation on a new link to
// address:port and answers send_to_host's {code, msg, userdata}: 0 "success", 1 "network
// error.", 3 "cann't connect to server". The link stays open for the answer and the file
// until the transfer finishes or it has been idle for the setting's seconds; a link whose
// send failed is closed at once.
Value downfile(HostApi& host, const Settings& settings, const std::string& address, int64_t port,
               const std::string& remote_path, const std::string& local_path, int64_t now = unix_now());

// Closes the links that downfile opened and that have been idle past their time by `now`.
void close_idle_down_links(HostApi& host, int64_t now);

class FileProtocol {
public:
    FileProtocol(HostApi& host, const Settings& settings, std::function<int64_t()> now = unix_now)
        : host_(host), settings_(settings), now_(std::move(now)) {}

    // Takes every message whose `cmd` is "file" (true) and leaves the rest (false). A known
    // `op` runs its handler; a handler's result goes back on the link `cid` of the link record
    // as {cmd "file", op <op>_result, msg <result>} in record notation. A file event on a link
    // that downfile opened keeps it open for another idle time, and the finished transfer
    // closes it.
    bool parse(const Value& link_record, const Value& message);

private:
    // The file a download request may have: `path`, relative to the working folder, naming a
    // regular file inside the web root once every link in it is followed. The web root is
    // served over HTTP anyway, so a peer reads nothing here that a browser could not.
    std::optional<std::string> servable_file(const Value& path) const;
    // Sends the file at `path` back on the request's link; the download answer's `msg`.
    Value download(const Value& link_record, const Value& message);
    // Shows the event on the console and pushes it as JSON to the links bound to administrators.
    void pass_event_to_clients(const Value& message);
    // Keeps a link that downfile opened, or closes it once its file has come.
    void follow_down_link(int64_t link, const std::string& op);

    HostApi& host_;
    const Settings& settings_;
    std::function<int64_t()> now_;
};

}  // namespace vy
