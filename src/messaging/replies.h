// The smaller services of the message module: the replies that quote a message, a user's
// quick replies, the extension-card lookup, the file status of a room message and the word
// filter the send operations consult.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// 1 to refuse a message text, 0 to accept it. No word is refused.
int HasFilterStr(std::string_view text);
// {code -10, err}: the answer to a text the filter refuses.
Value refused_words_reply();

// The record of the dapp item an extension card {dappid, sid} names, as `viewer` sees it:
// the row of the dapp's item query with dappmodule, dappstyle, ext, favorites
// (favoritessid), minepraise, readcount, readtime, result 0 and status true. `card` is the
// card's JSON text, or the card record itself. A card that cannot be resolved gives
// {result -1 (no dapp), -2 (no item query) or -3 (no item, or the query failed), status false}.
// The item query runs as one read statement with the item id bound where `%s` stands.
Value extmsgget(Database& db, const Value& card, int64_t viewer);

// The dispatch row "extmsgget": the card in `msg` (JSON text or record) looked up for the
// acting user `vyid`.
Value extmsgget_request(Call& call);

// The message `msgid` (gettype 0 direct, else room) with one page of the replies that quote
// it, newest first: {the message's columns, sendinfo, code 0, page, pagesize, total,
// totalrecord, gettype, replylist}; {code -1} when there is no such message. Only a party of
// the message (sender or receiver; sender or member of the room) may ask; a reply is listed
// only to a user who can see it. A page size of 0 or below, or a negative page, gives an
// empty page with total 0.
Value getmsgreplylist(Call& call);

// Adds (edittype 0), edits (1) or deletes (any other) one of the acting user's quick replies:
// {code 0, replyid, replymsg}; {code -2|-3, err} for a missing id or text, {code -1, ...,
// err} when the statement failed, {code -1, err "vyid is null"} without a user.
Value quickreply_set(Call& call);

// {code 0, replylist}: the acting user's quick replies, a copy of the default ones when the
// user has none; {code -1, err "vyid is null"} without a user.
Value quickreply_get(Call& call);

// {sdownlist, snodownlist, code 0, msgid, status}: the members of the room message `msgid`
// who have seen it (status 2, the default) or downloaded its file (any other status), and
// those who have not, each {tovyid, svyname, avatar}. Only the message's sender and the
// room's members may ask; anyone else gets the permission refusal.
Value get_file_status(Call& call);

}  // namespace vy
