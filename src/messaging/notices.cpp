/*
 * Answers one page of a conversation's notices. The request is read into one query record, checked
 * against the acting user, and turned into a single filter that both the row query and the count
 * use, so the totals describe the same rows that the pages are cut from.
 */
#include "messaging/notices.h"

#include <optional>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"

namespace vy {

namespace {

constexpr int64_t kFirstNoticeType = 100;

struct NoticeQuery {
    int64_t owner = 0;
    int64_t partner = 0;
    int64_t type = 0;  // 0: every notice type
    int64_t page = 0;
    int64_t pagesize = 0;
};

NoticeQuery read_query(const Call& call) {
    const Value& data = call.data;
    return {numint(data["vyid"]), numint(data["tovyid"]), numint(data["msg_type"]), numint(data["page"]),
            bounded_page_size(call.node.settings, numint(data["pagesize"]))};
}

// Calls that do not come from a client pass unchecked. For a client, user 0 is refused first,
// since a party number of 0 in the request would otherwise equal it.
bool may_read(const Call& call, const NoticeQuery& q) {
    if (!from_client(call)) return true;
    int64_t user = numint(acting_user(call, "vyid"));
    return user != 0 && (user == q.owner || user == q.partner);
}

struct NoticeFilter {
    std::string where;
    std::vector<Value> params;
};

// The owner's copies of the conversation: those sent to the partner and those received from him.
NoticeFilter notice_filter(const NoticeQuery& q) {
    // The values stand in the order of the placeholders: the sent branch, the received branch with
    // the parties swapped, then the lowest type. Anything added to the text must add its value at
    // the same place.
    NoticeFilter f{"((sendvyid = ? AND tovyid = ? AND sendtype = ?) OR (sendvyid = ? AND tovyid = ? AND sendtype = ?)) "
                   "AND type >= ?",
                   {q.owner, q.partner, kSenderCopy, q.partner, q.owner, kReceiverCopy, kFirstNoticeType}};
    if (q.type != 0) {
        f.where += " AND type = ?";
        f.params.emplace_back(q.type);
    }
    return f;
}

Value notice_rows(Database& db, const NoticeFilter& f, int64_t pagesize, int64_t offset) {
    std::vector<Value> params = f.params;
    // Limit and offset go on a copy, so the filter's own values still fit the count statement.
    params.insert(params.end(), {pagesize, offset});
    SenderInfo senders(db);
    Value list = Value::record();
    // The inner query picks the page newest first and the outer one turns it round. With notices
    // 1, 2 and 3 by age and a page size of 2, page 0 selects 3 and 2 and lists 2, 3. Both sort by
    // `id` as well, to settle equal times.
    for (const Value& stored :
         db.rowsa("SELECT msgid, sendvyid, tovyid, message, type, created, op, ischain FROM (SELECT id, msgid, "
                  "sendvyid, tovyid, message, type, created, op, ischain FROM message WHERE " +
                      f.where + " ORDER BY created DESC, id DESC LIMIT ? OFFSET ?) p ORDER BY created ASC, id ASC",
                  params)) {
        Value row = with_numbers(stored, {"sendvyid", "tovyid", "type", "ischain"});
        row.set("sendinfo", senders.of(numint(row["sendvyid"])));
        list.push(row);
    }
    return list;
}

}  // namespace

Value msg_getnotice(Call& call) {
    NoticeQuery q = read_query(call);
    if (!may_read(call, q)) return code_reply(-1);
    Database& db = call.node.db;
    NoticeFilter filter = notice_filter(q);
    // An absent offset skips the rows and makes `total` 0, but the count below still runs.
    std::optional<int64_t> offset = page_offset(q.page, q.pagesize);
    Value slist = offset ? notice_rows(db, filter, q.pagesize, *offset) : Value::record();
    int64_t totalrecord =
        numint(db.rowsa("SELECT COUNT(*) AS n FROM message WHERE " + filter.where, filter.params).front()["n"]);
    return Value::of({{"slist", slist},
                      {"code", 0},
                      {"userfrom", getvyidinfo(db, q.owner)},
                      {"userto", getvyidinfo(db, q.partner)},
                      {"page", q.page},
                      {"pagesize", q.pagesize},
                      {"total", offset ? page_count(totalrecord, q.pagesize) : 0},
                      {"totalrecord", totalrecord}});
}

}  // namespace vy
