// The package catalogue (command word "pkg"): the dapp modules installed on this node, and
// catalogue requests to the node's main server over the session's main connection.
#pragma once

#include <string>

#include "core/lib/host_api.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy::pkg {

// The names of the folder's sub-folders (the installed modules when given the dapp root),
// as a list in listing order. Throws std::runtime_error when the folder cannot be listed.
Value list_local_pkg(const std::string& folder);

// The dapp root: `ext_root` joined to `site_root` (both of `webserver`), under the working
// folder when relative.
std::string dapp_root(const Settings& settings);

// Asks the main server for the package list: sends {cmd "pkg", op "list_pkg", appid, appcmd,
// orgid, apptype} through send_to_main_conn for the session `sessionid`, and answers its
// {code, msg, ...} (code 3 "you need login first" while the session is not logged in).
Value list(HostApi& host, const Settings& settings, const Value& appid, const Value& appcmd, const Value& orgid,
           const Value& apptype, const std::string& sessionid);

// Ask the main server to search for a package, to check it for an update, or to send it:
// {cmd "pkg", op "search_pkg", "update_pkg" or "download_pkg", pkg (the record {name,
// version})}, sent and answered as `list` does.
Value search(HostApi& host, const Settings& settings, const Value& package, const std::string& sessionid);
Value update(HostApi& host, const Settings& settings, const Value& package, const std::string& sessionid);
Value download(HostApi& host, const Settings& settings, const Value& package, const std::string& sessionid);

// The catalogue's file parser: true when it takes the message. It claims the frames of its
// own command word and serves none of them, as the catalogue's frame-serving side is not
// part of this node; file-transfer events (command "file") pass on to the next parser.
bool parse(const Value& link_record, const Value& message);

}  // namespace vy::pkg
