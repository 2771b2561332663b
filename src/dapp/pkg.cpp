/*
 * Lists the dapp folders on this node and sends catalogue requests to the main server. Each
 * request is a record with command "pkg" and an `op` naming the action; `list` sends its filters
 * as separate fields, while the other three share send_package_request and put the package under
 * `pkg`. The main server's answer is returned unchanged.
 */
#include "dapp/pkg.h"

#include "core/lib/helpers.h"
#include "core/lib/session_link.h"

namespace vy::pkg {

Value list_local_pkg(const std::string& folder) {
    Value names = Value::list();
    for (std::string& name : list_dir(folder)) names.push(Value(std::move(name)));
    return names;
}

std::string dapp_root(const Settings& settings) {
    // The two settings are joined as plain text with no separator added, so one of them has to
    // bring the slash: "web" and "/ext" give "web/ext".
    return resolve_path(settings, settings.text("webserver", "site_root", "") + settings.text("webserver", "ext_root", ""));
}

Value list(HostApi& host, const Settings& settings, const Value& appid, const Value& appcmd, const Value& orgid,
           const Value& apptype, const std::string& sessionid) {
    Value request = Value::of({{"cmd", "pkg"},
                               {"op", "list_pkg"},
                               {"appid", appid},
                               {"appcmd", appcmd},
                               {"orgid", orgid},
                               {"apptype", apptype}});
    return send_to_main_conn(host, settings, std::move(request), false, sessionid);
}

namespace {

Value send_package_request(HostApi& host, const Settings& settings, const char* op, const Value& package,
                           const std::string& sessionid) {
    return send_to_main_conn(host, settings, Value::of({{"cmd", "pkg"}, {"op", op}, {"pkg", package}}), false,
                             sessionid);
}

}  // namespace

Value search(HostApi& host, const Settings& settings, const Value& package, const std::string& sessionid) {
    return send_package_request(host, settings, "search_pkg", package, sessionid);
}

Value update(HostApi& host, const Settings& settings, const Value& package, const std::string& sessionid) {
    return send_package_request(host, settings, "update_pkg", package, sessionid);
}

Value download(HostApi& host, const Settings& settings, const Value& package, const std::string& sessionid) {
    return send_package_request(host, settings, "download_pkg", package, sessionid);
}

// Only the command word decides; the link record is not looked at.
bool parse(const Value&, const Value& message) { return message["cmd"] == Value("pkg"); }

}  // namespace vy::pkg
