/*
 * Answers a set of small utility calls: package listings, text replacement in a file, writing a
 * demo site file, forwarding an answer frame, and a few fixed replies. The handlers that call
 * require_admin do so first, and it leaves by exception, so nothing after it runs for other
 * callers. Paths taken from the request go through working_folder_path before use, while the demo
 * file's path comes from the settings.
 */
#include "accounts/admin_utilities.h"

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "dapp/pkg.h"

namespace vy {

namespace {

constexpr int64_t kLoadedHook = 12;
constexpr int64_t kDemoPort = 3306;

// The administrators' tools answer anyone else with the 403 reply.
void require_admin(const Call& call) {
    // Throws instead of returning a reply, so handlers have no result to check.
    if (!caller_is_admin(call)) throw Forbidden();
}

// The request's path as the file tools use it: relative to the working folder, links
// followed, never leading out of it.
std::string working_folder_path(const Call& call, const Value& field) {
    const Settings& settings = call.node.settings;
    // The path is resolved first and then tested against the working folder; one that does not lie
    // within it gives no value and ends in the exception below.
    std::optional<std::string> path = path_within(settings.workdir, resolve_path(settings, request_text(field)));
    if (!path) throw std::runtime_error("the path must stay inside the working folder");
    return *path;
}

// Starts from the default server settings and changes only the host. Connection fields missing
// from `demo_database` become empty text.
Value demo_site(const Settings& settings) {
    Value server = default_settings()["server"];
    server.set("host", "localhost");
    Value conn = Value::of({{"database", settings.text("demo_database", "database", "")},
                            {"user", settings.text("demo_database", "user", "")},
                            {"password", settings.text("demo_database", "password", "")},
                            {"server", settings.text("demo_database", "server", "")},
                            {"port", kDemoPort}});
    return Value::of({{"lastsavetime", now_text()},
                      {"server", server},
                      {"database", Value::of({{"type", "mysql"}, {"conn", conn}})}});
}

}  // namespace

Value getpkglist(Call& call) { return pkg::list_local_pkg(pkg::dapp_root(call.node.settings)); }

Value rely(Call&) { return kLoadedHook; }

Value funindex_result(Call& call) {
    require_admin(call);
    forward_answer_frame(call);
    return {};
}

Value thirdpartylogin(Call&) { return {}; }

Value sys_getdir(Call& call) {
    require_admin(call);
    return pkg::list_local_pkg(working_folder_path(call, call.data["path"]));
}

Value replacestringtest(Call& call) {
    require_admin(call);
    const std::string path = working_folder_path(call, call.data["pathfile"]);
    // Only the first part of the returned pair goes into the reply.
    return replacestring(path, request_text(call.data["src"]), request_text(call.data["dst"])).first;
}

Value savetabledemo(Call& call) {
    require_admin(call);
    const Settings& settings = call.node.settings;
    const std::string path = resolve_path(settings, settings.text("webserver", "configfile", ""));
    // Opening with trunc replaces what the file held; nothing is merged with it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << write_settings_toml(demo_site(settings));
    // A file that could not be opened also leaves the stream in a failed state, so this one test
    // covers both opening and writing.
    if (!out) throw std::runtime_error("cannot write the demo site file " + path);
    return 0;
}

FunctionTable admin_utility_functions() {
    return {{"getpkglist", getpkglist},           {"rely", rely},
            {"funindex_result", funindex_result}, {"thirdpartylogin", thirdpartylogin},
            {"sys_getdir", sys_getdir},           {"replacestringtest", replacestringtest},
            {"savetabledemo", savetabledemo}};
}

}  // namespace vy
