#include "messaging/conversation_copies.h"

#include <algorithm>
#include <limits>

#include "core/lib/helpers.h"
#include "messaging/message_codes.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

struct Side {
    std::string where;
    std::vector<Value> params;
};

// One side of the conversation. The type test is kept off the indexes (the unary plus): SQLite,
// which keeps no statistics here, must read the conversation's own index and no other.
Side side(const ConversationCopies& c, int64_t copy) {
    bool sent = copy == kSenderCopy;
    Side s{"sendvyid = ? AND tovyid = ? AND sendtype = ? AND +type < 100" + c.extra_where,
           {sent ? c.user : c.partner, sent ? c.partner : c.user, copy}};
    s.params.insert(s.params.end(), c.extra_params.begin(), c.extra_params.end());
    return s;
}

constexpr const char* kColumns = "id, msgid, sendvyid, tovyid, message, type, created, op, ischain, status, parent";

}  // namespace

Statement conversation_page_statement(const ConversationCopies& c, int64_t pagesize, int64_t offset) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t reach = offset > kMax - pagesize ? kMax : offset + pagesize;  // what each side may give the page
    Statement page{"SELECT * FROM (", {}};
    for (int64_t copy : {kSenderCopy, kReceiverCopy}) {
        Side s = side(c, copy);
        page.sql += std::string(copy == kSenderCopy ? "" : " UNION ALL ") + "SELECT * FROM (SELECT " + kColumns +
                    " FROM message WHERE " + s.where + " ORDER BY created DESC, id DESC LIMIT ?) " +
                    (copy == kSenderCopy ? "sent" : "received");
        page.params.insert(page.params.end(), s.params.begin(), s.params.end());
        page.params.emplace_back(reach);
    }
    page.sql += ") c ORDER BY created DESC, id DESC LIMIT ? OFFSET ?";
    page.params.insert(page.params.end(), {pagesize, offset});
    return page;
}

std::vector<Value> conversation_page(Database& db, const ConversationCopies& c, int64_t pagesize, int64_t offset) {
    Statement page = conversation_page_statement(c, pagesize, offset);
    std::vector<Value> rows = db.rowsa(page.sql, page.params);
    std::reverse(rows.begin(), rows.end());
    for (Value& row : rows) row.remove("id");  // it only orders the rows
    return rows;
}

int64_t conversation_count(Database& db, const ConversationCopies& c) {
    Side sent = side(c, kSenderCopy);
    Side received = side(c, kReceiverCopy);
    std::vector<Value> params = sent.params;
    params.insert(params.end(), received.params.begin(), received.params.end());
    return numint(first_row_or_throw(db,
                                     "SELECT (SELECT COUNT(*) FROM message WHERE " + sent.where +
                                         ") + (SELECT COUNT(*) FROM message WHERE " + received.where + ") AS n",
                                     params)["n"]);
}

Value newest_copy(Database& db, int64_t user, int64_t partner) {
    std::vector<Value> newest = conversation_page(db, ConversationCopies{user, partner}, 1, 0);
    if (newest.empty()) return {};
    newest.front().remove("parent");
    return newest.front();
}

}  // namespace vy
