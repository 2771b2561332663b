/*
 * Issues and redeems signed tickets that let a WeChat binding act for the account that asked for
 * one. getwxbindticket signs the account number, a purpose and a random nonce with an expiry;
 * redeem_bind_ticket verifies them and gives the number back once. The used nonces live in the
 * host cache, which is what makes a second use fail.
 */
#include "accounts/wechat_bind_ticket.h"

#include <ctime>
#include <stdexcept>
#include <string>

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/random.h"
#include "core/lib/request_fields.h"
#include "core/lib/token.h"

namespace vy {

namespace {

constexpr std::string_view kPurpose = "wxbind";
constexpr size_t kNonceDigits = 32;

// Marks the nonce used until `exp`, forgetting the nonces of expired tickets; false when it
// was used already or too many are remembered.
bool use_nonce(Node& node, const std::string& nonce, int64_t exp, int64_t now) {
    // Bounds how many unexpired nonces are remembered. When it is reached, new tickets are refused
    // until old ones expire.
    const int64_t most = node.settings.number("wxset", "bindticket_used_max", kBindTicketsUsedDefault);
    bool fresh = false;
    // Pruning, testing and adding happen inside one update callback, so the decision rests on the
    // same stored value that is replaced. At time 1000, a nonce kept until 990 is dropped and one
    // until 1200 stays.
    node.host.cache_update(kWechatBindNoncesKey, [&](const Value& stored) {
        Value used = json_read(stored.as_text()).value;
        if (!used.is_record()) used = Value::record();
        Value kept = Value::record();
        for (const auto& [key, until] : used.as_record())
            if (numint(until) > now) kept.set(key, until);
        fresh = kept[nonce].is_absent() && int64_t(kept.size()) < most;
        if (fresh) kept.set(nonce, exp);
        return Value(json_write(kept));
    });
    return fresh;
}

}  // namespace

// Signing and redeeming must both take their key from here; a changed label makes tickets already
// handed out fail.
std::string bind_ticket_key(const std::string& auth_key) {
    return purpose_key(auth_key, "vynode WeChat binding ticket");
}

Value getwxbindticket(Call& call) {
    const int64_t vyid = numint(acting_user(call, "vyid"));
    if (vyid <= 0) return permission_denied();
    Value ticket = Value::of({{"vyid", vyid}, {"purpose", kPurpose}, {"nonce", random_hex(kNonceDigits)}});
    const std::string key = bind_ticket_key(call.node.settings.text("auth", "key", ""));
    TokenCheck signed_ticket = token_sign_until(ticket, key, std::time(nullptr) + kBindTicketLifetimeSeconds);
    if (!signed_ticket.ok()) throw std::runtime_error(signed_ticket.message);
    return Value::of({{"result", 0}, {"status", true}, {"bindticket", signed_ticket.payload}});
}

// Gives 0 for every refusal, whatever the cause. The nonce is marked last, so a ticket that fails
// an earlier test uses up no place among the remembered ones.
int64_t redeem_bind_ticket(Node& node, std::string_view ticket) {
    const int64_t now = std::time(nullptr);
    TokenCheck check = token_verify(ticket, bind_ticket_key(node.settings.text("auth", "key", "")), now);
    if (!check.ok()) return 0;
    const Value& payload = check.payload;
    const int64_t vyid = numint(payload["vyid"]);
    const std::string nonce = request_text(payload["nonce"]);
    if (request_text(payload["purpose"]) != kPurpose || !payload["exp"].is_integer() || vyid <= 0 ||
        nonce.size() != kNonceDigits)
        return 0;
    return use_nonce(node, nonce, payload["exp"].as_integer(), now) ? vyid : 0;
}

FunctionTable wechat_bind_functions() { return {{"getwxbindticket", getwxbindticket}}; }

}  // namespace vy
