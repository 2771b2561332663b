// Users of a running node for the end-to-end messaging tests: accounts written straight into
// the node's database, logins and requests through the gateway, bound websocket links.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/password.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/ws_client.h"

namespace vy::test {

constexpr const char* kChatPassword = "e2e-Password";

inline std::string phone_of(int64_t vyid) { return "139" + std::to_string(vyid); }

inline Value read_json(const std::string& text) {
    Parsed parsed = json_read(text);
    EXPECT_TRUE(parsed.ok()) << parsed.error << " in " << text;
    return parsed.value;
}

inline Value post_route(uint16_t port, const Value& request, const std::string& bearer = "") {
    std::map<std::string, std::string> headers;
    if (!bearer.empty()) headers["Authorization"] = bearer;
    HttpReply reply = http_post(port, "/route", "application/x-www-form-urlencoded",
                                "data=" + url_encode(json_write(request)), headers);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return read_json(reply.body);
}

// The Authorization header of a token for `vyid`, signed now with a jwt node's `key`.
inline std::string bearer_for(const std::string& key, int64_t vyid) {
    Value user = Value::of({{"vyid", vyid}});
    return "Bearer " + token_sign(user, key, std::time(nullptr)).payload.as_text();
}

// An account named "user VYID" that logs in with its phone number and kChatPassword.
inline void add_account(Database& db, int64_t vyid) {
    static const std::string hash = password_hash(kChatPassword);  // hashing is slow on purpose
    std::string now = local_time_text(std::time(nullptr));
    ASSERT_TRUE(db.exec("INSERT INTO userreg (vyid, svypassword, sphone, svyname, istatus, firstlogin, createdate) "
                        "VALUES (?, ?, ?, ?, 0, 1, ?)",
                        {vyid, hash, phone_of(vyid), "user " + std::to_string(vyid), now})
                    .ok);
    ASSERT_TRUE(db.exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, 1, ?, 0, ?)",
                        {vyid, phone_of(vyid), now})
                    .ok);
}

// The reply of a password login through the gateway on `port`.
inline Value login_reply(uint16_t port, int64_t vyid) {
    Value reply = post_route(port, Value::of({{"functionname", "loginfortype"},
                                              {"logintype", 0},
                                              {"username", phone_of(vyid)},
                                              {"password", kChatPassword}}));
    EXPECT_EQ(reply["code"], Value(0)) << json_write(reply);
    return reply;
}

// One bound websocket link of a logged-in user.
struct Link {
    std::unique_ptr<WsClient> ws;
    int64_t id = 0;

    Value next() { return read_json(ws->read().value_or("{}")); }
};

inline Link bind_link(uint16_t port, const std::string& bearer, const std::string& device) {
    Link link{std::make_unique<WsClient>(port)};
    link.id = link.next()["websocket_name"].as_integer();
    link.ws->write(json_write(Value::of({{"token", bearer}, {"devid", device}})));
    // A link's frames are handled in order: the answer to this one means the bind is done.
    link.ws->write("x");
    EXPECT_EQ(link.next()["code"], Value(-3));
    return link;
}

}  // namespace vy::test
