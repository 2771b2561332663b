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
    int64_t idle_links;  // how many answered links are kept for later requests
};

Central central_of(const Settings& settings) {
    return {settings.text("transit", "host", ""), settings.number("transit", "port", 10503),
            settings.number("transit", "idle_links", 64)};
}

bool is_login(const Value& request) { return request["functionname"] == Value("loginfortype"); }

// The central node may push on a login's link before it answers the login (a message sent
// to the user at that moment): a push names the user it is for, an answer does not.
bool is_answer_not_push(std::string_view text) {
    Parsed frame = tabletext_read(text);
    return !(frame.ok() && frame.value.has("ws_vyid"));
}

bool login_succeeded(const RequestReply& reply) {
    if (reply.code <= 0) return false;
    Parsed answer = tabletext_read(reply.answers[1]["data"].as_text());
    return answer.ok() && answer.value["code"] == Value(0);
}

RequestReply connect_failed() {
    RequestReply failed;
    failed.code = -1;
    failed.data = "connect failed";
    return failed;
}

// An idle link, 0 when none is left.
int64_t take_idle_link(HostApi& host) {
    int64_t link = 0;
    host.cache_update(kIdleRelayLinksKey, [&](const Value& idle) {
        size_t count = idle.seq_len();
        if (count == 0) return idle;
        link = idle[int64_t(count)].as_integer();
        Value rest = idle;
        rest.remove(int64_t(count));
        return rest;
    });
    return link;
}

void keep_idle_link(HostApi& host, int64_t link, int64_t most) {
    bool kept = false;
    host.cache_update(kIdleRelayLinksKey, [&](const Value& idle) {
        if (int64_t(idle.seq_len()) >= most) return idle;
        Value more = idle.is_record() ? idle : Value::list();
        more.push(link);
        kept = true;
        return more;
    });
    if (!kept) host.close(link);
}

// Sends on `link` and waits for its answer. An answered link is kept for a later request; any
// other is closed, so a late answer is never taken for the next request's.
RequestReply request_on_link(HostApi& host, const Central& central, int64_t link, const std::string& text) {
    RequestReply reply = host.request_on(link, text, {});
    if (reply.code > 0) {
        keep_idle_link(host, link, central.idle_links);
    } else {
        host.close(link);
    }
    return reply;
}

// A connect and the central node's accept cost more than a short request, so a request goes
// out on an idle link when there is one. An idle link the central node has closed meanwhile
// took nothing (code -1) and the next one is tried; once the text went out it is not sent again.
RequestReply relay_request(HostApi& host, const Central& central, const std::string& text) {
    for (int64_t link = take_idle_link(host); link > 0; link = take_idle_link(host)) {
        RequestReply reply = request_on_link(host, central, link, text);
        if (reply.code != -1) return reply;
    }
    int64_t link = host.connect(central.host, central.port);
    return link > 0 ? request_on_link(host, central, link, text) : connect_failed();
}

// A login goes out on a link of its own, named after the login by the registration sent
// first on it: one link's frames are served in order, so the central node has applied the
// registration when it runs the login. The link then carries that login's pushes until a
// later registration of the name replaces it; a login that fails gets no such link.
RequestReply relay_login(HostApi& host, const Central& central, const Value& request, const std::string& text) {
    int64_t link = host.connect(central.host, central.port);
    Value registration = Value::of({{"functionname", "loginforregcid"}, {"username", request["username"]}});
    if (link <= 0 || host.send(link, tabletext_write(registration)) <= 0) {
        if (link > 0) host.close(link);
        return connect_failed();
    }
    host.cache_set(relay_link_key(link), 1);
    RequestReply reply = host.request_on(link, text, is_answer_not_push);
    if (!login_succeeded(reply)) {
        host.close(link);
        host.cache_set(relay_link_key(link), Value());
        return reply;
    }
    // The central node closes the name's earlier link; its mark goes here, so the marks stay
    // one per name.
    Value replaced;
    host.cache_update(relay_login_key(request["username"].as_text()), [&](const Value& old) {
        replaced = old;
        return Value(link);
    });
    if (replaced.is_integer() && replaced.as_integer() != link) host.cache_set(relay_link_key(replaced.as_integer()), Value());
    return reply;
}

}  // namespace

std::vector<std::string> relay_peers(const Settings& settings) {
    std::vector<std::string> peers = settings.front_addresses();
    if (settings.is_front_node()) peers.insert(peers.begin(), central_of(settings).host);
    return peers;
}

void relay_to_central(App& app, Web& web, Page& page, Value request) {
    HostApi& host = app.node.host;
    Central central = central_of(app.node.settings);
    request.set("transfrom", kRelayedRequestMark);
    std::optional<std::string> authorization = page.header("Authorization");
    request.set("bearer", authorization ? Value(*authorization) : Value());
    std::string text = tabletext_write(request);
    if (text.size() > kRelayMaxText) throw std::runtime_error(std::string(kBodyTooLarge));
    RequestReply reply = is_login(request) ? relay_login(host, central, request, text)
                                           : relay_request(host, central, text);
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
