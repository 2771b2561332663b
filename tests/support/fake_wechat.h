// A stand-in for WeChat's API host on loopback: knows a few web-login codes and the identity
// behind each, refuses any other code, and hands out access tokens, JS-SDK tickets and
// mini-program session answers. Every request is recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/lib/json.h"
#include "core/lib/urlencoded.h"
#include "support/loopback_http_server.h"

namespace vy::test {

// Answers login, token, ticket and mini-program requests by path. Login takes two steps: a code
// registered with add_code() is exchanged for a token, and that exchange files the identity under
// the token, where the userinfo request looks it up. A token is therefore unknown until its code
// has been exchanged. Requests run on the server's thread under the server's lock and then lock_,
// while tests change the stored answers under lock_ alone.
struct FakeWechatIdentity {
    std::string unionid;
    std::string openid;
    std::string nickname;
    std::string headimgurl;
};

class FakeWechat {
public:
    static constexpr const char* kTicket = "fake-jsapi-ticket";
    // WeChat's own refusal text, which must never reach a client.
    static constexpr const char* kRefusalText = "invalid code, hint: [fake-wechat-refusal]";

    FakeWechat() {
        server_.set_responder([this](const ReceivedRequest& request) { return answer(request); });
    }

    std::string url() const { return server_.url(); }
    void add_code(const std::string& code, FakeWechatIdentity identity) {
        std::lock_guard guard(lock_);
        // Adding a code again replaces its identity. A token already handed out keeps the old one
        // until the code is exchanged again.
        identities_[code] = std::move(identity);
    }
    // The body the session request answers with, in pieces of `chunk` bytes (0: whole).
    void set_session_answer(std::string body, size_t chunk) {
        std::lock_guard guard(lock_);
        // Kept as raw text and never parsed, so a test can also send a body that is not valid
        // JSON.
        session_answer_ = std::move(body);
        session_chunk_ = chunk;
    }
    std::vector<ReceivedRequest> requests() const { return server_.requests(); }
    // The requests' paths without their queries.
    std::vector<std::string> paths() const {
        std::vector<std::string> paths;
        for (const ReceivedRequest& request : requests()) paths.push_back(path_of(request.target));
        return paths;
    }
    // The query keys of a request target, in order.
    static std::vector<std::string> query_keys(const std::string& target) {
        std::vector<std::string> keys;
        size_t at = target.find('?');
        // Each turn starts on the '?' or '&' before a pair: "/p?a=1&b=2" gives "a", then "b". A
        // target without '?' gives no keys, and a pair without '=' counts as a key in full.
        while (at != std::string::npos) {
            size_t end = target.find('&', at + 1);
            std::string pair = target.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            keys.push_back(pair.substr(0, pair.find('=')));
            at = end;
        }
        return keys;
    }
    static std::string query_value(const std::string& target, const std::string& key) {
        size_t at = target.find('?');
        // A missing parameter and an empty one both come back as "", so the empty() tests in
        // answer() refuse either.
        return at == std::string::npos ? "" : get_var(target.substr(at + 1), key).value_or("");
    }
    static std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

private:
    CannedReply answer(const ReceivedRequest& request) {
        // The server's lock is already held here, so code that holds lock_ must not call into
        // server_.
        std::lock_guard guard(lock_);
        const std::string path = path_of(request.target);
        if (path == "/sns/oauth2/access_token") {
            auto known = identities_.find(query_value(request.target, "code"));
            if (known == identities_.end() || query_value(request.target, "appid").empty())
                return json(Value::of({{"errcode", 40029}, {"errmsg", kRefusalText}}));
            // Code "abc" becomes "token-abc". The code is not used up, so exchanging it again
            // succeeds and gives the same token.
            tokens_["token-" + known->first] = known->second;
            return json(Value::of({{"access_token", "token-" + known->first},
                                   {"expires_in", 7200},
                                   {"refresh_token", "refresh"},
                                   {"openid", known->second.openid},
                                   {"scope", "snsapi_login"},
                                   {"unionid", known->second.unionid}}));
        }
        if (path == "/sns/userinfo") {
            auto known = tokens_.find(query_value(request.target, "access_token"));
            if (known == tokens_.end()) return json(Value::of({{"errcode", 40001}, {"errmsg", kRefusalText}}));
            return json(Value::of({{"openid", known->second.openid},
                                   {"nickname", known->second.nickname},
                                   {"headimgurl", known->second.headimgurl}}));
        }
        if (path == "/cgi-bin/token") {
            if (query_value(request.target, "secret").empty())
                return json(Value::of({{"errcode", 41004}, {"errmsg", kRefusalText}}));
            // This token is not filed in tokens_, so /sns/userinfo refuses it; only tokens from a
            // login code work there.
            return json(Value::of({{"access_token", "share-token"}, {"expires_in", 7200}}));
        }
        if (path == "/cgi-bin/ticket/getticket")
            return json(Value::of({{"errcode", 0}, {"errmsg", "ok"}, {"ticket", kTicket}, {"expires_in", 7200}}));
        // The code and credentials in the request are not looked at; the answer is whatever the
        // test set, or "{}" by default.
        if (path == "/sns/jscode2session") return {200, session_answer_, session_chunk_};
        return {404, "no such path", 0};
    }
    // Refusals pass through here too, so they arrive with HTTP status 200 and only errcode marks
    // them.
    static CannedReply json(const Value& body) { return {200, json_write(body), 0}; }

    mutable std::mutex lock_;
    std::map<std::string, FakeWechatIdentity> identities_;
    std::map<std::string, FakeWechatIdentity> tokens_;
    std::string session_answer_ = "{}";
    size_t session_chunk_ = 0;
    LoopbackHttpServer server_;  // last: its thread stops before the state it reads goes
};

}  // namespace vy::test
