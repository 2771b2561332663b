// The contact square: people the acting user may know, in six blocks (common friends, the
// same city, industry, hometown and school, the newest users), all at once or one block page
// by page. An operation of the function dispatch table; it writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// A profile code that people share with the acting user: the whole code, or (`by_prefix`)
// its first four characters.
struct SharedCode {
    const char* column;
    bool by_prefix;
};
inline constexpr SharedCode kSameCity{"area_code", true};
inline constexpr SharedCode kSameIndustry{"industry_code", false};

struct PeopleSharingCode {
    Value list;         // display records of the page
    int64_t count = 0;  // every match
};

// The users other than `vyid` whose code matches `code` (not empty), most recently registered
// first: `size` display records from `offset` (none for no offset or a size of 0 or below)
// and the count of them all.
PeopleSharingCode people_sharing_code(Database& db, const SharedCode& shared, const std::string& code, int64_t vyid,
                                      int64_t size, std::optional<int64_t> offset);

// `itype` (0 all blocks, 1 to 6 one block, anything else none), `vyid` (the acting user),
// `page` (from 0), `pagesize` (default 8, cut to `messaging.max_list_rows`): {slist (the
// user's four codes and each block's list, count and page count), status true, result 0};
// {result -1, status false} for a user without a profile extension row. A page size of 0 or
// below gives empty lists with counts and page counts 0; a negative page an empty page.
Value userlist_square(Call& call);

}  // namespace vy
