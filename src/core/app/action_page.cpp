/*
 * Answers the node's index page, where the query field `a` names an action, and the older news
 * page. The index page looks the name up in a table, checks for an administrator where the row
 * demands one, and runs the action with the node, the page and the web toolkit bundled together.
 * Actions write their own replies and report trouble by throwing, which the index page turns into
 * a logged JSON error. Some table entries exist only to throw, because the node lacks what they
 * would call.
 */
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/app/dispatch.h"
#include "core/app/gateway.h"
#include "core/app/pages.h"
#include "core/lib/helpers.h"
#include "core/lib/htmlesc.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/page_web.h"
#include "core/lib/request_fields.h"
#include "core/lib/tabletext.h"
#include "core/lib/web.h"
#include "dapp/pkg.h"
#include "sync/file_protocol.h"

namespace vy {

namespace {

constexpr std::string_view kHomePage = "/homepage.html#/";

// Holds references only, so it is valid just for the run of one action and must not be kept beyond
// it.
struct ActionContext {
    Node& node;
    Page& page;
    Web& web;
};

using Action = void (*)(ActionContext&);
// Open actions run without any check by the index page; Admin ones run only after
// `caller_is_page_admin` agrees.
enum class Guard { Open, Admin };

struct ActionRow {
    Guard guard;
    Action run;
};

void reply_json(ActionContext& c, const Value& reply) { c.web.json(json_write(reply)); }

// A bearer token of a user listed in `auth.admins`; otherwise the 403 reply is written.
bool caller_is_page_admin(Web& web, const Settings& settings) {
    // The 403 is written here for a user who is known but not listed; without a user, this
    // function returns with no reply of its own.
    Value user = web.needauth();
    if (user.is_absent()) return false;
    if (settings.is_admin(user["vyid"])) return true;
    web.error403();
    return false;
}

// The node a file action talks to: the body's `server` and `port` when both are given, else
// the configured `host` and `port` of `server`.
struct FileTarget {
    std::string server;
    int64_t port;
};

FileTarget file_target(ActionContext& c) {
    Value server = c.web.post("server");
    Value port = c.web.post("port");
    // Both fields must be present: a `server` sent without a `port` is ignored, and the configured
    // host and port are used together. The port falls back to 10503 when the settings give none.
    if (server.is_present() && port.is_present()) return {request_text(server), numint(port)};
    const Settings& settings = c.node.settings;
    return {settings.text("server", "host", ""), settings.number("server", "port", 10503)};
}

// ---- Open actions ----

void getstatus(ActionContext& c) { reply_json(c, Value::of({{"code", 0}})); }

void upload(ActionContext& c) {
    Value upfile = c.web.post("upfile");
    // An uploaded file arrives as a record and is sent back as the reply. A plain text field of
    // that name, or none at all, gives the error with the toolkit's message.
    if (upfile.is_record()) {
        reply_json(c, upfile);
        return;
    }
    reply_json(c, Value::of({{"error", "no upfile"}, {"message", c.web.message()}}));
}

void version(ActionContext& c) {
    std::string version = c.node.host.version();
    log_console("VyCore version:" + version + "\n");
    reply_json(c, Value::of({{"version", version}}));
}

void clientconfig(ActionContext& c) {
    // The action is open to anyone, so this section must hold only settings meant for the public.
    reply_json(c, Value::of({{"conf", c.node.settings.section("client_config")}}));
}

void llpkg(ActionContext& c) { reply_json(c, pkg::list_local_pkg(pkg::dapp_root(c.node.settings))); }

void listpkg(ActionContext& c) {
    Web& web = c.web;
    reply_json(c, pkg::list(c.node.host, c.node.settings, web.all("appid"), web.all("cmd"), web.all("orgid"),
                            web.all("apptype"), web.cookie("sessionid").as_text()));
}

// The stored file's download is written by the operation itself; an empty or unknown code
// writes nothing.
void loadfile(ActionContext& c) {
    Value data = Value::of({{"filecode", c.web.get("code")}});
    // Made as an internal call with the page attached, which lets the operation write the download
    // straight into this response.
    Call call{c.node, Road::Internal, "fun", "getfile", std::move(data), nullptr, nullptr, &c.page};
    funindex(call);
}

// ---- Administrator actions ----

void sendfile(ActionContext& c) {
    Value filename = c.web.post("filename");
    FileTarget target = file_target(c);
    // Stays 1 when no file name is given; the host is then not asked, but the reply still names
    // the target.
    Value result = 1;
    if (filename.is_present()) result = c.node.host.send_file(target.server, target.port, request_text(filename));
    reply_json(c, Value::of({{"result", result}, {"name", filename}, {"server", target.server}, {"port", target.port}}));
}

void recvfile(ActionContext& c) {
    Value cid = c.web.post("cid");
    // Without a `cid` the host is not asked and the result is 1.
    Value result = cid.is_present() ? Value(c.node.host.recv_file(numint(cid))) : Value(1);
    reply_json(c, Value::of({{"result", result}, {"clientid", cid}}));
}

void getfileinfo(ActionContext& c) {
    Value cid = c.web.post("cid");
    Value result = cid.is_present() ? c.node.host.get_file_item(numint(cid)) : Value(1);
    reply_json(c, Value::of({{"result", result}, {"clientid", cid}}));
}

void down(ActionContext& c) {
    Value filename = c.web.post("filename");
    // Without a file name the reply is an empty record, and no target is worked out.
    if (filename.is_absent()) {
        reply_json(c, Value::record());
        return;
    }
    FileTarget target = file_target(c);
    reply_json(c, downfile(c.node.host, c.node.settings, target.server, target.port, request_text(filename), ""));
}

// A message given as JSON text is sent as the record it holds.
Value message_to_loop(ActionContext& c) {
    Value msg = c.web.post("msg");
    if (msg.is_absent()) msg = c.web.get("msg");
    if (msg.is_text()) {
        // An empty text counts as no message, so `msgloop` answers with its error instead of
        // sending it.
        if (msg.as_text().empty()) return Value();
        Parsed parsed = json_read(msg.as_text());
        // Text that is not JSON, or JSON that holds no record, such as 5, falls through and is
        // sent as the text it was.
        if (parsed.ok() && parsed.value.is_record()) return parsed.value;
    }
    return msg;
}

void msgloop(ActionContext& c) {
    Value msg = message_to_loop(c);
    if (msg.is_absent()) {
        reply_json(c, Value::of({{"cmd", "msgloop"}, {"op", "error"}, {"info", "empty message to msgloop"}, {"data", ""}}));
        return;
    }
    // A link named in the request wins over one named inside the message.
    Value link = c.web.all("websocket_name");
    if (link.is_absent()) link = msg["websocket_name"];
    c.node.host.send_ws(json_write(msg), link);
    reply_json(c, Value::of({{"cmd", "msgloop"}, {"op", "ok"}, {"info", ""}, {"data", ""}, {"sessionid", msg["sessionid"]}}));
}

// `value` absent reads the entry, "nil" deletes it, any other text or number stores it.
void cache(ActionContext& c) {
    Value key = c.web.post("key");
    if (!key.is_text() || key.as_text().empty()) throw std::runtime_error("the field key is missing");
    Value value = c.web.post("value");
    HostApi& host = c.node.host;
    // This test must come before the one for texts, or "nil" would be stored as an ordinary value.
    // It also means that the text "nil" itself cannot be cached.
    if (value == Value("nil")) {
        host.cache_set(key.as_text(), Value());
    } else if (value.is_text() || value.is_number()) {
        host.cache_set(key.as_text(), value);
    } else if (value.is_present()) {
        // Any other present value, such as an uploaded file's record, is refused before the cache
        // is touched.
        throw std::runtime_error("the cache holds texts and numbers only");
    }
    // The entry is read back after the change, so the reply shows what the cache now holds: the
    // new value after a store, nothing after a delete.
    reply_json(c, Value::of({{"cmd", "cache"}, {"code", "ok"}, {"data", host.cache_get(key.as_text())}}));
}

// The request as the page sees it; the bearer token is a secret and stays out of the echo.
Value echoed_request_info(const Page& page) {
    Value info = page.request_info();
    Value headers = info["http_headers"];
    // Masked only when it was sent, so the echo does not show a header the request never had.
    if (headers.has("Authorization")) headers.set("Authorization", "***");
    info.set("http_headers", headers);
    return info;
}

// The raw body, read by a toolkit of its own that keeps uploaded files in memory, so that
// echoing a multipart body stores nothing; a body that does not decode is echoed all the same.
std::string raw_body(Page& page) {
    Web reader(page, "");
    try {
        // No field is wanted here; asking for one makes the toolkit read the body, which
        // `html_content` then returns.
        reader.post("");
    } catch (const std::runtime_error&) {
    }
    return reader.html_content().as_text();
}

void echo(ActionContext& c) {
    Web& web = c.web;
    web.cookie("sessionid");  // reads the Cookie header into cookies()
    // The reply is an HTML page, so everything taken from the request goes through `htmlEsc`;
    // otherwise markup in a header, the body or a cookie would be rendered instead of shown.
    std::string body = "<h1>Echo Request</h1>\n<pre>" + htmlEsc(tabletext_write(echoed_request_info(c.page))) +
                       "</pre>\n<hr>\n<pre>" + htmlEsc(raw_body(c.page)) + "</pre>\n<pre>" +
                       htmlEsc(web.cookies().as_text()) + "</pre>\n";
    if (web.sessionid().is_text()) body += "<p>" + htmlEsc(web.sessionid().as_text()) + "</p>\n";
    web.html(body);
}

void test(ActionContext& c) {
    std::error_code ec;
    // Resolves the link to the running program, which needs a /proc file system as on Linux. The
    // overload with an error code is used so that the failure can be reported in the words below.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot find the host's program file: " + ec.message());
    c.web.download(program.string(), "haha.exe", "application/octet-stream");
}

// The reply is written before the stop signal; the host stops as on SIGTERM.
void shutdownnow(ActionContext& c) {
    c.web.html("Server is reboot, please visit later.");
    log_info() << "index: shutdown requested";
    ::kill(::getpid(), SIGTERM);
}

void r301(ActionContext& c) { c.web.redirect(c.web.get("url").as_text()); }

// ---- Actions whose callee the node does not have ----

[[noreturn]] void no_protocol_object(std::string_view name) {
    // Caught in `index_page`, which sends this text as a JSON error. Being marked as never
    // returning, it can stand as the last statement of an action.
    throw std::runtime_error("the node has no protocol object " + std::string(name));
}

[[noreturn]] void no_module(std::string_view name) {
    throw std::runtime_error("the node has no module " + std::string(name));
}

void favourite_users(ActionContext& c) {
    // The token is asked for first, so a caller without one does not get as far as the
    // missing-object error.
    if (c.web.needauth().is_absent()) return;
    no_protocol_object("user");
}

// Built once, on the first request. The keys are views of text, so they must be literals or other
// text that outlives the table. The names whose callee is lacking are kept on purpose in effect:
// they answer with an error, whereas an unlisted name is redirected to the home page. Their
// lambdas capture nothing, which is what lets them convert to the plain function pointer `Action`.
const std::unordered_map<std::string_view, ActionRow>& actions() {
    static const std::unordered_map<std::string_view, ActionRow> table = {
        {"getstatus", {Guard::Open, getstatus}},
        {"upload", {Guard::Open, upload}},
        {"version", {Guard::Open, version}},
        {"clientconfig", {Guard::Open, clientconfig}},
        {"llpkg", {Guard::Open, llpkg}},
        {"listpkg", {Guard::Open, listpkg}},
        {"loadfile", {Guard::Open, loadfile}},
        {"sendfile", {Guard::Admin, sendfile}},
        {"recvfile", {Guard::Admin, recvfile}},
        {"getfileinfo", {Guard::Admin, getfileinfo}},
        {"down", {Guard::Admin, down}},
        {"msgloop", {Guard::Admin, msgloop}},
        {"cache", {Guard::Admin, cache}},
        {"echo", {Guard::Admin, echo}},
        {"test", {Guard::Admin, test}},
        {"shutdownnow", {Guard::Admin, shutdownnow}},
        {"r301", {Guard::Admin, r301}},
        {"login", {Guard::Open, [](ActionContext&) { no_protocol_object("login"); }}},
        {"logout", {Guard::Open, [](ActionContext&) { no_protocol_object("logout"); }}},
        {"message", {Guard::Open, [](ActionContext&) { no_protocol_object("message"); }}},
        {"obj", {Guard::Open, [](ActionContext&) { no_protocol_object("message"); }}},
        {"user", {Guard::Open, [](ActionContext&) { no_protocol_object("user"); }}},
        {"usertree", {Guard::Open, [](ActionContext&) { no_protocol_object("user"); }}},
        {"userinfo", {Guard::Open, [](ActionContext&) { no_protocol_object("user"); }}},
        {"reqmsglist", {Guard::Open, [](ActionContext&) { no_protocol_object("message"); }}},
        {"reqmsghistory", {Guard::Open, [](ActionContext&) { no_protocol_object("message"); }}},
        {"reqclearunread", {Guard::Open, [](ActionContext&) { no_protocol_object("message"); }}},
        {"reqmsglistitem", {Guard::Open, [](ActionContext&) { no_protocol_object("message"); }}},
        {"reqsetfavoriteuser", {Guard::Open, [](ActionContext&) { no_protocol_object("user"); }}},
        {"reqfavoriteuserlist", {Guard::Open, favourite_users}},
        {"area", {Guard::Open, [](ActionContext&) { no_module("area/protocol"); }}},
        {"industry", {Guard::Open, [](ActionContext&) { no_module("industry/protocol"); }}},
    };
    return table;
}

}  // namespace

void index_page(Node& node, Page& page) {
    Web web = page_web(page, node);
    // The lookup is exact and case-sensitive, so `Echo` is not `echo` and ends in the redirect.
    auto row = actions().find(web.get("a").as_text());
    if (row == actions().end()) {
        web.redirect(kHomePage);
        return;
    }
    try {
        // The check sits inside the try block so that an exception thrown while reading the token
        // or settings also becomes a JSON error. When it fails, nothing more is written here.
        if (row->second.guard == Guard::Admin && !caller_is_page_admin(web, node.settings)) return;
        ActionContext context{node, page, web};
        row->second.run(context);
    } catch (const std::exception& e) {
        // The same text goes to the log and to the caller, so the message of an exception thrown
        // by an action must be fit for both.
        log_error() << "index: " << e.what();
        web.json(json_write(error_reply(e.what())));
    }
}

// Performs no news action. The name only selects the error text: `getnewslist` gets "no news
// protocol is registered", while a name outside the set gets "unsupport action".
void legacy_news_page(Node& node, Page& page) {
    static const std::set<std::string> kNewsActions{"route",       "getnewslist", "addnewnews",
                                                    "getnewstype", "addreview",   "getreview"};
    Web web = page_web(page, node);
    const std::string action = request_text(web.get("a"));
    const char* error = kNewsActions.count(action) ? "no news protocol is registered" : "unsupport action";
    web.json(json_write(error_reply(error)));
}

}  // namespace vy
