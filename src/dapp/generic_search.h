// The search box: one text searched for the acting user in the user's direct and group
// messages, friends, chat groups and organisations, among the people of the user's industry
// and city, and in the dapps the user may see. An operation of the function dispatch table;
// it writes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// `itype` (0 every kind, 1 messages, 2 contacts, 3 connections, 4 dapps), `vyid` (the acting
// user), `swhere` (the text, literal: its wildcards match themselves), `page` (from 0),
// `pagesize` (3, cut to `messaging.max_list_rows`). {result 1, status true, slist (each
// kind's groups of a count and a page of display records)}; {result -1, status false} for
// user 0; {result -2, status false} for an empty text where messages or dapps are searched.
// The direct messages show at most 3 peers of the 5 newest matching conversation groups, on
// no page; a page size of 0 or below gives empty lists with the real counts. Another `itype`
// answers an empty `slist`.
Value generic_srh(Call& call);

// The search's reads of messages, for their query plans: the user's sent text messages that
// match, by receiver ({peer, lastid, n}); the user's own copies of received ones, by sender
// ({peer, lastid}); the senders' copies of those, by sender ({peer, n}); the user's groups with
// matches ({roomid, lastid, icount}, newest first).
Statement sent_groups_statement(int64_t vyid, const std::string& text);
Statement received_groups_statement(int64_t vyid, const std::string& text);
Statement received_counts_statement(int64_t vyid, const std::string& text);
Statement room_groups_statement(int64_t vyid, const std::string& text);

}  // namespace vy
