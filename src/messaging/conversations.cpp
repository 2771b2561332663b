#include "messaging/conversations.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/invitation_wishes.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/conversation_copies.h"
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

ConversationCopies history_of(const HistoryQuery& q) {
    ConversationCopies c{q.viewer, q.partner};
    if (q.type != 0) {
        c.extra_where += " AND type = ?";
        c.extra_params.emplace_back(q.type);
    }
    if (!q.sdate.empty()) {
        c.extra_where += " AND created > ? AND created <= ?";
        c.extra_params.insert(c.extra_params.end(), {q.sdate, q.sdate + " 23:59:59"});
    }
    if (!q.swhere.empty()) {
        c.extra_where += " AND message LIKE ? ESCAPE '!'";
        c.extra_params.emplace_back(contains_pattern(q.swhere));
    }
    return c;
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

}  // namespace

// One place in the list, a direct partner (kind 1) or a group (kind 2), at its newest message,
// read with the user's own rows its entry shows: for a partner his conversation row's unread
// count and his friend row (`kept`), for a group his membership and the group's row.
// Sent copies and received copies give a partner a candidate each; a group the user belongs to
// gives one when it holds messages.
Statement conversation_candidates_statement(int64_t user, int64_t pagesize, int64_t offset) {
    return {
        "SELECT c.kind, c.id, COALESCE(l.unreaded, 0) AS unreaded, f.vyid AS kept, m.unreaded AS roomunreaded, "
        "m.gagorder, m.shield, m.disturbing, r.roomtype, r.roomname, r.logopath, r.createvyid, "
        "r.gagorder AS roomgagorder FROM (SELECT kind, id, newest FROM ("
        "SELECT 1 AS kind, tovyid AS id, MAX(created) AS newest FROM message "
        "WHERE sendvyid = ? AND sendtype = ? AND type < 100 AND tovyid <> ? GROUP BY tovyid "
        "UNION ALL SELECT 1 AS kind, sendvyid AS id, MAX(created) AS newest FROM message "
        "WHERE tovyid = ? AND sendtype = ? AND type < 100 AND sendvyid <> ? GROUP BY sendvyid "
        "UNION ALL SELECT 2 AS kind, u.roomid AS id, "
        "(SELECT MAX(p.created) FROM roommessage p WHERE p.roomid = u.roomid) AS newest "
        "FROM roomuser u WHERE u.vyid = ?) every_candidate "
        "WHERE newest IS NOT NULL ORDER BY newest DESC, kind, id LIMIT ? OFFSET ?) c "
        "LEFT JOIN message_list l ON c.kind = 1 AND l.sendvyid = ? AND l.tovyid = c.id "
        "LEFT JOIN userfriend f ON c.kind = 1 AND f.vyid = ? AND f.friendvyid = c.id "
        "LEFT JOIN roomuser m ON c.kind = 2 AND m.roomid = c.id AND m.vyid = ? "
        "LEFT JOIN room r ON c.kind = 2 AND r.roomid = c.id "
        "ORDER BY c.newest DESC, c.kind, c.id",
        {user, kSenderCopy, user, user, kReceiverCopy, user, user, pagesize, offset, user, user, user}};
}

namespace {

std::vector<Value> candidates(Database& db, int64_t user, int64_t pagesize, int64_t offset) {
    Statement page = conversation_candidates_statement(user, pagesize, offset);
    return db.rowsa(page.sql, page.params);
}

// A partner above the system accounts whom the user does not keep as a friend.
bool is_stranger(const Value& candidate) {
    return numint(candidate["id"]) > kLastSystemAccount && candidate["kept"].is_absent();
}

Value direct_entry(Database& db, int64_t user, const Value& candidate, SenderInfo& users) {
    int64_t partner = numint(candidate["id"]);
    Value newest = newest_copy(db, user, partner);
    return Value::of({{"type", kDirectEntry},
                      {"unreaded", numint(candidate["unreaded"])},
                      {"msgs", shown_message(db, newest, user, Body::AsStored)},
                      {"users", users.of(partner)}});
}

Value group_entry(Database& db, int64_t user, const Value& candidate, SenderInfo& users) {
    int64_t roomid = numint(candidate["id"]);
    Value newest = first_row_or_throw(db,
                                  "SELECT msgid, sendvyid, roomid, message, type, created, op, ischain, status "
                                  "FROM roommessage WHERE roomid = ? ORDER BY created DESC, id DESC LIMIT 1",
                                  {roomid});
    int64_t roomgagorder = numint(candidate["roomgagorder"]);
    Value roominfo = Value::of({{"roomid", roomid},
                                {"roomtype", numint(candidate["roomtype"])},
                                {"roomname", candidate["roomname"]},
                                {"logopath", candidate["logopath"]},
                                {"createvyid", numint(candidate["createvyid"])},
                                {"roomgagorder", roomgagorder}});
    return Value::of({{"type", kGroupEntry},
                      {"unreaded", numint(candidate["roomunreaded"])},
                      {"msgs", shown_message(db, newest, user, Body::AsStored)},
                      {"users", users.of(numint(newest["sendvyid"]))},
                      {"gagorder", numint(candidate["gagorder"])},
                      {"shield", numint(candidate["shield"])},
                      {"disturbing", numint(candidate["disturbing"])},
                      {"roominfo", roominfo},
                      {"roomgagorder", roomgagorder}});
}

// What an entry adds to the list's unread total: a group on do-not-disturb nothing.
int64_t unread_counted(const Value& entry) {
    if (entry["type"] == Value(kGroupEntry) && numint(entry["disturbing"]) != 0) return 0;
    return numint(entry["unreaded"]);
}

}  // namespace

Value msg_getoffline(Call& call) {
    Database& db = call.node.db;
    HistoryQuery q = read_history_query(call);
    if (exceeds(q.swhere, search_text_limit(call.node.settings))) return text_too_long_code();
    ConversationCopies history = history_of(q);
    SenderInfo senders(db);

    Value slist = Value::record();
    std::optional<int64_t> offset = page_offset(q.page, q.pagesize);
    if (offset)
        for (const Value& stored : conversation_page(db, history, q.pagesize, *offset))
            slist.push(history_row(db, stored, q.viewer, senders));
    int64_t totalrecord = conversation_count(db, history);

    DbResult zeroed = db.exec("UPDATE message_list SET unreaded = 0 WHERE msglistid IN (?, ?)",
                              {conversation_key(q.viewer, q.partner), conversation_key(q.partner, q.viewer)});
    if (!zeroed.ok) throw std::runtime_error(zeroed.error);

    return Value::of({{"slist", slist},
                      {"code", 0},
                      {"userfrom", senders.of(q.viewer)},
                      {"userto", senders.of(q.partner)},
                      {"page", q.page},
                      {"pagesize", q.pagesize},
                      {"total", offset ? page_count(totalrecord, q.pagesize) : 0},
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
        std::vector<Value> page = candidates(db, user, pagesize, *offset);
        std::vector<int64_t> partners;
        for (const Value& c : page)
            if (numint(c["kind"]) == kDirectEntry) partners.push_back(numint(c["id"]));
        users.prefetch(partners);
        for (const Value& c : page) {
            bool direct = numint(c["kind"]) == kDirectEntry;
            if (direct && (is_stranger(c) || !listed.insert(numint(c["id"])).second)) continue;
            Value entry = direct ? direct_entry(db, user, c, users) : group_entry(db, user, c, users);
            unread += unread_counted(entry);
            entries.push(entry);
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
        if (!db.exec("UPDATE message_list SET unreaded = 0 WHERE sendvyid = ?", {user}).ok) return code_reply(1);
    } else {
        updatemessagestatusforvyid(call.node, user, partner, msg_status::kSeen);
    }
    bool cleared = db.exec("UPDATE message_list SET unreaded = 0 WHERE msglistid = ?",
                           {conversation_key(user, partner)})
                       .ok;
    return code_reply(cleared ? 0 : 1);
}

}  // namespace vy
