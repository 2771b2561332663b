#include "messaging/conversations.h"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/invitation_wishes.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/friend_rows.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"
#include "messaging/message_rows.h"
#include "messaging/receipts.h"
#include "messaging/send.h"
#include "messaging/strangers.h"

namespace vy {

namespace {

constexpr int64_t kDefaultListSize = 20;
constexpr int64_t kDirectEntry = 1;
constexpr int64_t kGroupEntry = 2;

// A condition with its parameters.
struct Filter {
    std::string where;
    std::vector<Value> params;
};

// The user's copies of the chat with the partner.
Filter conversation_copies(int64_t user, int64_t partner) {
    return {"type < 100 AND ((sendvyid = ? AND tovyid = ? AND sendtype = ?) OR "
            "(sendvyid = ? AND tovyid = ? AND sendtype = ?))",
            {user, partner, kSenderCopy, partner, user, kReceiverCopy}};
}

Value first_or_throw(Database& db, const std::string& sql, const std::vector<Value>& params) {
    DbFirst found = db.first(sql, params);
    if (!found.ok) throw std::runtime_error(found.error);
    return found.row;
}

// ---- History ----

struct HistoryQuery {
    int64_t viewer = 0;
    int64_t partner = 0;
    int64_t type = 0;  // 0: every chat type
    std::string sdate;
    std::string swhere;
    int64_t page = 0;
    int64_t pagesize = 0;
};

HistoryQuery read_history_query(const Call& call) {
    HistoryQuery q;
    q.viewer = numint(acting_user(call, "vyid"));
    q.partner = numint(call.data["tovyid"]);
    q.type = numint(call.data["msg_type"]);
    q.sdate = request_text(call.data["sdate"]);
    q.swhere = request_text(call.data["swhere"]);
    q.page = numint(call.data["page"]);
    q.pagesize = bounded_page_size(call.node.settings, numint(call.data["pagesize"]));
    return q;
}

Filter history_filter(const HistoryQuery& q) {
    Filter f = conversation_copies(q.viewer, q.partner);
    if (q.type != 0) {
        f.where += " AND type = ?";
        f.params.emplace_back(q.type);
    }
    if (!q.sdate.empty()) {
        f.where += " AND created > ? AND created <= ?";
        f.params.insert(f.params.end(), {q.sdate, q.sdate + " 23:59:59"});
    }
    if (!q.swhere.empty()) {
        f.where += " AND message LIKE ?";
        f.params.emplace_back("%" + q.swhere + "%");
    }
    return f;
}

// The page, newest first in the table and oldest first here.
std::vector<Value> history_page(Database& db, const Filter& filter, int64_t pagesize, int64_t offset) {
    std::vector<Value> params = filter.params;
    params.insert(params.end(), {pagesize, offset});
    std::vector<Value> rows = db.rowsa(
        "SELECT msgid, sendvyid, tovyid, message, type, created, op, ischain, status, parent FROM message WHERE " +
            filter.where + " ORDER BY created DESC, id DESC LIMIT ? OFFSET ?",
        params);
    std::reverse(rows.begin(), rows.end());
    return rows;
}

Value history_row(Database& db, const Value& stored, int64_t viewer, SenderInfo& senders) {
    Value row = shown_message(db, stored, viewer, Body::Decoded);
    int64_t sender = numint(row["sendvyid"]);
    row.set("sendinfo", senders.of(sender));
    if (numint(row["type"]) == msg_type::kInvitation) {
        std::optional<Value> expansion =
            invitation_expansion(db, request_text(row["message"]), viewer, "tovyid", true);
        if (expansion) row.set("listinfo", *expansion);
    }
    row.set("parentmsg", quoted_message(db, request_text(row["parent"]), sender));
    return row;
}

// ---- Conversation list ----

// One place in the list: a direct partner (kind 1) or a group (kind 2), at its newest message.
struct Candidate {
    int64_t kind = 0;
    int64_t id = 0;
};

// Sent copies and received copies give a partner a candidate each; a group the user belongs to
// gives one when it holds messages.
std::vector<Candidate> candidates(Database& db, int64_t user, int64_t pagesize, int64_t offset) {
    std::vector<Candidate> page;
    for (const Value& row : db.rowsa(
             "SELECT kind, id FROM ("
             "SELECT 1 AS kind, tovyid AS id, MAX(created) AS newest FROM message "
             "WHERE sendvyid = ? AND sendtype = ? AND type < 100 AND tovyid <> ? GROUP BY tovyid "
             "UNION ALL SELECT 1 AS kind, sendvyid AS id, MAX(created) AS newest FROM message "
             "WHERE tovyid = ? AND sendtype = ? AND type < 100 AND sendvyid <> ? GROUP BY sendvyid "
             "UNION ALL SELECT 2 AS kind, u.roomid AS id, "
             "(SELECT MAX(r.created) FROM roommessage r WHERE r.roomid = u.roomid) AS newest "
             "FROM roomuser u WHERE u.vyid = ?) c "
             "WHERE newest IS NOT NULL ORDER BY newest DESC, kind, id LIMIT ? OFFSET ?",
             {user, kSenderCopy, user, user, kReceiverCopy, user, user, pagesize, offset}))
        page.push_back({numint(row["kind"]), numint(row["id"])});
    return page;
}

bool is_stranger_to(Database& db, int64_t user, int64_t partner) {
    return partner > kLastSystemAccount && !keeps_friend(db, user, partner);
}

Value direct_entry(Database& db, int64_t user, int64_t partner, SenderInfo& users, int64_t& unread_total) {
    int64_t unread =
        numint(first_or_throw(db, "SELECT unreaded FROM message_list WHERE msglistid = ?",
                              {conversation_key(user, partner)})["unreaded"]);
    unread_total += unread;
    Filter copies = conversation_copies(user, partner);
    Value newest = first_or_throw(db,
                                  "SELECT msgid, sendvyid, tovyid, message, type, created, op, ischain, status "
                                  "FROM message WHERE " +
                                      copies.where + " ORDER BY created DESC, id DESC LIMIT 1",
                                  copies.params);
    return Value::of({{"type", kDirectEntry},
                      {"unreaded", unread},
                      {"msgs", newest.is_absent() ? newest : shown_message(db, newest, user, Body::AsStored)},
                      {"users", users.of(partner)}});
}

Value group_entry(Database& db, int64_t user, int64_t roomid, SenderInfo& users, int64_t& unread_total) {
    Value member = first_or_throw(
        db, "SELECT unreaded, gagorder, shield, disturbing FROM roomuser WHERE roomid = ? AND vyid = ? LIMIT 1",
        {roomid, user});
    int64_t unread = numint(member["unreaded"]);
    int64_t disturbing = numint(member["disturbing"]);
    if (disturbing == 0) unread_total += unread;
    Value newest = first_or_throw(db,
                                  "SELECT msgid, sendvyid, roomid, message, type, created, op, ischain, status "
                                  "FROM roommessage WHERE roomid = ? ORDER BY created DESC, id DESC LIMIT 1",
                                  {roomid});
    Value room = first_or_throw(
        db, "SELECT roomid, roomtype, roomname, logopath, createvyid, gagorder FROM room WHERE roomid = ? LIMIT 1",
        {roomid});
    int64_t roomgagorder = numint(room["gagorder"]);
    Value roominfo = Value::of({{"roomid", roomid},
                                {"roomtype", numint(room["roomtype"])},
                                {"roomname", room["roomname"]},
                                {"logopath", room["logopath"]},
                                {"createvyid", numint(room["createvyid"])},
                                {"roomgagorder", roomgagorder}});
    return Value::of({{"type", kGroupEntry},
                      {"unreaded", unread},
                      {"msgs", newest.is_absent() ? newest : shown_message(db, newest, user, Body::AsStored)},
                      {"users", users.of(numint(newest["sendvyid"]))},
                      {"gagorder", numint(member["gagorder"])},
                      {"shield", numint(member["shield"])},
                      {"disturbing", disturbing},
                      {"roominfo", roominfo},
                      {"roomgagorder", roomgagorder}});
}

}  // namespace

Value msg_getoffline(Call& call) {
    Database& db = call.node.db;
    HistoryQuery q = read_history_query(call);
    if (exceeds(q.swhere, search_text_limit(call.node.settings))) return text_too_long_code();
    Filter filter = history_filter(q);
    SenderInfo senders(db);

    Value slist = Value::record();
    if (std::optional<int64_t> offset = page_offset(q.page, q.pagesize))
        for (const Value& stored : history_page(db, filter, q.pagesize, *offset))
            slist.push(history_row(db, stored, q.viewer, senders));
    int64_t totalrecord =
        numint(first_or_throw(db, "SELECT COUNT(*) AS n FROM message WHERE " + filter.where, filter.params)["n"]);
    bool paged = page_offset(q.page, q.pagesize).has_value();

    DbResult zeroed = db.exec("UPDATE message_list SET unreaded = 0 WHERE msglistid IN (?, ?)",
                              {conversation_key(q.viewer, q.partner), conversation_key(q.partner, q.viewer)});
    if (!zeroed.ok) throw std::runtime_error(zeroed.error);

    return Value::of({{"slist", slist},
                      {"code", 0},
                      {"userfrom", senders.of(q.viewer)},
                      {"userto", senders.of(q.partner)},
                      {"page", q.page},
                      {"pagesize", q.pagesize},
                      {"total", paged ? page_count(totalrecord, q.pagesize) : 0},
                      {"totalrecord", totalrecord}});
}

Value msg_getdisuser(Call& call) {
    Database& db = call.node.db;
    int64_t user = numint(acting_user(call, "vyid"));
    int64_t pagesize = bounded_page_size(call.node.settings, numint(call.data["pagesize"], kDefaultListSize));
    SenderInfo users(db);
    int64_t unread = 0;
    Value entries = Value::record();
    std::set<int64_t> listed;
    if (std::optional<int64_t> offset = page_offset(numint(call.data["page"]), pagesize)) {
        for (const Candidate& c : candidates(db, user, pagesize, *offset)) {
            if (c.kind == kGroupEntry) {
                entries.push(group_entry(db, user, c.id, users, unread));
                continue;
            }
            if (listed.count(c.id) || is_stranger_to(db, user, c.id)) continue;
            listed.insert(c.id);
            entries.push(direct_entry(db, user, c.id, users, unread));
        }
    }
    int64_t strangers = stranger_unread_total(db, user);
    return Value::of({{"result", entries},
                      {"unreadedcount", unread + strangers},
                      {"strangerunreadedcount", strangers},
                      {"status", true}});
}

Value msg_clearunread(Call& call) {
    int64_t user = numint(acting_user(call, "vyid"));
    int64_t partner = numint(call.data["tovyid"]);
    Database& db = call.node.db;
    if (partner == 0) {
        db.exec("UPDATE message_list SET unreaded = 0 WHERE sendvyid = ?", {user});
    } else {
        updatemessagestatusforvyid(call.node, user, partner, msg_status::kSeen);
    }
    bool cleared = db.exec("UPDATE message_list SET unreaded = 0 WHERE msglistid = ?",
                           {conversation_key(user, partner)})
                       .ok;
    return code_reply(cleared ? 0 : 1);
}

}  // namespace vy
