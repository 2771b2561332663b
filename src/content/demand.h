// The supply and demand board: functions of the "demand" dapp module. Users post supply
// (itype 1) and purchase (itype 2) offers with a region, a position, an audience and a
// publisher, browse and reserve them; the back office reviews them. Audience, publisher and
// review state travel flat in the request and are kept by the item-scope queries under the
// post's `sid`, its app id "demand" unless the request names another.
//
// The acting user is `user_id`. Only a post's owner edits or deletes it and only a viewer
// its audience admits reads it; administrators pass every check. The back office's review
// pair of the posts (`demand_examine_list`, `demand_examine`) is the shared one of review.h.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `user_id`, `itype` (absent or the text "0": both kinds), `province`, `city`, `area` (equal),
// `stitle` (a prefix, its wildcards taken literally), `page` (from 1; 0 is the first too),
// `pagesize` (cut to `messaging.max_list_rows`), `appid` (default "demand"), `releasetype`,
// `releaseitem`, `examinestatus` (0: any): the posts the user may see, newest first:
// {totaltmp, actlist, total (pages)}, each post with `sign_status` (the user's reservation:
// 0 none), its publisher's `svyname` and `avatar` and `ext` (its extension row). A `pagesize`
// of 0 throws (the error reply); a negative page or size gives an empty page.
Value demand_list(Call& call);

// `sid` (empty or absent: a new post), `user_id`, `itype`, the post's texts, `appid` (default
// "demand") and the flat scope, release and review fields. {result 0, status true, sid,
// constraint, release, examine} (the item-scope codes); with status false: -1 empty `appid`,
// -2 `releasetype` 0 or an empty `releaseitem`, the permission refusal for a `sid` that names
// no post of that app or another user's post, -413 a text over `limits.text_bytes`, the error
// text of a failed insert or update; none of them writes anything. An edit keeps the owner.
// A `user_id` or `itype` that is not a whole number throws (the error reply).
Value demand_create(Call& call);

// `sid`, `user_id`: {slist (the post with its publisher's `svyname`; absent when missing),
// sign_status (0 none, 1 reserved, 2 cancelled), ext}; the permission refusal for a viewer
// that the post's audience does not admit.
Value demand_detail(Call& call);

// `sid`, `user_id`: toggles the user's reservation of the post in one statement: none yet
// makes it reserved (status 1), reserved makes it cancelled (2), anything else reserved
// again. {signup_result (1, or the error text), signup_status}.
Value demand_sign(Call& call);

// `user_id`, `page` (from 0), `pagesize` (cut to `messaging.max_list_rows`): the user's own
// posts whatever their scope, oldest first: {totaltmp, total (pages), actlist}. A
// `pagesize` of 0 throws (the error reply); a negative page or size gives an empty page.
Value demand_my(Call& call);

// Like demand_my, for the user's standing reservations (status 1) whose post exists, each
// with the post's columns and its publisher's `svyname` and `avatar`.
Value demand_myreserve(Call& call);

// `sid`: {actlist}: every reservation of the post, cancelled ones too, oldest first (at most
// `messaging.max_list_rows`): {vyid, svyname, avatar, sphone}, the last three when the account
// exists.
Value demand_whocollection(Call& call);

// `sid`, `user_id`: deletes the post when the user owns it (an administrator any post).
// {result (posts deleted, or the error text), status}. Reservations and plugin rows stay.
Value demand_delete(Call& call);

// The fixed record {jwd "jwd", strs 2}.
Value demand_jwd(Call& call);

FunctionTable demand_functions();

}  // namespace vy
