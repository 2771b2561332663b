// Friend applications and their answers: functions of the "friends" dapp module. An
// application is a row of `userfriendapply` and a type-101 message to the user asked; the
// answer marks the pair's applications, makes the friendship on agreement and sends type 91
// (agreed) or 102 (refused) both ways. Invitation follow-up calls the application and the
// answer on the internal road, naming the users in the fields.
//
// From a client (gateway, relay) only a pending application to the acting user is answered,
// and the answer must decide it (`status` other than 0): anything else is the permission
// refusal, with nothing written or sent. The conditional update is the test, so of answers
// given at once exactly one goes through.
#pragma once

#include "core/lib/function_table.h"
#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The text of both type-91 messages of an agreement.
inline constexpr const char* kFriendAgreedText = "我们已经是好友了，可以开始聊天了。";
// The text of both type-102 messages of a refusal.
inline constexpr const char* kFriendRefusedText = "好友申请未通过。";

// `vyid` (acting; the applicant), `tovyid`, `msg` (the application text), `desname` (default
// the name of the user asked), `applyfrom`; the other fields go along to the message.
// {result, status, vyid, tovyid} of the insert; the message is sent whatever the insert gave.
Value sys_user_setfriendapply(Call& call);

// `vyid` (the applicant), `tovyid` (acting; the user who answers), `status` (1 agrees), `msg`
// (the answer text), `remarkname` (the answering user's name for the applicant, default the
// applicant's name). Agreement leaves both friend rows, each added unless it stood.
// {result, status, vyid, tovyid} of the application update; {result -1, status false, vyid,
// tovyid} when `vyid` is 0.
Value sys_user_setfriendanswer(Call& call);

// `vyid` (acting): {slist, total}: the applications the user made or was asked, grouped by
// day (newest first) as {cdate, datelist, count}, each application with every column and the
// other party's `vyidinfo`; at most the newest `messaging.max_list_rows`, `total` counting
// all.
Value sys_user_getfriendapplylist(Call& call);

// The functions above under their names.
FunctionTable friend_application_functions();

}  // namespace vy
