// Stored reports: read queries the back office keeps under a title and a function name,
// with a JSON description of how clients show their result. Storing and running them is for
// administrators; listing and reading them is open to every user whose token passes.
#pragma once

#include "core/lib/call.h"

namespace vy {

// Adds (edittype 0), edits (1) or deletes (2) a report: {result, status, rptid, edittype}.
// Any other edittype returns nothing.
Value report_set(Call& call);
// {rptlist, page, pagesize, total}: one page of reports, newest first; total counts pages.
Value report_getlist(Call& call);
// {rptinfo, rptstatus}: the report `rptid` with the storing user's name.
Value report_get(Call& call);
// {rptlist, rptnode, rptinfo}: every row of the stored query of the report `rptid` (or the
// first of function name `rptfunname`). The query runs as one read statement, the request's
// `id` bound in each placeholder of a query template; a stored query that is anything else,
// or fails, ends the request with the error reply.
Value report_exec(Call& call);

}  // namespace vy
