/*
 * Turns a method name and a parameter record into one JSON-RPC POST, and the answer into a
 * ChainResult. The settings are tested before a body is sent; a failure found there already has
 * the shape of a chain reply, so it passes through the same reply test as a real answer. Callers
 * that judge replies by other rules use the body and the transport directly. Nothing is kept
 * between calls: each one reads the settings it is given.
 */
#include "ledger/chain_client.h"

#include <algorithm>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/hex.h"
#include "core/lib/http_client.h"
#include "core/lib/json.h"

namespace vy {

namespace {

constexpr const char* kSection = "chainsqlserver";
constexpr const char* kForbidden = "没有操作权限";
constexpr int64_t kConnectTimeoutSeconds = 5;
constexpr int64_t kTimeoutSeconds = 30;
constexpr int64_t kReplyBytes = 16 * 1024 * 1024;

HttpLimits chain_limits(const Settings& settings) {
    HttpLimits limits;
    limits.connect_timeout_seconds = long(settings.number(kSection, "connect_timeout", kConnectTimeoutSeconds));
    limits.timeout_seconds = long(settings.number(kSection, "timeout", kTimeoutSeconds));
    // Clamped at 0 because a negative setting would wrap when cast: -1 would become the largest
    // size_t.
    limits.max_body_bytes = size_t(std::max<int64_t>(0, settings.number(kSection, "reply_bytes", kReplyBytes)));
    return limits;
}

}  // namespace

Value chain_reply(const ChainResult& outcome) {
    Value reply = Value::record();
    reply.set("result", outcome.result);
    reply.set("data", outcome.data);
    return reply;
}

// `err` goes in unescaped, so it must be plain words: a quote or a backslash would break the JSON
// that reply_test parses later.
ChainResult chain_failure(std::string_view err) {
    return {false, R"({"result":{"status":"error","err":")" + std::string(err) + R"("}})", {}};
}

bool chain_ready(const Settings& settings, ChainResult* failure) {
    const char* err = nullptr;
    const Value& block = settings.section(kSection);
    // The first failing test names the error, so a switched-off chain is reported before a missing
    // or empty address.
    if (!getchainsqlstatus(settings).truthy())
        err = "No chainsql server";
    else if (!block.is_record() || !block.has("chainsqlip"))
        err = "No set serverip";
    else if (block["chainsqlip"].as_text().empty())
        err = "serverip is null";
    if (err && failure) *failure = chain_failure(err);
    return err == nullptr;
}

ChainDefaults getchainsqldefaults(const Settings& settings) {
    const Value& block = settings.section(kSection);
    if (!block.has("ischainsql") || !block.has("isdefaults") || !block.has("defaults")) return {};
    return {block["isdefaults"].truthy(), numint(block["defaults"])};
}

ChainAccount chain_account_setting(const Settings& settings, std::string_view name) {
    const Value& account = settings.get(kSection, name);
    return {account["address"].as_text(), account["secret"].as_text()};
}

ChainTransport chainsqlhttp(const Settings& settings, const std::string& body) {
    ChainResult failure;
    // The failure travels as text: reply_test parses it, finds the status "error" and answers
    // false with that same text.
    if (!chain_ready(settings, &failure)) return {ChainTransport::Kind::NotSent, failure.data.as_text()};
    HttpResponse answer = http_post_body(settings.text(kSection, "chainsqlip", ""), body, "application/json", {},
                                         chain_limits(settings));
    if (!answer.ok()) return {ChainTransport::Kind::NoReply, answer.error};
    return {ChainTransport::Kind::Answered, std::move(answer.body)};
}

std::string chain_body(std::string_view method, const Value& params) {
    return json_write(Value::of({{"method", method}, {"params", params}}));
}

Value decoded_reply(const std::string& text) {
    Parsed parsed = json_read(text);
    if (!parsed.ok() || !parsed.value.is_record()) throw std::runtime_error("the chain's reply is not JSON");
    return parsed.value;
}

// A chain may echo the request it answers, secret included: no reply passes that on.
Value without_request_echo(Value reply) {
    // The echo is looked for beside `result` and inside it; the edited `result` must be set back
    // to reach the reply.
    if (reply.has("request")) reply.remove("request");
    Value result = reply["result"];
    if (result.is_record() && result.has("request")) {
        result.remove("request");
        reply.set("result", result);
    }
    return reply;
}

// A submitted transaction that the ledger took but did not apply ("tec...", "tef...") paid
// nothing; replies without an engine result are judged by their status alone.
bool applied(const Value& engine_result) {
    // rfind from position 0 is a prefix test. An engine result that is present but not text counts
    // as not applied.
    return engine_result.is_absent() || (engine_result.is_text() && engine_result.as_text().rfind("tes", 0) == 0);
}

ChainResult reply_test(const ChainTransport& sent, NotJson not_json) {
    if (sent.kind == ChainTransport::Kind::NoReply) return {false, false, {}};
    // Tested on the raw text before parsing, so a refusal sent as a plain page does not end in the
    // JSON error below.
    if (sent.text.find("Forbidden") != std::string::npos) return {false, kForbidden, {}};
    Parsed parsed = json_read(sent.text);
    if (!parsed.ok() || !parsed.value.is_record()) {
        if (not_json == NotJson::Fail) return {false, sent.text, {}};
        throw std::runtime_error("the chain's reply is not JSON");
    }
    Value reply = without_request_echo(parsed.value);
    const Value& result = reply["result"];
    // Both must hold: status "success" with an engine result starting "tec" gives false, while
    // status "success" without an engine result gives true.
    bool success = result["status"] == Value("success") && applied(result["engine_result"]);
    // The text stays byte for byte as received unless an echo was removed; only then is it written
    // anew, so that text and `reply` agree.
    return {success, reply == parsed.value ? sent.text : json_write(reply), reply};
}

ChainResult chain_request(const Settings& settings, std::string_view method, const Value& params) {
    return reply_test(chainsqlhttp(settings, chain_body(method, Value::list({params}))));
}

std::string memo_hex(std::string_view text) { return tohex(text); }

std::string memo_text(const Value& hex) { return fromhex(hex.as_text()).value_or(""); }

}  // namespace vy
