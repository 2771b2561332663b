// Sign-ups for activities, the organiser's sign-in, the participant reads and the prize draw:
// functions of the "activity" dapp module, each reply the record the gateway wraps as
// `routereply`. The activity is named by `actid` in the sign-up and by `sid` everywhere else.
//
// The activity's creator organises it (administrators too): the desk sign-in, the organiser's
// sign-in, the draws and the participant reads are theirs. Anyone else signs up only as the
// token's user, and cancels or edits only their own sign-up. Refusals are
// `permission_denied()` and write nothing.
#pragma once

#include <string>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `edittype` 0 sign up (`signin` 1: at the desk), 1 edit, 2 cancel; `sid` (the join id of 1
// and 2), `actid`, `joinvyid`, the texts `sname`, `stel`, `company`, `job`, `weixinid`,
// `joinmemo`, and `jointype`. A new sign-up gets a 15-digit join id, joins the activity's
// chat group and is welcomed there once its row is stored.
Value activities_join_set(Call& call);

// `sidlist`: "(id, 'id', ...)", join ids of the organiser's activities, signed in.
// {result (rows changed), status, sidlist}.
Value activities_signin(Call& call);

// The join ids of a `sidlist` text; throws std::invalid_argument for anything but a
// parenthesised, comma-separated list of digit ids, each optionally in single quotes.
std::vector<std::string> parse_sidlist(const std::string& text);

// `sid`: {sid, actuserlist} every sign-up of the activity with the account avatar.
Value activities_join_get(Call& call);
// `sid` with `stel`, `vyid` (the participant) or `userid` (a join id):
// {sid, userinfo (the first matching sign-up), actcaption, actinfo}.
Value activities_getuserinfo(Call& call);
Value activities_getuserinfobyvyid(Call& call);
Value activities_getuserinfobysid(Call& call);
// `sid`: {slist (the signed-in, signindate as "mm-dd HH:MM"), sid, actcaption}.
Value activities_getsigninlist(Call& call);

// `sid`, `lotterysum`, `rounds`, `roundname`; `edittype` 2 resets round `rounds` (0: all).
Value activities_lottery(Call& call);
// `sid`: {lotlist (winners by round name), sid, status true}, or {result -1, status false, sid}.
Value activities_getlottery(Call& call);

FunctionTable activity_signup_functions();

}  // namespace vy
