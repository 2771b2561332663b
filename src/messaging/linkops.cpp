/*
 * Runs the link and diagnostic requests of the message module through the node's host: UDP
 * discovery, websocket registration, and tests of TCP, mail and push. Handlers that write to a
 * link or registry first check who is acting, by link binding for websockets and by the
 * administrator list for the TCP, mail and push tests. What must outlast a call, the probe times
 * and the test links, is kept in the host cache under keys built from the link name or the user.
 */
#include "messaging/linkops.h"

#include <ctime>
#include <string>

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/log.h"
#include "core/lib/mail.h"
#include "core/lib/random.h"
#include "core/lib/request_fields.h"
#include "core/lib/tabletext.h"
#include "core/lib/urlencoded.h"
#include "core/lib/web.h"
#include "core/lib/wsreg.h"

namespace vy {

namespace {

constexpr int64_t kDefaultTestPort = 10503;
// A type that ws_reg leaves alone, for a request that names none.
constexpr int64_t kWsRegNoChange = -1;

Value refused() { return Value::of({{"result", -1}, {"status", false}}); }
Value done() { return Value::of({{"result", 0}, {"status", true}}); }

// The acting user is listed in `auth.admins`, on every road.
bool acting_user_is_admin(const Call& call) { return call.node.settings.is_admin(acting_user(call, "vyid")); }

// `websocket_name` is whatever the caller passes: the link to answer to, or an absent value from
// `msg_udptest`, which has no link to name.
Value discovery_probe(HostApi& host, const Value& websocket_name) {
    Value probe = Value::of({{"result", 0},
                             {"status", true},
                             {"udp_mode", "deviceconnect"},
                             {"networkinfo", host.network_info()},
                             {"hostname", host.hostname()},
                             {"random", random_unit()}});
    probe.set("websocket_name", websocket_name);
    return probe;
}

std::string test_link_key(const Value& vyid) { return std::string(kTestLinkKeyPrefix) + vyid_text(vyid); }

// The link kept for the user, opened now when there is none; 0 when the connect failed.
int64_t test_link(HostApi& host, const Value& vyid, const std::string& address, int64_t port) {
    // The key holds the user alone, so `address` and `port` count only while no link is kept for
    // him.
    std::string key = test_link_key(vyid);
    int64_t link = numint(host.cache_get(key));
    if (link > 0) return link;
    link = host.connect(address, port);
    // A failed connect is not stored, so the next request tries again.
    if (link > 0) host.cache_set(key, link);
    return link;
}

// The share code is encoded so that characters such as `&` or `=` in it stay part of the `scode`
// value.
std::string registration_link(const Settings& settings) {
    return settings.text("webserver", "site", "") + "/register.html?scode=" +
           url_encode(settings.text("testmail", "sharecode", ""));
}

}  // namespace

// Discovery answers reach only a link the prober bound with his own token, so nobody can
// write a datagram's text onto another user's link.
Value msg_udpdeviceconnect(Call& call) {
    HostApi& host = call.node.host;
    const Value& websocket_name = call.data["websocket_name"];
    // The note is written before the broadcast so that a quick answer already finds it. An unbound
    // link gets no note, yet the probe still goes out and the reply is the same.
    if (link_bound_to(host, websocket_name, acting_user(call, "vyid")))
        host.cache_set(udp_probe_key(websocket_name), unix_now());
    host.send_broadcast_udp(tabletext_write(discovery_probe(host, websocket_name)));
    return done();
}

Value msg_udptest(Call& call) {
    HostApi& host = call.node.host;
    host.send_broadcast_udp(tabletext_write(discovery_probe(host, Value())));
    return done();
}

// Only a link the caller's token bound can be added: another user's link would receive the
// caller's pushes.
Value msg_userwebsocketregister(Call& call) {
    const Value& data = call.data;
    const Value vyid = acting_user(call, "vyid");
    int64_t type = numint(data["type"], kWsRegNoChange);
    const Value device = data.get("drives", ""), link = data.get("websocket_name", "");
    // Binding is checked only when a link would really be added, which takes the add type and both
    // names. Other requests, such as one without a `type`, go straight to `ws_reg`.
    bool adds_a_link = type == kWsRegAdd && !link_name_text(device).empty() && !link_name_text(link).empty();
    if (adds_a_link && !link_bound_to(call.node.host, link, vyid)) return permission_denied();
    return ws_reg(call.node.host, vyid, type, device, link);
}

Value msg_tcptest(Call& call) {
    if (!acting_user_is_admin(call)) return refused();
    // A copy, because two fields are added before it is sent; `smod` and `sfun` stay in the record
    // beside their new names.
    Value request = call.data;
    std::string address = request_text(request.get("serverip", "localhost"));
    int64_t port = numint(request["serverport"], kDefaultTestPort);
    request.set("modulename", request["smod"]);
    request.set("functionname", request["sfun"]);
    int64_t link = test_link(call.node.host, acting_user(call, "vyid"), address, port);
    // With no link nothing is sent, and the reply is the same as after a send, so it does not show
    // whether the node was reached.
    if (link > 0) call.node.host.send(link, tabletext_write(request));
    return done();
}

Value msg_mailtest(Call& call) {
    if (!acting_user_is_admin(call)) return refused();
    const Settings& settings = call.node.settings;
    std::string body = "welcome to dovrel: " + registration_link(settings) + " ";
    // The recipient comes from the `testmail` settings, not from the request; the caller decides
    // only when the mail is sent.
    Value outcome = sendmail(call.node.host, settings, mail_account(settings, "testmail"),
                             settings.text("testmail", "recipient", ""), "this is subject", body);
    return Value::of({{"result", outcome}, {"status", true}});
}

Value msg_ws_sendmsg(Call& call) {
    if (!acting_user_is_admin(call)) return refused();
    // The whole request is the message, so the receiving links also see `ws_vyid`. Code 1 is the
    // only one reported as status true.
    int64_t code = ws_sendmsgforvyid(call.node.host, call.data["ws_vyid"], call.data);
    return Value::of({{"result", code}, {"status", code == 1}});
}

Value msg_getuuid(Call&) { return Value::of({{"status", true}, {"uuid", vycuuid()}}); }

Value msg_sendspace(Call& call) {
    // The time is printed above the text so that separators can be told apart on the console.
    log_console("VYNODE version 1.0\n" + now_text() + "\n==================\n\n\n" + request_text(call.data["msg"]) +
                "\n\n\n==================\n");
    return Value::of({{"result", 0}});
}

}  // namespace vy
