// Community reports, functions of the "partyReport" dapp module: users apply to report-in
// items once each, file fault reports and comment on them in threads; clients look up a user
// and the departments of the organisation `report_orgid` (800197 when not set). Each reply is
// the record the gateway wraps as `routereply`.
//
// The acting user is `user_id` (`from_uid` of an answer): the token's user from clients. The
// user look-ups answer for the token's user, administrators for anyone. Lists count pages from
// 1 and answer {totaltmp, arclist}. An id that is no whole number answers the error reply.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

Value report_list(Call& call);          // "list": the report-in items
Value report_serarchUser(Call& call);   // the user's record with the item's `id` and `title`
Value report_createReport(Call& call);  // one application per user and item
Value report_fault(Call& call);         // files a fault report
Value report_fault_list(Call& call);
Value report_fault_detail(Call& call);
Value report_fault_comment(Call& call);
Value report_fault_reply(Call& call);
// The report's comments, each with its answers (`reply_commmon`), each answer with the answers
// to it (`reply`, then `children` further down).
Value report_fault_comment_list(Call& call);
Value report_getUser(Call& call);
Value report_getDepartment(Call& call);

// The answers to one answer, nested under `key` ("reply" at the top, "children" below) down
// the chain: `answers_to(id)` gives the answers to the answer `id`; each one found takes one of
// `answers_left`. Throws std::runtime_error when a chain leads back to an answer on its own
// path, goes deeper than `max_depth`, or more answers are found than were left.
Value answer_tree(const Value& answer, const std::function<std::vector<Value>(int64_t)>& answers_to, int64_t max_depth,
                  int64_t& answers_left);

FunctionTable community_report_functions();

}  // namespace vy
