/*
 * Builds one SQL query out of a category number and optional filters, and answers one page of it
 * with the total count. `category_sources` picks the selects, `filtered_rows` joins them into a
 * derived table and appends the filters, and `msg_getofflineforsquare` runs that text twice, once
 * for the page and once for the count. Text and parameters grow side by side, so each added
 * condition must push its values at the same moment. `square_row` then completes each row with
 * users and group from caches that live for one answer.
 */
#include "messaging/square.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

constexpr int64_t kEveryType = -1;
constexpr int64_t kDefaultPageSize = 10;

// Source tags of the rows.
namespace tag {
constexpr int64_t kKnown = 1;  // a friend, or a system account in the whole inbox
constexpr int64_t kGroup = 2;
constexpr int64_t kStranger = 5;
constexpr int64_t kSystem = 6;
constexpr int64_t kChained = 7;
constexpr int64_t kPayment = 8;
}  // namespace tag

// One source of a category's rows: a select with its parameters.
using Source = Statement;

// The parts are joined by UNION ALL, so this select and that of `group_rows` must keep the same
// columns in the same order; the NULL roomid fills the place a direct message has no value for.
// `params` must follow the question marks in `condition`.
Source direct_rows(int64_t row_tag, const std::string& condition, std::vector<Value> params) {
    return {"SELECT msgid, sendvyid, tovyid, message, type, created, op, " + std::to_string(row_tag) +
                " AS itype, NULL AS roomid FROM message m WHERE " + condition,
            std::move(params)};
}

// Messages of the user's groups that others sent; `tovyid` names the group.
Source group_rows(const std::string& condition, int64_t user) {
    // `condition` is appended to a finished WHERE clause, so it is either empty or starts with
    // AND, and it may hold no question mark, because only the two user parameters are bound.
    return {"SELECT msgid, sendvyid, roomid AS tovyid, message, type, created, op, " + std::to_string(tag::kGroup) +
                " AS itype, roomid FROM roommessage r WHERE r.roomid IN (SELECT roomid FROM roomuser WHERE vyid = ?) "
                "AND r.sendvyid <> ?" +
                condition,
            {user, user}};
}

// The sources of a category; none for category 4. Throws for a number that names none.
std::vector<Source> category_sources(int64_t itype, int64_t user) {
    // Each use of `received` takes one parameter and each `friend_sender` another, in the order
    // they stand in the text. Both are the same user, which is why the lists below repeat `user`.
    const std::string received = "m.tovyid = ? AND m.sendtype = " + std::to_string(kReceiverCopy);
    const std::string chat = " AND m.type < 100 AND m.type NOT IN (" + std::to_string(msg_type::kVideoCallRecord) +
                             ", " + std::to_string(msg_type::kAudioCallRecord) + ")";
    const std::string friend_sender = "EXISTS (SELECT 1 FROM userfriend f WHERE f.vyid = ? AND f.friendvyid = m.sendvyid)";
    const std::string system = std::to_string(kLastSystemAccount);
    // `type` has no alias in front because the condition is used on both `message m` and
    // `roommessage r`.
    const std::string card = " AND type = " + std::to_string(msg_type::kCard);
    switch (itype) {
    case 0:
        // The parentheses matter: without them the OR would let rows of system senders through for
        // every receiver. The second source demands no friend row and a sender above the system
        // accounts, so no message appears in both and UNION ALL yields no duplicates.
        return {direct_rows(tag::kKnown, received + chat + " AND (" + friend_sender + " OR m.sendvyid < " + system + ")",
                            {user, user}),
                direct_rows(tag::kStranger, received + chat + " AND NOT " + friend_sender + " AND m.sendvyid > " + system,
                            {user, user}),
                group_rows("", user)};
    case 1:
        return {direct_rows(tag::kKnown, received + chat + " AND " + friend_sender + " AND m.sendvyid > " + system,
                            {user, user})};
    case 2:
        return {group_rows("", user)};
    case 3:
        return {direct_rows(tag::kKnown, received + card, {user}), group_rows(card, user)};
    case 4:
        return {};
    case 5:
        return {direct_rows(tag::kStranger, received + chat + " AND NOT " + friend_sender + " AND m.sendvyid > " + system,
                            {user, user})};
    case 6:
        return {direct_rows(tag::kSystem, received + " AND m.sendvyid BETWEEN 1 AND " + system, {user})};
    case 7:
        return {direct_rows(tag::kChained, received + " AND m.ischain = 1", {user})};
    case 8:
        // Sent payments count too. Asking for the receiver's copy in both directions yields one
        // row per payment, where a test on the user alone would also find the sender's copy.
        return {direct_rows(tag::kPayment,
                            "m.sendtype = " + std::to_string(kReceiverCopy) +
                                " AND m.type = " + std::to_string(msg_type::kPayment) +
                                " AND (m.tovyid = ? OR m.sendvyid = ?)",
                            {user, user})};
    default:
        throw std::runtime_error("itype must be 0 to 8");
    }
}

struct SquareQuery {
    int64_t user = 0;
    int64_t itype = 0;
    int64_t type = kEveryType;
    std::string sdatestart;
    std::string sdateend;
    std::string swhere;
    int64_t page = 0;
    int64_t pagesize = kDefaultPageSize;
};

SquareQuery read_query(const Call& call) {
    SquareQuery q;
    q.user = numint(acting_user(call, "vyid"));
    q.itype = numint(call.data["itype"]);
    // A missing `msg_type` becomes `kEveryType`, so type 0 remains a filter of its own.
    q.type = numint(call.data["msg_type"], kEveryType);
    q.sdatestart = request_text(call.data["sdatestart"]);
    q.sdateend = request_text(call.data["sdateend"]);
    q.swhere = request_text(call.data["swhere"]);
    q.page = numint(call.data["page"]);
    q.pagesize = bounded_page_size(call.node.settings, numint(call.data["pagesize"], kDefaultPageSize));
    return q;
}

// The category's rows as one derived table `s`, filtered, with every parameter in order.
Source filtered_rows(const SquareQuery& q, const std::vector<Source>& sources) {
    // Needs at least one source, as an empty list would leave "()" in the text; the caller skips
    // category 4 for that reason.
    Source rows{"(", {}};
    for (size_t i = 0; i < sources.size(); ++i) {
        rows.sql += (i == 0 ? "" : " UNION ALL ") + sources[i].sql;
        rows.params.insert(rows.params.end(), sources[i].params.begin(), sources[i].params.end());
    }
    // The condition that always holds lets each filter below start with AND, whichever of them are
    // present.
    rows.sql += ") s WHERE 1 = 1";
    if (q.type != kEveryType) {
        rows.sql += " AND s.type = ?";
        rows.params.emplace_back(q.type);
    }
    // The start is excluded and the end included, so two ranges that meet at one moment do not
    // both show a row created then. One date alone filters nothing.
    if (!q.sdatestart.empty() && !q.sdateend.empty()) {
        rows.sql += " AND s.created > ? AND s.created <= ?";
        rows.params.insert(rows.params.end(), {q.sdatestart, q.sdateend});
    }
    if (!q.swhere.empty()) {
        rows.sql += " AND s.message LIKE ? ESCAPE '!'";
        rows.params.emplace_back(contains_pattern(q.swhere));
    }
    return rows;
}

// Rows of each group shown in one answer, each read once.
class GroupRows {
public:
    explicit GroupRows(Database& db) : db_(db) {}
    const Value& of(int64_t roomid) {
        // `try_emplace` adds an empty entry at the first request, and only then is the row read. A
        // group without a row is remembered as well. The returned reference stays valid while
        // further groups are added, since a std::map does not move its elements.
        auto [at, added] = known_.try_emplace(roomid);
        if (added) at->second = db_.first("SELECT * FROM room WHERE roomid = ? LIMIT 1", {roomid}).row;
        return at->second;
    }

private:
    Database& db_;
    std::map<int64_t, Value> known_;
};

Value square_row(Database& db, const Value& stored, int64_t user, SenderInfo& users, GroupRows& groups) {
    Value row = shown_message(db, stored, user, Body::Decoded);
    row.set("sendinfo", users.of(numint(row["sendvyid"])));
    row.set("toinfo", users.of(numint(row["tovyid"])));
    if (numint(row["itype"]) == tag::kGroup) row.set("roominfo", groups.of(numint(row["roomid"])));
    return row;
}

}  // namespace

Value msg_getofflineforsquare(Call& call) {
    Database& db = call.node.db;
    SquareQuery q = read_query(call);
    // Checked before the category, so an overlong search text is refused even when `itype` is one
    // that would throw.
    if (exceeds(q.swhere, search_text_limit(call.node.settings))) return text_too_long_code();
    std::vector<Source> sources = category_sources(q.itype, q.user);
    std::optional<int64_t> offset = page_offset(q.page, q.pagesize);

    Value slist = Value::record();
    int64_t totalrecord = 0;
    if (!sources.empty()) {
        Source rows = filtered_rows(q, sources);
        // Without a usable offset the page query is skipped but the count still runs:
        // `totalrecord` is then true while `total` is 0.
        if (offset) {
            // The page values go into a copy, because the count below needs the parameters without
            // LIMIT and OFFSET.
            std::vector<Value> params = rows.params;
            params.insert(params.end(), {q.pagesize, *offset});
            // The newest rows are selected first and then turned round, so a page reads from old
            // to new. With 25 rows and size 10, page 0 holds the ten newest, the newest last. The
            // msgid breaks ties in time, so rows of one moment keep their place between pages.
            std::vector<Value> page =
                db.rowsa("SELECT * FROM " + rows.sql + " ORDER BY s.created DESC, s.msgid DESC LIMIT ? OFFSET ?", params);
            std::reverse(page.begin(), page.end());
            SenderInfo users(db);
            users.prefetch(page, {"sendvyid", "tovyid"});
            GroupRows groups(db);
            for (const Value& stored : page) slist.push(square_row(db, stored, q.user, users, groups));
        }
        totalrecord = numint(db.rowsa("SELECT COUNT(*) AS n FROM " + rows.sql, rows.params).front()["n"]);
    }
    return Value::of({{"slist", slist},
                      {"code", 0},
                      {"page", q.page},
                      {"pagesize", q.pagesize},
                      {"total", offset ? page_count(totalrecord, q.pagesize) : 0},
                      {"totalrecord", totalrecord}});
}

}  // namespace vy
