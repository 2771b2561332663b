#include "core/app/relay.h"

#include <stdexcept>

#include "core/lib/cache_keys.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"

namespace vy {

namespace {

// Marks the message "relayed by a front node" for the central node.
constexpr int64_t kRelayedRequestMark = 1000;

struct Central {
    std::string host;
    int64_t port;
};

Central central_of(const Settings& settings) {
    return {settings.text("transit", "host", ""), settings.number("transit", "port", 10503)};
}

// Opens the link on which the central node will push to this login, and names it after the
// login. The link stays open; the send's result is not needed.
void register_login_link(HostApi& host, const Central& central, const Value& username) {
    int64_t link = host.connect(central.host, central.port);
    if (link <= 0) return;
    host.cache_set(relay_link_key(link), 1);
    host.send(link, tabletext_write(Value::of({{"functionname", "loginforregcid"}, {"username", username}})));
}

}  // namespace

void relay_to_central(App& app, Web& web, Page& page, Value request) {
    HostApi& host = app.node.host;
    Central central = central_of(app.node.settings);
    if (request["functionname"] == Value("loginfortype")) register_login_link(host, central, request["username"]);
    request.set("transfrom", kRelayedRequestMark);
    std::optional<std::string> authorization = page.header("Authorization");
    request.set("bearer", authorization ? Value(*authorization) : Value());
    RequestReply reply = host.request(central.host, central.port, tabletext_write(request));
    // The central node may push on this link later too.
    if (reply.link > 0) host.cache_set(relay_link_key(reply.link), 1);
    if (reply.code <= 0) {
        web.json(json_write(Value::of({{"result", reply.code}, {"data", reply.data}})));
        return;
    }
    for (int64_t i = 1; i <= int64_t(reply.answers.seq_len()); ++i) {
        Parsed answer = tabletext_read(reply.answers[i]["data"].as_text());
        if (!answer.ok()) throw std::runtime_error("unreadable relay answer: " + answer.error);
        web.json(json_write(answer.value));
    }
}

}  // namespace vy
