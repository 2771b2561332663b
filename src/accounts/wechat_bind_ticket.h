// Tickets that let the WeChat web-login page bind a WeChat identity to an account: a user asks
// for one with his bearer token, and the page binds to the account a valid ticket names, once.
// A ticket is an HS256 token {vyid, purpose "wxbind", exp, nonce} under a key derived from
// `auth.key`, so a ticket never passes as a bearer token nor a bearer token as a ticket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

inline constexpr int64_t kBindTicketLifetimeSeconds = 600;
// Default of `wxset.bindticket_used_max`: used tickets remembered at once (until their `exp`);
// beyond it tickets are refused until older ones expire.
inline constexpr int64_t kBindTicketsUsedDefault = 10000;

// The key tickets are signed with, derived from the node's `auth.key`.
std::string bind_ticket_key(const std::string& auth_key);

// The admin-module function: {result 0, status true, bindticket} for the token user; the
// "permission denied" refusal without one.
Value getwxbindticket(Call& call);

// The account of a valid ticket, which is used up by this call; 0 for a ticket that is
// malformed, signed with another key, expired or used already.
int64_t redeem_bind_ticket(Node& node, std::string_view ticket);

// getwxbindticket under its name.
FunctionTable wechat_bind_functions();

}  // namespace vy
