#include "core/app/events.h"

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/tabletext.h"
#include "core/lib/token.h"
#include "core/lib/wsreg.h"
#include "sync/file_protocol.h"

namespace vy {

namespace {

// The word before the token in `bearer` and in a bind frame's `token`: "Bearer ".
// Present and not the empty text, as the relay markers are tested.
bool is_set(const Value& v) { return v.is_present() && !(v.is_text() && v.as_text().empty()); }

std::string token_after_bearer(const Value& field) { return std::string(authorization_token(field.as_text())); }

Value failed_websocket_frame() { return Value::of({{"result", -1}, {"status", false}}); }

// The answer to a websocket frame that decodes to no record.
Value not_a_record_frame() {
    return Value::of({{"cmd", "vynode"}, {"optype", "on_receive_data_websocket"}, {"code", -3},
                      {"data", failed_websocket_frame()}});
}

// The answer to a websocket frame whose token is refused.
Value token_refused_frame() {
    return Value::of({{"cmd", "vynode"}, {"op", "on_receive"}, {"optype", "on_receive_data_websocket"},
                      {"code", -4}, {"data", failed_websocket_frame()}});
}

// The last interface with an IPv4 address other than "0.0.0.0"; absent when none has one.
Value chosen_interface(const Value& interfaces) {
    Value chosen;
    for (int64_t i = 1; i <= int64_t(interfaces.seq_len()); ++i) {
        const std::string& ipv4 = interfaces[i]["ipv4"].as_text();
        if (!ipv4.empty() && ipv4 != "0.0.0.0") chosen = interfaces[i];
    }
    return chosen;
}

Value module_not_available() {
    return Value::of({{"result", -1}, {"status", false}, {"msg", "module not available"}});
}

}  // namespace

NodeEvents::NodeEvents(App& app, std::function<int64_t()> now)
    : app_(app), host_(app.node.host), now_(std::move(now)) {}

void NodeEvents::add_file_parser(const std::string& name, FileParser& parser) { file_parsers_[name] = &parser; }

// ---- TCP messages ----

Value NodeEvents::on_receive_data(int64_t link, int64_t, int64_t, int64_t, std::string_view text) {
    Parsed parsed = tabletext_read(text);
    if (!parsed.ok() || !parsed.value.is_record()) return 1;
    Value message = std::move(parsed.value);
    const Value& function = message["functionname"];
    // The movedata and dbdict modules are not part of this node.
    if (function == Value("getmovedata") || function == Value("dbdictmain")) return module_not_available();

    bool registration = function == Value("loginforregcid");
    if (registration || is_set(message["transfrom"])) {
        if (!from_front_node(link)) return 1;
        if (registration) {
            register_login_link(link, message["username"]);
        } else {
            serve_relayed_request(link, std::move(message));
        }
        return 1;
    }
    if (is_set(message["transresult"])) pass_on_relayed_push(link, message);
    return 1;
}

bool NodeEvents::from_front_node(int64_t link) {
    std::string peer = host_.peer_address(link);
    if (peer.empty()) return false;
    for (const std::string& front : app_.node.settings.front_addresses())
        if (front == peer) return true;
    return false;
}

// A login's link is its road back to the front node until a later login of the name
// registers another, which replaces and closes it, so each name holds one link at most.
void NodeEvents::register_login_link(int64_t link, const Value& username) {
    Value replaced;
    host_.cache_update(login_link_key(username.as_text()), [&](const Value& old) {
        replaced = old;
        return Value(link);
    });
    int64_t old_link = numint(replaced);
    if (old_link > 0 && old_link != link) host_.close(old_link);
}

void NodeEvents::serve_relayed_request(int64_t link, Value request) {
    Value websocket_name = request.get("websocket_name", "");
    if (request["functionname"] == Value("loginfortype"))
        request.set("transcid", host_.cache_get(login_link_key(request["username"].as_text())));
    try {
        Value answer = run_relayed_request(std::move(request));
        answer.set("transresult", link);
        answer.set("websocket_name", websocket_name);
        host_.send(link, tabletext_write(answer));
    } catch (const std::exception& e) {
        // No answer: the front node's request runs into its time-out and says so.
        log_error() << "relay: link " << link << ": " << e.what();
    }
}

Value NodeEvents::run_relayed_request(Value request) {
    // The token travels in `bearer`; no operation ever sees it.
    std::string token = token_after_bearer(request["bearer"]);
    request.remove("bearer");
    const Settings& settings = app_.node.settings;
    Resolved resolved = resolve_request(app_.node, request);
    if (settings.is_exempt(resolved.module + "_" + resolved.function))
        return dispatch_request(app_, Road::Relay, std::move(resolved), nullptr, nullptr);
    TokenCheck check = token_verify_user(token, settings.text("auth", "key", ""), now_());
    if (!check.ok()) return error_reply(check.message);
    return dispatch_request(app_, Road::Relay, std::move(resolved), &check.payload, nullptr);
}

// Only a front node passes pushes on, and only those its central node sends on the links the
// front opened to it; any other peer could otherwise push to any user.
void NodeEvents::pass_on_relayed_push(int64_t link, const Value& push) {
    if (!app_.node.settings.is_front_node()) return;
    if (host_.cache_get(relay_link_key(link)).is_absent()) return;
    const Value& user = push["ws_vyid"];
    if (!is_set(user)) return;
    ws_sendmsgforvyid(host_, user, push);
}

// ---- UDP datagrams ----

int64_t NodeEvents::on_receive_data_udp(int64_t, int64_t, int64_t, int64_t, std::string_view text,
                                        const std::string& host, int64_t port) {
    Parsed parsed = tabletext_read(text);
    if (!parsed.ok() || !parsed.value.is_record()) return 1;
    const Value& datagram = parsed.value;
    const Value& mode = datagram["udp_mode"];
    if (mode == Value("deviceconnect")) {
        host_.send_udp(host, port, tabletext_write(discovery_answer(datagram)));
        return 0;
    }
    if (mode == Value("devicereceive")) {
        const Value& name = datagram["websocket_name"];
        if (!link_name_text(name).empty() && probe_is_recent(name)) host_.send_ws(json_write(datagram), name);
        return 0;
    }
    return 1;
}

Value NodeEvents::discovery_answer(const Value& probe) {
    const Settings& settings = app_.node.settings;
    Value chosen = chosen_interface(host_.network_info());
    return Value::of({{"result", 0},
                      {"status", true},
                      {"cmd", "fun"},
                      {"op", "msg_udpdeviceconnect"},
                      {"udp_mode", "devicereceive"},
                      {"smac", chosen["mac"].as_text()},
                      {"smacname", chosen["name"].as_text()},
                      {"sip", chosen["ipv4"]},
                      {"hostname", host_.hostname()},
                      {"servername", settings.get("server", "servername")},
                      {"servertype", settings.get("server", "servertype")},
                      {"serverlogo", settings.get("server", "serverlogo")},
                      {"websocket_name", probe["websocket_name"]}});
}

// Answers are passed on only to a link for which this node broadcast a probe lately, so a
// datagram from anywhere cannot write to any websocket link.
bool NodeEvents::probe_is_recent(const Value& websocket_name) {
    int64_t sent_at = numint(host_.cache_get(udp_probe_key(websocket_name)));
    int64_t now = now_();
    return sent_at > 0 && sent_at <= now && now - sent_at <= kUdpProbeAnswerSeconds;
}

// ---- Websocket links ----

int64_t NodeEvents::on_receive_data_websocket(int64_t link, std::string_view frame) {
    Parsed parsed = json_read(frame);
    if (!parsed.ok() || !parsed.value.is_record()) {
        host_.send_ws(json_write(not_a_record_frame()), link);
        return -1;
    }
    const Value& bind = parsed.value;
    TokenCheck check =
        token_verify_user(token_after_bearer(bind["token"]), app_.node.settings.text("auth", "key", ""), now_());
    if (!check.ok()) {
        log_info() << "websocket link " << link << ": token refused: " << check.message;
        host_.send_ws(json_write(token_refused_frame()), link);
        return -1;
    }
    const Value& user = check.payload;
    const Value& vyid = user["vyid"];
    // A link belongs to one user at a time: a bind under another user's token moves it.
    if (host_.cache_get(link_user_key(link)).as_text() != online_key(vyid)) unbind_websocket(link);
    ws_reg(host_, vyid, kWsRegAdd, bind["devid"], link);
    host_.cache_set(online_key(vyid), json_write(user));
    host_.cache_set(link_user_key(link), online_key(vyid));
    return 0;
}

void NodeEvents::unbind_websocket(int64_t link) {
    std::string key = link_user_key(link);
    const std::string user = host_.cache_get(key).as_text();
    if (std::string vyid = vyid_of_online_key(user); !vyid.empty()) ws_reg(host_, vyid, kWsRegLinkClosed, Value(), link);
    host_.cache_set(key, Value());
}

int64_t NodeEvents::on_close_websocket(int64_t link) {
    unbind_websocket(link);
    return 0;
}

// ---- File transfer ----

int64_t NodeEvents::on_file_msg(int64_t link, const std::string& event) {
    Value item = host_.get_file_item(link);
    Value message = Value::of({{"msg", "接收文件:" + item["filename"].as_text()},
                               {"from", item["user"]},
                               {"cid", link},
                               {"cmd", "file"},
                               {"op", event},
                               {"fitem", item}});
    Value link_record = Value::of({{"cid", link}, {"msg", event}, {"cmd", ""}, {"ver", ""}, {"flag", ""}, {"lmsg", message}});
    const Value& names = app_.node.settings.section("protocols_file");
    for (int64_t i = 1; i <= int64_t(names.seq_len()); ++i) {
        auto parser = file_parsers_.find(names[i].as_text());
        if (parser != file_parsers_.end() && parser->second->parse(link_record, message)) break;
    }
    return 1;
}

// ---- Events without work ----

int64_t NodeEvents::on_client_connected(int64_t) { return 1; }
int64_t NodeEvents::on_client_close(int64_t) { return 1; }

// ---- The tick ----

// The one job of the tick: links this node opened to ask for a file do not outlive their wait.
int64_t NodeEvents::on_timer_second(int64_t) {
    close_idle_down_links(host_, now_());
    return 0;
}

}  // namespace vy
