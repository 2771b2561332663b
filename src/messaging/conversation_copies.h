// A user's copies of a direct conversation: the sender's copies of what he sent the partner
// and the receiver's copies of what the partner sent him, chat types only. Each side is one
// range of the index on (sendvyid, tovyid, sendtype, created), read newest first, so a page or
// the newest row reads only the rows it shows and never sorts the whole conversation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

struct ConversationCopies {
    int64_t user = 0;
    int64_t partner = 0;
    // Further conditions on the rows (starting " AND "), with their parameters.
    std::string extra_where = {};
    std::vector<Value> extra_params = {};
};

// The rows from `offset` on, at most `pagesize`, newest first in the table and oldest first
// here: {msgid, sendvyid, tovyid, message, type, created, op, ischain, status, parent} as
// stored. Throws when the statement fails.
std::vector<Value> conversation_page(Database& db, const ConversationCopies& c, int64_t pagesize, int64_t offset);
// The statement it runs (the conversation benchmark prints its plan).
Statement conversation_page_statement(const ConversationCopies& c, int64_t pagesize, int64_t offset);

// The number of rows. Throws when the statement fails.
int64_t conversation_count(Database& db, const ConversationCopies& c);

// The newest row without its `parent`, absent when there is none. Throws when the statement
// fails.
Value newest_copy(Database& db, int64_t user, int64_t partner);

}  // namespace vy
