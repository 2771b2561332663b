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
// count and his friend row (`kept`), for a group his membership and the group's row; and with
// the message the entry shows (the newer of the newest copies of either side, or the group's
// newest post), under the column names of the stored rows. Sent copies and received copies
// give a partner a candidate each; a group the user belongs to gives one when it holds
// messages. The first row carries the stranger unread total (`n`); it is the only row, without
// a place, when the page is empty.
Statement conversation_candidates_statement(int64_t user, int64_t pagesize, int64_t offset) {
    Statement read = stranger_unread_statement(user);
    read.sql =
        "SELECT t.n, c.kind, c.id, COALESCE(l.unreaded, 0) AS unreaded, f.vyid AS kept, m.unreaded AS roomunreaded, "
        "m.gagorder, m.shield, m.disturbing, r.roomtype, r.roomname, r.logopath, r.createvyid, "
        "r.gagorder AS roomgagorder, COALESCE(d.id, g.id) AS shown, COALESCE(d.msgid, g.msgid) AS msgid, "
        "COALESCE(d.sendvyid, g.sendvyid) AS sendvyid, d.tovyid AS tovyid, g.roomid AS roomid, "
        "COALESCE(d.message, g.message) AS message, COALESCE(d.type, g.type) AS type, "
        "COALESCE(d.created, g.created) AS created, COALESCE(d.op, g.op) AS op, "
        "COALESCE(d.ischain, g.ischain) AS ischain, COALESCE(d.status, g.status) AS status FROM (" +
        read.sql +
        // The places' newest rows are looked up above the page, so only for the places shown
        // (SQLite would look them up for every candidate before sorting); that level's own
        // LIMIT keeps MariaDB from merging it into the outer query, which breaks a prepared
        // statement's second run.
        ") t LEFT JOIN (SELECT e.kind, e.id, e.newest, "
        "CASE WHEN e.kind = 1 THEN (SELECT x.id FROM message x WHERE x.sendvyid = ? AND x.sendtype = ? "
        "AND x.tovyid = e.id AND +x.type < 100 ORDER BY x.created DESC, x.id DESC LIMIT 1) END AS sent, "
        "CASE WHEN e.kind = 1 THEN (SELECT x.id FROM message x WHERE x.sendvyid = e.id AND x.sendtype = ? "
        "AND x.tovyid = ? AND +x.type < 100 ORDER BY x.created DESC, x.id DESC LIMIT 1) END AS received, "
        "CASE WHEN e.kind = 2 THEN (SELECT x.id FROM roommessage x WHERE x.roomid = e.id "
        "ORDER BY x.created DESC, x.id DESC LIMIT 1) END AS post FROM (SELECT kind, id, newest FROM ("
        "SELECT 1 AS kind, tovyid AS id, MAX(created) AS newest FROM message "
        "WHERE sendvyid = ? AND sendtype = ? AND type < 100 AND tovyid <> ? GROUP BY tovyid "
        "UNION ALL SELECT 1 AS kind, sendvyid AS id, MAX(created) AS newest FROM message "
        "WHERE tovyid = ? AND sendtype = ? AND +type < 100 AND sendvyid <> ? GROUP BY sendvyid "
        "UNION ALL SELECT 2 AS kind, u.roomid AS id, "
        "(SELECT MAX(p.created) FROM roommessage p WHERE p.roomid = u.roomid) AS newest "
        "FROM roomuser u WHERE u.vyid = ?) every_candidate "
        "WHERE newest IS NOT NULL ORDER BY newest DESC, kind, id LIMIT ? OFFSET ?) e LIMIT ?) c ON 1 = 1 "
        "LEFT JOIN message ns ON ns.id = c.sent LEFT JOIN message nr ON nr.id = c.received "
        "LEFT JOIN message d ON d.id = CASE WHEN c.received IS NULL OR ns.created > nr.created "
        "OR (ns.created = nr.created AND ns.id > nr.id) THEN c.sent ELSE c.received END "
        "LEFT JOIN roommessage g ON g.id = c.post "
        "LEFT JOIN message_list l ON c.kind = 1 AND l.sendvyid = ? AND l.tovyid = c.id "
        "LEFT JOIN userfriend f ON c.kind = 1 AND f.vyid = ? AND f.friendvyid = c.id "
        "LEFT JOIN roomuser m ON c.kind = 2 AND m.roomid = c.id AND m.vyid = ? "
        "LEFT JOIN room r ON c.kind = 2 AND r.roomid = c.id "
        "ORDER BY c.newest DESC, c.kind, c.id";
    read.params.insert(read.params.end(), {user, kSenderCopy, kReceiverCopy, user, user, kSenderCopy, user, user,
                                           kReceiverCopy, user, user, pagesize, offset, pagesize, user, user, user});
    return read;
}

namespace {

// A partner above the system accounts whom the user does not keep as a friend.
bool is_stranger(const Value& candidate) {
    return numint(candidate["id"]) > kLastSystemAccount && candidate["kept"].is_absent();
}

// The message a place shows, as stored, with the columns of its table; absent when none.
Value shown_row(const Value& candidate, const char* target) {
    if (candidate["shown"].is_absent()) return {};
    Value row = Value::record();
    for (const char* column : {"msgid", "sendvyid", target, "message", "type", "created", "op", "ischain", "status"})
        row.set(column, candidate[column]);
    return row;
}

Value direct_entry(Database& db, int64_t user, const Value& candidate, SenderInfo& users) {
    int64_t partner = numint(candidate["id"]);
    return Value::of({{"type", kDirectEntry},
                      {"unreaded", numint(candidate["unreaded"])},
                      {"msgs", shown_message(db, shown_row(candidate, "tovyid"), user, Body::AsStored)},
                      {"users", users.of(partner)}});
}

Value group_entry(Database& db, int64_t user, const Value& candidate, SenderInfo& users) {
    int64_t roomid = numint(candidate["id"]);
    Value newest = shown_row(candidate, "roomid");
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
    int64_t strangers = 0;
    Value entries = Value::record();
    std::set<int64_t> listed;
    if (std::optional<int64_t> offset = page_offset(numint(call.data["page"]), pagesize)) {
        Statement read = conversation_candidates_statement(user, pagesize, *offset);
        std::vector<Value> page = db.rowsa(read.sql, read.params);
        if (!page.empty()) strangers = numint(page.front()["n"]);
        std::erase_if(page, [](const Value& c) { return c["kind"].is_absent(); });
        std::vector<int64_t> shown_users;
        for (const Value& c : page)
            shown_users.push_back(numint(numint(c["kind"]) == kDirectEntry ? c["id"] : c["sendvyid"]));
        users.prefetch(shown_users);
        for (const Value& c : page) {
            bool direct = numint(c["kind"]) == kDirectEntry;
            if (direct && (is_stranger(c) || !listed.insert(numint(c["id"])).second)) continue;
            Value entry = direct ? direct_entry(db, user, c, users) : group_entry(db, user, c, users);
            unread += unread_counted(entry);
            entries.push(entry);
        }
    } else {
        strangers = stranger_unread_total(db, user);
    }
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
