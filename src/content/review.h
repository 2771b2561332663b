// The back office's review pair of a content dapp: a list of the dapp's item rows by whether
// they have been examined, and a verdict stored on one row (`examine_status`,
// `examine_remark`, `examine_date`). Apart from the review state the item's own save keeps in
// its plugin rows, which a verdict leaves alone.
//
// One description per member dapp; the functions of a member's table are for administrators
// only (the request names no examiner), anyone else gets the permission refusal.
#pragma once

#include <string>

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

enum class ReviewFilter {
    SearchType,  // `searchtype` 1 not examined, 2 examined, anything else (also a text) all
    ItemType,    // `itype` present: rows whose itype equals it as text; absent: all
};

// A member dapp's review: our own names, never a request's.
struct ReviewMember {
    std::string table;
    std::string columns = "a.*";  // the columns listed, of the table aliased `a`
    std::string name_column = {}; // the row's user whose `svyname` is listed; empty: no name
    bool with_appname = false;    // `appname`: the title of the row's dapp, empty text when none
    ReviewFilter filter = ReviewFilter::SearchType;
    bool ordered_by_id = true;    // else the order the database gives
    bool writes_date = true;      // a verdict renews `examine_date`
};

const ReviewMember& activities_review();
const ReviewMember& demand_review();
const ReviewMember& news_review();
const ReviewMember& party_review();

// `searchtype` or `itype`, `page` (from 1; 0 and 1 both the first), `pagesize`:
// {totaltmp (every matching row), actlist (the page's rows)}. A page size of 0 or below, or a
// negative page, lists no row. A failing statement throws (the error reply).
Value review_list(Call& call, const ReviewMember& member);

// `id` (the row's id), `examine_status` (integer), `examine_remark` (optional; absent keeps
// the stored one): {result (rows changed, or the error text), status}. An `id` or status that
// is absent or not an integer throws std::invalid_argument (the error reply), nothing written.
Value review_verdict(Call& call, const ReviewMember& member);

// The pair of each member, under the member's operation names, for its module's table.
FunctionTable activity_review_functions();  // "activity": activities_examine_list, activities_examine
FunctionTable demand_review_functions();    // "demand": demand_examine_list, demand_examine
FunctionTable news_review_functions();      // "news": news_examine_list, news_examine
FunctionTable party_review_functions();     // "partyBuilding": party_examine_list, party_examine

}  // namespace vy
