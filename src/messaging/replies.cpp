/*
 * Serves what surrounds a message: the card it carries, the replies to it, a user's ready-made
 * quick replies, and who has seen or downloaded a room message. The card lookup is the shared
 * piece, called for stored messages as well as directly by request. Reply lists choose a set of
 * statements for direct or room messages and then run one common path. Reads that decide on access
 * go through helpers that throw on a failed read, so a database error is not mistaken for a
 * missing row.
 */
#include "messaging/replies.h"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "dapp/item_query.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"

namespace vy {

namespace {

// ---- Rows ----

Value first_or_throw(Database& db, std::string_view sql, const std::vector<Value>& params) {
    DbFirst found = db.first(sql, params);
    // A failed read throws, while a read without a match returns an absent row. Callers can thus
    // take absence as a real answer.
    if (!found.ok) throw std::runtime_error(found.error);
    return found.row;
}

int64_t count_or_throw(Database& db, std::string_view sql, const std::vector<Value>& params) {
    return numint(first_or_throw(db, sql, params)["n"]);
}

// ---- Card lookup ----

Value card_failure(int result) { return Value::of({{"result", result}, {"status", false}}); }

Value decoded_card(const Value& card) {
    // A card comes either as a record or as the JSON text in which it was stored.
    if (card.is_record()) return card;
    return json_read(card.as_text()).value;
}

// The dapp's own item query when it has one (even an empty one), else its module's.
Value item_query(Database& db, const Value& dapp) {
    if (dapp["dappsql"].is_present()) return dapp["dappsql"];
    Value module = db.first("SELECT dappsqlbase FROM dapp_module WHERE sid = ? LIMIT 1",
                            {request_text(dapp["dappmodule"])})
                       .row;
    return module["dappsqlbase"];
}

// The row a dapp's item query selects for `id`; absent when no row matches or the read fails.
Value first_item_row(Database& db, const std::string& statement, const std::string& id) {
    DbFirst row = db.first(statement, {id});
    return row.ok ? row.row : Value();
}

Value item_extension(Database& db, const std::string& sid) {
    return db.first("SELECT * FROM plugin_extension WHERE dappuuid = ? LIMIT 1", {sid}).row;
}

// ---- Paging ----

struct ReplyPage {
    int64_t page;
    int64_t pagesize;

    // A page beyond any count of rows selects nothing too, so the offset never overflows.
    bool selects_nothing() const { return !page_offset(page, pagesize); }
    // Meaningful only when `selects_nothing` is false, which is what rules out an overflowing
    // product. Page 2 with a size of 10 starts at row 20.
    int64_t offset() const { return page * pagesize; }
    int64_t pages_for(int64_t rows) const {
        return selects_nothing() ? 0 : page_count(rows, pagesize);
    }
};

// Missing fields ask for the first page of ten.
ReplyPage read_page(const Value& data) { return {numint(data["page"], 0), numint(data["pagesize"], 10)}; }

// ---- Reply lists ----

constexpr int64_t kDirectReplies = 0;

bool is_room_member(Database& db, const Value& roomid, int64_t vyid) {
    return first_or_throw(db, "SELECT 1 AS member FROM roomuser WHERE roomid = ? AND vyid = ? LIMIT 1",
                          {numint(roomid), vyid})
        .is_present();
}

bool is_direct_party(const Value& message, int64_t vyid) {
    // User 0 is refused first, so a call without a user cannot match a party number of 0.
    return vyid != 0 && (numint(message["sendvyid"]) == vyid || numint(message["tovyid"]) == vyid);
}

bool is_room_party(Database& db, const Value& message, int64_t vyid) {
    // The sender passes without a membership query and so keeps access after leaving the room.
    // Others must be members now.
    return vyid != 0 && (numint(message["sendvyid"]) == vyid || is_room_member(db, message["roomid"], vyid));
}

// Where a kind of message lives and what a reply list reads of it. The visibility clause
// binds the viewer twice.
struct ReplySource {
    // `message_sql` binds the message id. `replies_sql` binds the id, the viewer twice, the limit
    // and the offset, and `count_sql` the first three of these. Both sources must keep this order,
    // since the callers bind them alike.
    const char* message_sql;
    const char* replies_sql;
    const char* count_sql;
};

// A direct message can have a row for each side. `sendtype = 0` takes the sender's rows, so a
// reply is listed and counted once, and ordering by `sendtype` prefers that row for the message
// itself. The visibility clause must be the same in the list and the count.
constexpr ReplySource kDirectSource = {
    "SELECT msgid, sendvyid, tovyid, message, type, created, op, ischain, status, parent FROM message "
    "WHERE msgid = ? ORDER BY sendtype LIMIT 1",
    "SELECT msgid, sendvyid, tovyid, message, type, created, op, ischain, status, parent FROM message "
    "WHERE parent = ? AND sendtype = 0 AND (sendvyid = ? OR tovyid = ?) ORDER BY created DESC, id DESC "
    "LIMIT ? OFFSET ?",
    "SELECT COUNT(*) AS n FROM message WHERE parent = ? AND sendtype = 0 AND (sendvyid = ? OR tovyid = ?)",
};

// The reply's own room decides who sees it: the viewer sent the reply or belongs to the room it is
// in. The status is named `msgstatus` here, unlike in the direct source.
constexpr ReplySource kRoomSource = {
    "SELECT msgid, sendvyid, roomid, message, type, created, op, ischain, status AS msgstatus, parent "
    "FROM roommessage WHERE msgid = ? LIMIT 1",
    "SELECT msgid, sendvyid, roomid, message, type, created, op, ischain, status AS msgstatus, parent "
    "FROM roommessage WHERE parent = ? AND (sendvyid = ? OR roomid IN (SELECT roomid FROM roomuser WHERE vyid = ?)) "
    "ORDER BY created DESC, id DESC LIMIT ? OFFSET ?",
    "SELECT COUNT(*) AS n FROM roommessage WHERE parent = ? "
    "AND (sendvyid = ? OR roomid IN (SELECT roomid FROM roomuser WHERE vyid = ?))",
};

Value with_sender(Database& db, Value row) {
    row.set("sendinfo", getvyidinfo(db, numint(row["sendvyid"])));
    return row;
}

Value direct_reply(Database& db, Value row, int64_t viewer) {
    int64_t type = numint(row["type"]);
    if (type == msg_type::kCard) row.set("listinfo", extmsgget(db, row["message"], viewer));
    if (is_json_body_type(type)) {
        // A body that does not parse, or has no value, stays as the stored text.
        Parsed body = json_read(row["message"].as_text());
        if (body.ok() && body.value.is_present()) row.set("message", body.value);
    }
    return with_sender(db, std::move(row));
}

Value room_reply(Database& db, Value row, int64_t viewer) {
    if (numint(row["type"]) == msg_type::kCard) {
        // A room card also carries the viewer's number beside the resolved item. JSON bodies are
        // not decoded in room replies, unlike in direct ones.
        row.set("vyid", viewer);
        row.set("listinfo", extmsgget(db, row["message"], viewer));
    }
    return with_sender(db, std::move(row));
}

Value reply_rows(Database& db, const ReplySource& source, bool room, const std::string& msgid, int64_t viewer,
                 const ReplyPage& page) {
    Value list = Value::record();
    // This check must come before `offset()` is used in the query below.
    if (page.selects_nothing()) return list;
    for (Value row : db.rowsa(source.replies_sql, {msgid, viewer, viewer, page.pagesize, page.offset()}))
        list.push(room ? room_reply(db, std::move(row), viewer) : direct_reply(db, std::move(row), viewer));
    return list;
}

// ---- Quick replies ----

enum QuickReplyEdit : int64_t { kAddReply = 0, kEditReply = 1, kDeleteWithoutText = 2 };

Value quick_reply_refusal(int code, const char* err) { return Value::of({{"code", code}, {"err", err}}); }

// Edit type 0 inserts and 1 updates; any other value deletes. Updates and deletes also match
// `createvyid`, so the id of another user's reply, or of a default one, selects nothing.
DbResult write_quick_reply(Database& db, int64_t edittype, int64_t vyid, const std::string& replyid,
                           const std::string& replymsg) {
    const std::string now = now_text();
    if (edittype == kAddReply)
        return db.exec(
            "INSERT INTO quickreply (sourcetype, sourceid, createvyid, replyid, replymsg, createdate, editdate, "
            "ispublic, isorg, status) VALUES (0, 0, ?, ?, ?, ?, ?, 0, 0, 0)",
            {vyid, replyid, replymsg, now, now});
    if (edittype == kEditReply)
        return db.exec(
            "UPDATE quickreply SET replymsg = ?, editdate = ?, status = 1 WHERE createvyid = ? AND replyid = ?",
            {replymsg, now, vyid, replyid});
    return db.exec("DELETE FROM quickreply WHERE createvyid = ? AND replyid = ?", {vyid, replyid});
}

std::vector<Value> own_quick_replies(Database& db, int64_t vyid) {
    return db.rowsa(
        "SELECT createvyid, replyid, replymsg, createdate, editdate, status FROM quickreply WHERE createvyid = ? "
        "ORDER BY id",
        {vyid});
}

// The default replies, copied to the user by one statement that inserts only while the user
// has none.
void copy_default_replies(Database& db, int64_t vyid) {
    // The default replies are the rows that belong to user 0.
    std::vector<Value> defaults = db.rowsa("SELECT replymsg FROM quickreply WHERE createvyid = 0 ORDER BY id");
    // With no defaults the derived table below would be empty brackets, which is not valid SQL.
    if (defaults.empty()) return;
    const std::string now = now_text();
    std::string copies;
    std::vector<Value> params{vyid, now, now};
    for (const Value& row : defaults) {
        // The first part names the columns and the others follow by position. Two defaults give
        // `SELECT ? AS replyid, ? AS replymsg UNION ALL SELECT ?, ?`, with the values user, time,
        // time, id 1, text 1, id 2, text 2, user.
        copies += copies.empty() ? "SELECT ? AS replyid, ? AS replymsg" : " UNION ALL SELECT ?, ?";
        // Each copy gets an id of its own, by which the user can later edit or delete it.
        params.push_back(vycuuid());
        params.push_back(row["replymsg"]);
    }
    params.push_back(vyid);
    db.exec("INSERT INTO quickreply (sourcetype, sourceid, createvyid, replyid, replymsg, createdate, editdate, "
            "ispublic, isorg, status) SELECT 0, 0, ?, copies.replyid, copies.replymsg, ?, ?, 0, 0, 0 FROM (" +
                copies + ") copies WHERE NOT EXISTS (SELECT 1 FROM quickreply WHERE createvyid = ?)",
            params);
}

// ---- File status ----

constexpr int64_t kSeenList = msg_status::kSeen;

// For the seen list, 2 and above is done, so a downloaded file counts as seen. Any other question
// is answered as the download list, where exactly 3 is done.
bool counts_as_done(int64_t member_status, int64_t asked) {
    return asked == kSeenList ? member_status >= msg_status::kSeen : member_status == msg_status::kFileDownloaded;
}

// In the download list a status above 3 is neither done nor pending: 4 is not below 3, nor equal
// to it. In the seen list the two tests cover all values.
bool counts_as_pending(int64_t member_status, int64_t asked) {
    return asked == kSeenList ? member_status < msg_status::kSeen : member_status < msg_status::kFileDownloaded;
}

}  // namespace

int HasFilterStr(std::string_view /*text*/) { return 0; }

Value refused_words_reply() { return Value::of({{"code", -10}, {"err", "存在非法词语"}}); }

// Goes from the card's `dappid` to the dapp, from there to its item query, and with the card's
// `sid` to the item row, which becomes the reply. The failure result names the step that stopped
// it: -1 no dapp, -2 no statement from its query, -3 no item.
Value extmsgget(Database& db, const Value& card, int64_t viewer) {
    Value fields = decoded_card(card);
    DbFirst dapp = db.first("SELECT cmd, dappsql, dappmodule, istyle FROM dapp WHERE sid = ? LIMIT 1",
                            {request_text(fields["dappid"])});
    if (dapp.row.is_absent()) return card_failure(-1);
    std::optional<std::string> statement = dapp_item_statement(request_text(item_query(db, dapp.row)));
    if (!statement) return card_failure(-2);
    const std::string item_sid = request_text(fields["sid"]);
    Value item = first_item_row(db, *statement, item_sid);
    if (item.is_absent()) return card_failure(-3);

    MineFavorite favorite = getminefavorites(db, viewer, item_sid);
    ReadCount reads = getreadcount(db, item_sid);
    // These fields are set on the item row after its own columns have been read into it.
    item.set("dappmodule", request_text(dapp.row["dappmodule"]));
    item.set("dappstyle", request_text(dapp.row["istyle"]));
    item.set("ext", item_extension(db, item_sid));
    item.set("favorites", favorite.favorited);
    // `favoritessid` is present only for a favourite, so readers must look at `favorites` first.
    if (favorite.favorited == 1) item.set("favoritessid", favorite.sid);
    item.set("minepraise", getminepraise(db, viewer, item_sid));
    item.set("readcount", reads.readcount);
    item.set("readtime", reads.readtimecount);
    item.set("result", 0);
    item.set("status", true);
    return item;
}

Value extmsgget_request(Call& call) {
    return extmsgget(call.node.db, call.data["msg"], numint(acting_user(call, "vyid")));
}

Value getmsgreplylist(Call& call) {
    Database& db = call.node.db;
    const int64_t gettype = numint(call.data["gettype"], kDirectReplies);
    // Any `gettype` other than 0 means room messages; the reply returns the number as it was sent.
    const bool room = gettype != kDirectReplies;
    const ReplySource& source = room ? kRoomSource : kDirectSource;
    const std::string msgid = request_text(call.data["msgid"]);
    const int64_t viewer = numint(acting_user(call, "vyid"));

    Value message = first_or_throw(db, source.message_sql, {msgid});
    if (message.is_absent()) return Value::of({{"code", -1}});
    // The check needs the message row, so it follows the lookup, and it comes before any reply is
    // counted or read. An unknown id is answered with -1, a user without a part in the message
    // with the refusal.
    if (!(room ? is_room_party(db, message, viewer) : is_direct_party(message, viewer)))
        return permission_denied_code();

    ReplyPage page = read_page(call.data);
    // The count binds the viewer as the list does, so the totals cover the replies this viewer can
    // see, not all that exist.
    int64_t totalrecord = count_or_throw(db, source.count_sql, {msgid, viewer, viewer});
    // The message row itself becomes the reply and the paging fields are added to it. `message` is
    // moved from here and must not be used below.
    Value reply = with_sender(db, std::move(message));
    reply.set("code", 0);
    reply.set("page", page.page);
    reply.set("pagesize", page.pagesize);
    reply.set("total", page.pages_for(totalrecord));
    reply.set("totalrecord", totalrecord);
    reply.set("gettype", gettype);
    reply.set("replylist", reply_rows(db, source, room, msgid, viewer, page));
    return reply;
}

Value quickreply_set(Call& call) {
    const int64_t vyid = numint(acting_user(call, "vyid"));
    if (vyid == 0) return quick_reply_refusal(-1, "vyid is null");
    const int64_t edittype = numint(call.data["edittype"], kAddReply);
    // A new reply gets a generated id, and an id sent by the client is ignored. Edits and
    // deletions need the client's id, so the empty check below concerns them.
    const std::string replyid = edittype == kAddReply ? vycuuid() : request_text(call.data["replyid"]);
    const std::string replymsg = request_text(call.data["replymsg"]);
    if (replyid.empty()) return quick_reply_refusal(-2, "replyid is null");
    // Edit type 2 alone may come without text.
    if (replymsg.empty() && edittype != kDeleteWithoutText) return quick_reply_refusal(-3, "replymsg is null");
    if (exceeds(replymsg, client_text_limit(call.node.settings))) return text_too_long_code();

    DbResult written = write_quick_reply(call.node.db, edittype, vyid, replyid, replymsg);
    // The id goes back to the client, who for a new reply learns it here.
    Value reply = Value::of({{"code", written.ok ? 0 : -1}, {"replyid", replyid}, {"replymsg", replymsg}});
    if (!written.ok) reply.set("err", "操作失败");
    return reply;
}

Value quickreply_get(Call& call) {
    const int64_t vyid = numint(acting_user(call, "vyid"));
    if (vyid == 0) return quick_reply_refusal(-1, "vyid is null");
    Database& db = call.node.db;
    std::vector<Value> rows = own_quick_replies(db, vyid);
    if (rows.empty()) {
        copy_default_replies(db, vyid);
        // The list is read again rather than built from the defaults. It then holds what is really
        // stored, including rows that a simultaneous call put in first, in which case the copy
        // inserted none.
        rows = own_quick_replies(db, vyid);
    }
    return Value::of({{"code", 0}, {"replylist", row_list(rows)}});
}

Value get_file_status(Call& call) {
    Database& db = call.node.db;
    const std::string msgid = request_text(call.data["msgid"]);
    const int64_t asked = numint(call.data["status"], kSeenList);
    Value message = first_or_throw(db, "SELECT sendvyid, roomid FROM roommessage WHERE msgid = ? LIMIT 1", {msgid});
    // An unknown message and one the user has no part in get the same refusal.
    if (message.is_absent() || !is_room_party(db, message, numint(acting_user(call, "vyid"))))
        return permission_denied_code();

    Value done = Value::record(), pending = Value::record();
    // The left join keeps members without a `userreg` row in the lists; their name and avatar are
    // then null.
    for (const Value& row : db.rowsa("SELECT l.tovyid, l.status, u.svyname, u.avatar FROM roommessagelist l "
                                     "LEFT JOIN userreg u ON u.vyid = l.tovyid WHERE l.msgid = ?",
                                     {msgid})) {
        int64_t member_status = numint(row["status"]);
        Value entry = Value::of({{"tovyid", row["tovyid"]}, {"svyname", row["svyname"]}, {"avatar", row["avatar"]}});
        // A row that passes neither test appears in neither list.
        if (counts_as_done(member_status, asked)) done.push(entry);
        else if (counts_as_pending(member_status, asked)) pending.push(entry);
    }
    return Value::of({{"sdownlist", done}, {"snodownlist", pending}, {"code", 0}, {"msgid", msgid}, {"status", asked}});
}

}  // namespace vy
