// The node file-transfer protocol (command word "file"): asks other nodes for files, follows
// the host's file-transfer events for the clients, and serves a peer's download request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/lib/host_api.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// Longest `path` a download request may name.
constexpr size_t kMaxDownloadPathBytes = 4096;

// Code of a download answer whose path names no file this node serves.
constexpr int64_t kDownloadRefused = -1;

// Sends {cmd "file", op "download", path, saveto} in record notation on a new link to
// address:port (the link stays open for the answer and the file) and answers send_to_host's
// {code, msg, userdata}: 0 "success", 1 "network error.", 3 "cann't connect to server".
Value downfile(HostApi& host, const std::string& address, int64_t port, const std::string& remote_path,
               const std::string& local_path);

class FileProtocol {
public:
    FileProtocol(HostApi& host, const Settings& settings) : host_(host), settings_(settings) {}

    // Takes every message whose `cmd` is "file" (true) and leaves the rest (false). A known
    // `op` runs its handler; a handler's result goes back on the link `cid` of the link record
    // as {cmd "file", op <op>_result, msg <result>} in record notation.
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

    HostApi& host_;
    const Settings& settings_;
};

}  // namespace vy
