// Finding rows by name or number, newest first: the search that the group and organisation
// searches share.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

struct NameSearch {
    const char* table;        // the rows searched, each with a `createdate`
    const char* name_column;  // a search matches the name containing `swhere` ...
    const char* key_column;   // ... or the number equal to it
    const char* columns;      // the columns each row of the page carries
    int64_t default_page_limit;
};

struct NameSearchPage {
    std::vector<Value> rows;
    int64_t totalrecord = 0;  // matches of a search; 0 for the newest rows
    int64_t pagelimit = 0;
    bool searching = false;
    int64_t viewer = 0;  // the acting user (`vyid`)
};

// `itype` (0 newest rows, other: search), `vyid` (acting), `swhere`, `page` (from 0),
// `pagelimit`. The reply to give instead of a page ({result -1, status false} for a search
// without text, the text-limit refusal), or the page. A page limit of 0 or below, or a
// negative page, gives no rows; a limit above `messaging.max_list_rows` is cut to it.
std::variant<Value, NameSearchPage> name_search_page(Call& call, const NameSearch& search);

// {slist, totalrecord, totalpage (matches / pagelimit, not rounded up; 0 for the newest rows),
// status true, result 0}.
Value name_search_reply(Value slist, const NameSearchPage& page);

}  // namespace vy
