// Reading a group: clearing a member's unread count and one page of the group's history.
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"
#include "messaging/message_rows.h"
#include "messaging/receipts.h"
#include "messaging/replies.h"
#include "messaging/room_roles.h"
#include "messaging/room_send.h"

namespace vy {

namespace {

// The request's numbers, read once so that the standing check, the filter, the page and the seen
// marks all work on the same viewer and group.
struct HistoryQuery {
    int64_t viewer = 0;
    int64_t roomid = 0;
    int64_t page = 0;
    int64_t pagesize = 0;
    int64_t type = 0;  // 0: every type
};

// Converts the fields without checking ranges: page and pagesize may come out zero or negative, so
// the caller tests them before page_rows uses them. The viewer comes from acting_user, not
// straight from the `vyid` field.
HistoryQuery read_query(const Call& call) {
    HistoryQuery q;
    q.viewer = numint(acting_user(call, "vyid"));
    q.roomid = numint(call.data["roomid"]);
    q.page = numint(call.data["page"]);
    q.pagesize = numint(call.data["pagesize"]);
    q.type = numint(call.data["msg_type"]);
    return q;
}

// The condition every part of the answer shares, with its parameters.
struct RoomFilter {
    std::string where;
    std::vector<Value> params;
};

// The text holds only fixed column names and the values travel as parameters, so callers can join
// `where` into their SQL. Group 7 with type 0 gives one condition with {7}; with type 3 it gives
// two with {7, 3}. The columns carry no table alias, so the text belongs in a query over
// roommessage alone.
RoomFilter room_filter(const HistoryQuery& q) {
    if (q.type == 0) return {"roomid = ?", {q.roomid}};
    return {"roomid = ? AND type = ?", {q.roomid, q.type}};
}

// The page, newest first in the table and oldest first here, with the viewer's status from
// before this read and the count of members who have seen each message.
std::vector<Value> page_rows(Database& db, const HistoryQuery& q, const RoomFilter& filter) {
    std::vector<Value> params = filter.params;
    // Parameters bind in the order their marks stand in the SQL: the filter, LIMIT, OFFSET, then
    // the viewer in the outer join. Page 2 of size 20 skips 40 rows.
    params.insert(params.end(), {q.pagesize, q.page * q.pagesize, q.viewer});
    // The limit sits in the inner query, so the join and the seen count run for the page's
    // messages only. Sorting by id as well settles equal creation times, which would otherwise let
    // a message repeat or vanish between pages. The left join keeps messages that have no delivery
    // row for the viewer; their status reads 0.
    return db.rowsa(
        "SELECT p.msgid, p.sendvyid, p.roomid, p.message, p.type, p.created, p.op, p.ischain, "
        "(SELECT COUNT(*) FROM roommessagelist s WHERE s.msgid = p.msgid AND s.roomid = p.roomid "
        "AND s.sendvyid = p.sendvyid AND s.status >= 2) AS seecount, "
        "COALESCE(v.status, 0) AS status, COALESCE(p.status, 0) AS msgstatus, p.parent "
        "FROM (SELECT id, msgid, sendvyid, roomid, message, type, created, op, ischain, status, parent "
        "FROM roommessage WHERE " +
            filter.where +
            " ORDER BY created DESC, id DESC LIMIT ? OFFSET ?) p "
            "LEFT JOIN roommessagelist v ON v.msgid = p.msgid AND v.tovyid = ? "
            "ORDER BY p.created ASC, p.id ASC",
        params);
}

Value history_row(Database& db, const Value& stored, int64_t viewer, SenderInfo& senders) {
    int64_t type = numint(stored["type"]);
    int64_t sender = numint(stored["sendvyid"]);
    Value row = Value::of({{"msgid", stored["msgid"]},
                           {"sendvyid", sender},
                           {"roomid", numint(stored["roomid"])},
                           {"message", stored["message"]},
                           {"type", type},
                           {"created", stored["created"]},
                           {"op", stored["op"]},
                           {"ischain", numint(stored["ischain"])},
                           {"seecount", numint(stored["seecount"])},
                           {"status", numint(stored["status"])},
                           {"msgstatus", numint(stored["msgstatus"])},
                           {"parent", stored["parent"]}});
    row.set("parentmsg", quoted_room_message(db, request_text(stored["parent"]), sender));
    row.set("sendinfo", senders.of(sender));
    // Only cards carry these two fields, and both are built for the viewer, not for the sender.
    if (type == msg_type::kCard) {
        row.set("vyid", viewer);
        row.set("listinfo", extmsgget(db, stored["message"], viewer));
    }
    return row;
}

// Covers everyone with a message matching the filter, not just the senders on the current page, so
// the list stays the same while the reader turns pages.
Value sender_list(Database& db, const RoomFilter& filter, SenderInfo& senders) {
    Value list = Value::record();
    for (const Value& row :
         db.rowsa("SELECT DISTINCT sendvyid FROM roommessage WHERE " + filter.where + " ORDER BY sendvyid",
                  filter.params)) {
        int64_t sender = numint(row["sendvyid"]);
        list.push(Value::of({{"sendvyid", sender}, {"sendinfo", senders.of(sender)}}));
    }
    return list;
}

// A count without grouping returns one row even when nothing matches, so an empty group gives 0.
int64_t message_count(Database& db, const RoomFilter& filter) {
    return numint(db.first("SELECT COUNT(*) AS n FROM roommessage WHERE " + filter.where, filter.params).row["n"]);
}

}  // namespace

Value msg_clearroomunread(Call& call) {
    Database& db = call.node.db;
    int64_t user = numint(acting_user(call, "vyid"));
    int64_t roomid = numint(call.data["roomid"]);
    // Group 0 stands for all of the user's groups: the counters are cleared in every membership
    // row they have.
    if (roomid == 0) db.exec("UPDATE roomuser SET unreaded = 0 WHERE vyid = ?", {user});
    if (call.data["msgid"].is_present())
        updateroommessagestatus(call.node, user, request_text(call.data["msgid"]), msg_status::kSeen);
    bool cleared = db.exec("UPDATE roomuser SET unreaded = 0 WHERE roomid = ? AND vyid = ?", {roomid, user}).ok;
    return code_reply(cleared ? 0 : 1);
}

// A page size of 0 or less, or a negative page, gives an empty page with no page count; the
// senders and the message count are answered as for any page.
Value msg_getroommsg(Call& call) {
    HistoryQuery q = read_query(call);
    if (!acting_user_may(call, q.roomid, Standing::Member)) return permission_denied_code();
    Database& db = call.node.db;
    RoomFilter filter = room_filter(q);
    SenderInfo senders(db);
    // The two flags guard different steps: `reachable` lets page_rows multiply page by size only
    // when page_offset yields a value, and `paged` keeps page_count from being called with a size
    // of 0 or less.
    bool paged = q.pagesize > 0 && q.page >= 0;
    bool reachable = page_offset(q.page, q.pagesize).has_value();

    Value msglist = Value::record();
    std::vector<std::string> msgids;
    if (reachable) {
        for (const Value& stored : page_rows(db, q, filter)) {
            msglist.push(history_row(db, stored, q.viewer, senders));
            msgids.push_back(request_text(stored["msgid"]));
        }
    }
    // Must follow the reading of the rows: marking first would make each message show as already
    // seen in the reply that delivers it.
    updateroommessagestatusformsgidlist(call.node, q.roomid, q.viewer, msgids, msg_status::kSeen);

    int64_t totalrecord = message_count(db, filter);
    int64_t total = paged ? page_count(totalrecord, q.pagesize) : 0;
    return Value::of({{"msglist", msglist},
                      {"roomid", q.roomid},
                      {"userlist", sender_list(db, filter, senders)},
                      {"total", total},
                      {"totalrecord", totalrecord}});
}

}  // namespace vy
