// The chain database client's transport: the `chainsqlserver` settings, the JSON-RPC POST with
// its time-outs, the reply test every chain request shares, and the hex form of memos.
//
// Request bodies carry seeds, so neither a body nor a seed is ever printed or put into an
// error text; a failure names only what went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// What a chain function gives: its flag and its text. After a transport failure the text is
// false; a refused exchange leaves both absent.
struct ChainResult {
    Value result;
    Value data;
    Value reply;  // the decoded reply, when one came
    bool ok() const { return result == Value(true); }
};

// The {result, data} record the chain operations answer.
Value chain_reply(const ChainResult& outcome);

// The failure of the chain's own shape, {"result":{"status":"error","err":ERR}} as text.
ChainResult chain_failure(std::string_view err);

// The chain switch is on, the server is named and the reply test can run; otherwise the
// failure the transport gives before sending anything ("No chainsql server", "No set serverip",
// "serverip is null").
bool chain_ready(const Settings& settings, ChainResult* failure = nullptr);

struct ChainDefaults {
    bool isdefaults = false;
    int64_t defaults = 0;  // tokens
};
// The starting amount of a new wallet; (false, 0) when the switch or either key is missing.
ChainDefaults getchainsqldefaults(const Settings& settings);

// A chain account of the settings (`rootacount`, `dataacount`).
struct ChainAccount {
    std::string address;
    std::string secret;
};
ChainAccount chain_account_setting(const Settings& settings, std::string_view name);

// What the transport gave: the reply body, a failure before sending (its text is the chain's
// own shape and is passed on), or no reply (a refused connection, a time-out).
struct ChainTransport {
    enum class Kind { Answered, NotSent, NoReply };
    Kind kind = Kind::NoReply;
    std::string text;
};

// POSTs the body as JSON under `chainsqlserver.connect_timeout` (default 5 s),
// `chainsqlserver.timeout` (default 30 s, the whole exchange) and `chainsqlserver.reply_bytes`
// (default 16 MiB).
ChainTransport chainsqlhttp(const Settings& settings, const std::string& body);

// The request text {method, params}; `params` a list, its objects' keys in the order given.
std::string chain_body(std::string_view method, const Value& params);

// How a reply that is not JSON ends: the error reply (thrown), or a failure with its text.
enum class NotJson { Throw, Fail };

// The shared reply test: no reply (false, false); "Forbidden" anywhere (false, "没有操作权限");
// a reply that is not a JSON object as `not_json` says; `result.status` "success" (true,
// text), else (false, text).
ChainResult reply_test(const ChainTransport& sent, NotJson not_json = NotJson::Throw);

// Sends {method, params [params]} and runs the reply test on the answer.
ChainResult chain_request(const Settings& settings, std::string_view method, const Value& params);

// The reply text decoded; throws the error reply's reason when it is not a JSON object.
Value decoded_reply(const std::string& text);

// Memo hex: each byte of the text as two upper-case digits; absent or empty gives "".
std::string memo_hex(std::string_view text);
// Memo hex back to its text; empty for empty or malformed hex.
std::string memo_text(const Value& hex);

}  // namespace vy
