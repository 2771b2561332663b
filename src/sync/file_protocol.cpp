/*
 * Asks other nodes for files and answers their download requests, with a cached record of link
 * deadlines tying the parts together. downfile enters each link it opens there, follow_down_link
 * moves the deadline on a transfer event or closes the link at the end, and close_idle_down_links
 * closes what ran out. FileProtocol::parse is the entry for incoming messages: a download request
 * passes servable_file before the host sends anything, while transfer events go to the
 * administrators first and then to the deadline record.
 */
#include "sync/file_protocol.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/session_link.h"
#include "core/lib/tabletext.h"
#include "core/lib/wsreg.h"

namespace vy {

namespace fs = std::filesystem;

namespace {

// The path with every link followed; nullopt when it does not exist or cannot be read.
std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

// `inner` lies strictly below `outer`; both are canonical.
bool lies_below(const fs::path& inner, const fs::path& outer) {
    // Compares whole path components, not characters: for outer /srv/site, inner /srv/site2/a
    // stops at "site" against "site2" and fails, while /srv/site/a uses up outer and has "a" left.
    // Equal paths leave nothing of inner and fail too.
    auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end() && inner_at != inner.end();
}

bool is_event_for_clients(const std::string& op) {
    return op == "getfileinfo" || op == "filetrans" || op == "filetransfinish";
}

// Changes the record of open down-links (link id text -> Unix time to close it) in one step.
void change_down_links(HostApi& host, const std::function<void(Value& links)>& change) {
    host.cache_update(kDownLinksKey, [&](const Value& stored) {
        // A missing or unreadable entry counts as no open links, so the callback can rely on
        // getting a record.
        Value links = json_read(stored.as_text()).value;
        if (!links.is_record()) links = Value::record();
        change(links);
        return links.size() == 0 ? Value() : Value(json_write(links));
    });
}

int64_t down_idle_seconds(const Settings& settings) {
    return settings.number("server", "down_idle_seconds", kDownIdleSecondsDefault);
}

}  // namespace

Value downfile(HostApi& host, const Settings& settings, const std::string& address, int64_t port,
               const std::string& remote_path, const std::string& local_path, int64_t now) {
    Value request = Value::of({{"cmd", "file"}, {"op", "download"}, {"path", remote_path}, {"saveto", local_path}});
    int64_t link = 0;
    Value reply = send_to_host(host, address, port, request, &link);
    // No link was opened, so there is nothing to close or to record.
    if (link <= 0) return reply;
    if (reply["code"] != Value(0)) {
        host.close(link);
        return reply;
    }
    // With now 1000 and the default of 60 the deadline is 1060: a sweep at 1059 keeps the link,
    // one at 1060 closes it.
    const int64_t until = now + down_idle_seconds(settings);
    change_down_links(host, [&](Value& links) { links.set(std::to_string(link), until); });
    return reply;
}

void close_idle_down_links(HostApi& host, int64_t now) {
    std::vector<int64_t> idle;
    change_down_links(host, [&](Value& links) {
        // The links to keep go into a second record because `links` itself is being iterated.
        Value kept = Value::record();
        for (const auto& [key, until] : links.as_record()) {
            if (numint(until) > now) {
                kept.set(key, until);
            } else {
                idle.push_back(numint(key.to_value()));
            }
        }
        links = kept;
    });
    // Closed only after the update, when the record no longer lists these links.
    for (int64_t link : idle) host.close(link);
}

// An unknown `op` is still taken, with no reply. Only a download yields a result; events leave it
// absent and so send nothing back.
bool FileProtocol::parse(const Value& link_record, const Value& message) {
    if (message["cmd"] != Value("file")) return false;
    const std::string op = message["op"].as_text();
    Value result;
    if (op == "download") {
        result = download(link_record, message);
    } else if (is_event_for_clients(op)) {
        pass_event_to_clients(message);
        follow_down_link(numint(link_record["cid"]), op);
    }
    if (result.is_present()) {
        Value reply = Value::of({{"cmd", "file"}, {"op", op + "_result"}, {"msg", result}});
        host_.send(numint(link_record["cid"]), tabletext_write(reply));
    }
    return true;
}

std::optional<std::string> FileProtocol::servable_file(const Value& path) const {
    const std::string& text = path.as_text();
    // The length limit is inclusive: 4096 bytes pass, 4097 do not. A NUL is refused because file
    // system calls would end the path there and look at a different name than the one given.
    if (text.empty() || text.size() > kMaxDownloadPathBytes || text.find('\0') != std::string::npos)
        return std::nullopt;
    // Both paths are made canonical before they are compared, so ".." and links cannot hide where
    // the file really lies. An absolute `path` replaces the working folder when joined, and is
    // then held to the same root check.
    std::optional<fs::path> root = real_path(resolve_path(settings_, settings_.text("webserver", "site_root", "")));
    std::optional<fs::path> file = real_path(fs::path(settings_.workdir) / text);
    if (!root || !file || !lies_below(*file, *root)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec)) return std::nullopt;
    return file->string();
}

Value FileProtocol::download(const Value& link_record, const Value& message) {
    // The refusal is built first and is the same for every reason servable_file has. `msgid` and
    // `saveto` are echoed from the request.
    Value answer = Value::of({{"code", kDownloadRefused},
                              {"msgid", message["msgid"]},
                              {"msg", "file not available"},
                              {"saveto", message["saveto"]}});
    std::optional<std::string> file = servable_file(message["path"]);
    if (!file) return answer;
    int64_t code = host_.send_file_on_link(numint(link_record["cid"]), *file);
    answer.set("code", code);
    answer.set("msg", code == 0 ? "send success" : "send failed");
    return answer;
}

void FileProtocol::follow_down_link(int64_t link, const std::string& op) {
    const std::string key = std::to_string(link);
    bool finished = false;
    const int64_t until = now_() + down_idle_seconds(settings_);
    change_down_links(host_, [&](Value& links) {
        // A link that downfile did not record is left alone: `finished` stays false, so even a
        // filetransfinish event does not close it.
        if (links[key].is_absent()) return;
        finished = op == "filetransfinish";
        links.set(key, finished ? Value() : Value(until));
    });
    if (finished) host_.close(link);
}

// Only administrators watch file transfers, and the event names the file relative to the
// working folder: the node's own folder layout is nobody else's business.
void FileProtocol::pass_event_to_clients(const Value& message) {
    Value event = message;
    Value item = event["fitem"];
    if (item["path"].is_text()) {
        // Works on the text alone, without touching the disk: with working folder /srv/node,
        // /srv/node/www/a.zip becomes www/a.zip. It comes before the log line, so the console
        // shows the shortened path as well.
        item.set("path", fs::path(item["path"].as_text()).lexically_relative(settings_.workdir).generic_string());
        event.set("fitem", item);
    }
    log_info() << "file event: " << tabletext_write(event);
    for (const auto& [position, admin] : settings_.get("auth", "admins").as_record())
        ws_sendmsgforvyid(host_, admin, event);
}

}  // namespace vy
