#include "sync/file_protocol.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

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
    auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end() && inner_at != inner.end();
}

bool is_event_for_clients(const std::string& op) {
    return op == "getfileinfo" || op == "filetrans" || op == "filetransfinish";
}

}  // namespace

Value downfile(HostApi& host, const std::string& address, int64_t port, const std::string& remote_path,
               const std::string& local_path) {
    Value request = Value::of({{"cmd", "file"}, {"op", "download"}, {"path", remote_path}, {"saveto", local_path}});
    return send_to_host(host, address, port, request);
}

bool FileProtocol::parse(const Value& link_record, const Value& message) {
    if (message["cmd"] != Value("file")) return false;
    const std::string op = message["op"].as_text();
    Value result;
    if (op == "download") {
        result = download(link_record, message);
    } else if (is_event_for_clients(op)) {
        pass_event_to_clients(message);
    }
    if (result.is_present()) {
        Value reply = Value::of({{"cmd", "file"}, {"op", op + "_result"}, {"msg", result}});
        host_.send(numint(link_record["cid"]), tabletext_write(reply));
    }
    return true;
}

std::optional<std::string> FileProtocol::servable_file(const Value& path) const {
    const std::string& text = path.as_text();
    if (text.empty() || text.size() > kMaxDownloadPathBytes || text.find('\0') != std::string::npos)
        return std::nullopt;
    std::optional<fs::path> root = real_path(resolve_path(settings_, settings_.text("webserver", "site_root", "")));
    std::optional<fs::path> file = real_path(fs::path(settings_.workdir) / text);
    if (!root || !file || !lies_below(*file, *root)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec)) return std::nullopt;
    return file->string();
}

Value FileProtocol::download(const Value& link_record, const Value& message) {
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

// Only administrators watch file transfers, and the event names the file relative to the
// working folder: the node's own folder layout is nobody else's business.
void FileProtocol::pass_event_to_clients(const Value& message) {
    Value event = message;
    Value item = event["fitem"];
    if (item["path"].is_text()) {
        item.set("path", fs::path(item["path"].as_text()).lexically_relative(settings_.workdir).generic_string());
        event.set("fitem", item);
    }
    log_info() << "file event: " << tabletext_write(event);
    for (const auto& [position, admin] : settings_.get("auth", "admins").as_record())
        ws_sendmsgforvyid(host_, admin, event);
}

}  // namespace vy
