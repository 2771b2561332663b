/*
 * Runs one text against several kinds of record and gathers the hits in one reply. generic_srh
 * checks the request, fills a Search with the user, the text, its LIKE pattern and the page, and
 * passes that struct to one helper per group of the reply. Friends, rooms, organisations and dapps
 * each build one FROM text and use it twice, for a page and for a count. Direct messages ignore
 * the page and merge three grouped reads, because a message is stored as a sender's copy and a
 * receiver's copy.
 */
#include "dapp/generic_search.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "dapp/dapp_rows.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"
#include "org/contact_square.h"

namespace vy {

namespace {

constexpr int64_t kEveryKind = 0;
constexpr int64_t kMessages = 1;
constexpr int64_t kContacts = 2;
constexpr int64_t kConnections = 3;
constexpr int64_t kDapps = 4;

constexpr int64_t kDefaultPageSize = 3;
// The direct-message hits: the newest conversation groups read, and the peers shown of them.
constexpr size_t kConversationGroups = 5;
// A peer fills at most two groups, one per direction, so five groups always name at least three
// peers.
constexpr size_t kPeers = 3;
// Dapps are looked up under the registry's own app id.
constexpr const char* kDappScope = "dapplist";

struct Search {
    // Borrowed from the call's node, so a Search must not outlive the call.
    Database& db;
    int64_t vyid;
    std::string text;
    std::string pattern;  // the text as a literal LIKE pattern
    // Can be 0 or below, which page_rows and room_messages test for before they read.
    int64_t size;
    std::optional<int64_t> offset;  // none: an empty page
};

// The statement has to name its count `n`.
int64_t count_of(const Search& search, const std::string& sql, const std::vector<Value>& params) {
    return numint(first_row_or_throw(search.db, sql, params)["n"]);
}

std::vector<Value> page_rows(const Search& search, const std::string& select, std::vector<Value> params) {
    // The dereference of `offset` below relies on this test. `params` is a copy, so the limit and
    // offset added to it do not reach the caller's count query.
    if (search.size <= 0 || !search.offset) return {};
    params.emplace_back(search.size);
    params.emplace_back(*search.offset);
    return search.db.rowsa(select + " LIMIT ? OFFSET ?", params);
}

std::vector<int64_t> ids_of(const std::vector<Value>& rows, const char* column) {
    std::vector<int64_t> ids;
    for (const Value& row : rows) ids.push_back(numint(row[column]));
    return ids;
}

Value people(Database& db, const std::vector<int64_t>& ids) {
    Value list = Value::record();
    if (ids.empty()) return list;
    std::map<int64_t, Value> infos = getvyidinfos(db, ids);
    // Walking `ids` keeps the order of the query; walking the map would list people by ascending
    // id.
    for (int64_t id : ids) list.push(infos[id]);
    return list;
}

// A conversation group: the user's own copies of one direction with one peer.
struct ConversationGroup {
    int64_t peer;
    int64_t lastid;
};

// The newest message of each peer and direction comes from the user's own copies, while received
// matches are counted on the peers' copies. For example, 2 matches sent to peer 7 and 3 received
// from 7 give two groups but one entry, with an icount of 5, and add 5 to messagecount.
Value direct_messages(const Search& search) {
    Database& db = search.db;
    // Matches counted on the senders' copies, per peer: the user's sent ones and the peers'.
    std::map<int64_t, int64_t> matches;
    std::vector<ConversationGroup> groups;
    int64_t count = 0;
    const Statement sent = sent_groups_statement(search.vyid, search.text);
    for (const Value& row : db.rowsa(sent.sql, sent.params)) {
        const int64_t peer = numint(row["peer"]), n = numint(row["n"]);
        groups.push_back({peer, numint(row["lastid"])});
        matches[peer] += n;
        count += n;
    }
    // These rows bring no count: the same messages are counted by the next read, and adding both
    // would count them twice.
    const Statement received = received_groups_statement(search.vyid, search.text);
    for (const Value& row : db.rowsa(received.sql, received.params))
        groups.push_back({numint(row["peer"]), numint(row["lastid"])});
    const Statement peers_sent = received_counts_statement(search.vyid, search.text);
    for (const Value& row : db.rowsa(peers_sent.sql, peers_sent.params)) {
        const int64_t peer = numint(row["peer"]), n = numint(row["n"]);
        if (peer == search.vyid) continue;  // a message to oneself is the user's sent one
        matches[peer] += n;
        count += n;
    }

    // The newest groups, each peer once.
    std::sort(groups.begin(), groups.end(),
              [](const ConversationGroup& a, const ConversationGroup& b) { return a.lastid > b.lastid; });
    if (groups.size() > kConversationGroups) groups.resize(kConversationGroups);
    Value list = Value::record();
    std::set<int64_t> shown;
    for (const ConversationGroup& group : groups) {
        // Groups arrive newest first, so a failed insert means the peer's older direction, which
        // is skipped. Groups with lastid 90 (peer 7), 80 (peer 7), 70 (peer 8), 60 (peer 9) and 50
        // (peer 4) show messages 90, 70 and 60. The size is tested first, so the set stops growing
        // at kPeers.
        if (shown.size() == kPeers || !shown.insert(group.peer).second) continue;
        Value entry = getvyidinfo(db, group.peer);
        entry.set("message",
                  first_row_or_throw(db, "SELECT message FROM message WHERE id = ?", {group.lastid})["message"]);
        // The count covers both directions, although the text shown is from the newer one only.
        entry.set("icount", matches[group.peer]);
        list.push(entry);
    }
    return Value::of({{"messagecount", count}, {"messagelist", list}});
}

Value room_messages(const Search& search) {
    Database& db = search.db;
    const Statement grouped = room_groups_statement(search.vyid, search.text);
    // Every matching group is read, whatever the page, because the total is the sum over all of
    // them.
    std::vector<Value> groups = db.rowsa(grouped.sql, grouped.params);
    int64_t count = 0;
    // The total is of messages and not of rooms: two rooms with 4 and 1 matches give 5.
    for (const Value& group : groups) count += numint(group["icount"]);
    Value list = Value::record();
    // The page is cut from the vector in memory. With an offset of 3, a size of 3 and 5 groups,
    // the loop takes indexes 3 and 4 and stops at the end of the vector.
    if (search.size > 0 && search.offset)
        for (int64_t at = *search.offset; at < int64_t(groups.size()) && at < *search.offset + search.size; ++at) {
            const Value& group = groups[at];
            // The grouped read yields just the highest id, so that message's text and sender take
            // a read of their own.
            Value latest = first_row_or_throw(db, "SELECT message, sendvyid FROM roommessage WHERE id = ?",
                                              {numint(group["lastid"])});
            Value entry = getroominfo(db, numint(group["roomid"]));
            entry.set("message", latest["message"]);
            entry.set("sendvyidinfo", getvyidinfo(db, numint(latest["sendvyid"])));
            entry.set("icount", numint(group["icount"]));
            list.push(entry);
        }
    return Value::of({{"roommessagecount", count}, {"roommessagelist", list}});
}

// The friends the user keeps, found by the user's remark or by the friend's own name.
Value friends(const Search& search) {
    // The LEFT JOIN keeps a friend without a userreg row, who can still be found by the remark.
    // COALESCE is needed because LIKE on a null is never true; with it, an empty search text,
    // which contacts accept, matches every friend.
    const std::string from =
        " FROM userfriend f LEFT JOIN userreg u ON u.vyid = f.friendvyid WHERE f.vyid = ? AND "
        "(COALESCE(f.remarkname, '') LIKE ? ESCAPE '!' OR COALESCE(u.svyname, '') LIKE ? ESCAPE '!')";
    // The page and the count share this text and these values, so both see the same set of
    // friends.
    const std::vector<Value> params{search.vyid, search.pattern, search.pattern};
    std::vector<Value> rows = page_rows(search, "SELECT f.friendvyid AS vyid" + from + " ORDER BY f.id DESC", params);
    return Value::of({{"friendcount", count_of(search, "SELECT COUNT(*) AS n" + from, params)},
                      {"friendlist", people(search.db, ids_of(rows, "vyid"))}});
}

// Memberships have no row number: the newest is the latest joined.
Value rooms(const Search& search) {
    // With the inner join, a membership whose room row is gone is neither listed nor counted.
    const std::string from =
        " FROM roomuser ru INNER JOIN room r ON r.roomid = ru.roomid WHERE ru.vyid = ? AND "
        "COALESCE(r.roomname, '') LIKE ? ESCAPE '!'";
    const std::vector<Value> params{search.vyid, search.pattern};
    Value list = Value::record();
    // The roomid after the date settles equal dates; without it a room could show up on two pages
    // or on none.
    for (const Value& row : page_rows(
             search, "SELECT ru.roomid AS roomid" + from + " ORDER BY ru.createdate DESC, ru.roomid DESC", params))
        list.push(getroominfo(search.db, numint(row["roomid"])));
    return Value::of({{"roomcount", count_of(search, "SELECT COUNT(*) AS n" + from, params)}, {"roomlist", list}});
}

// Works as rooms does, on the memberships in orguser, so a change to the paging or null handling
// of one usually belongs in both.
Value organisations(const Search& search) {
    const std::string from =
        " FROM orguser ou INNER JOIN orgreg o ON o.orgid = ou.orgid WHERE ou.vyid = ? AND "
        "COALESCE(o.orgname, '') LIKE ? ESCAPE '!'";
    const std::vector<Value> params{search.vyid, search.pattern};
    Value list = Value::record();
    for (const Value& row :
         page_rows(search, "SELECT ou.orgid AS orgid" + from + " ORDER BY ou.createdate DESC, ou.orgid DESC", params))
        list.push(getorginfo(search.db, numint(row["orgid"])));
    // The organisations' count goes under the groups' key.
    return Value::of({{"roomcount", count_of(search, "SELECT COUNT(*) AS n" + from, params)}, {"orglist", list}});
}

// The people sharing the code; a user without one gets the empty record.
Value connection(const Search& search, const SharedCode& shared, const Value& code, const char* count_key,
                 const char* list_key) {
    const std::string text = request_text(code);
    // The empty record has neither the count key nor the list key, which tells a user without a
    // code from one whose code nobody shares.
    if (text.empty()) return Value::record();
    PeopleSharingCode found = people_sharing_code(search.db, shared, text, search.vyid, search.size, search.offset);
    return Value::of({{count_key, found.count}, {list_key, found.list}});
}

Value dapps(const Search& search) {
    // The scope is fixed and the constraints are empty, unlike in the dapp square, where both come
    // from the request.
    SqlFragment from = visible_dapps(search.db, search.vyid, Value::of({{"appid", kDappScope}}), Value::record());
    // The condition follows the joins, so its value is appended after theirs. It looks at the
    // title alone, which is narrower than dapp_text_match.
    from.sql += " WHERE a.title LIKE ? ESCAPE '!'";
    from.params.emplace_back(search.pattern);
    Value list = Value::record();
    for (const Value& row :
         page_rows(search, "SELECT a.* " + from.sql + " ORDER BY a.createdate DESC, a.id DESC", from.params))
        list.push(dapp_numbers(row));
    return Value::of(
        {{"dappcount", count_of(search, "SELECT COUNT(*) AS n " + from.sql, from.params)}, {"dapplist", list}});
}

// The kinds that refuse an empty text. Contacts accept it and list everyone; connections go by the
// user's codes and do not use the text.
bool searches_text(int64_t itype) { return itype == kEveryKind || itype == kMessages || itype == kDapps; }

}  // namespace

// Each of these reads only rows of the user's own conversations, through an index that leads
// with the user; `+type` keeps the received ones off the index by receiver and type, which
// would read both copies.
Statement sent_groups_statement(int64_t vyid, const std::string& text) {
    // The highest id stands for the newest message, so the sorting in direct_messages relies on
    // ids growing with time.
    return {
        "SELECT tovyid AS peer, MAX(id) AS lastid, COUNT(*) AS n FROM message WHERE sendvyid = ? AND "
        "sendtype = 0 AND type = 0 AND message LIKE ? ESCAPE '!' GROUP BY tovyid",
        {vyid, contains_pattern(text)}};
}

Statement received_groups_statement(int64_t vyid, const std::string& text) {
    // sendtype 1 selects the receiver's copy, so `lastid` here is the id of the user's own row and
    // not of the sender's.
    return {
        "SELECT sendvyid AS peer, MAX(id) AS lastid FROM message WHERE tovyid = ? AND sendtype = 1 AND "
        "+type = 0 AND message LIKE ? ESCAPE '!' GROUP BY sendvyid",
        {vyid, contains_pattern(text)}};
}

Statement received_counts_statement(int64_t vyid, const std::string& text) {
    // Asking for sendtype 0 with the user as receiver also finds messages the user sent to
    // himself, which is why direct_messages skips that peer.
    return {
        "SELECT sendvyid AS peer, COUNT(*) AS n FROM message WHERE tovyid = ? AND sendtype = 0 AND +type = 0 AND "
        "message LIKE ? ESCAPE '!' GROUP BY sendvyid",
        {vyid, contains_pattern(text)}};
}

// One row per group of the user that has matches: a row per membership at most.
Statement room_groups_statement(int64_t vyid, const std::string& text) {
    // Rooms are chosen with IN and not with a join, so a membership stored twice would not double
    // icount.
    return {
        "SELECT roomid, MAX(id) AS lastid, COUNT(*) AS icount FROM roommessage WHERE id IN (SELECT id FROM "
        "roommessage WHERE roomid IN (SELECT roomid FROM roomuser WHERE vyid = ?)) AND message LIKE ? ESCAPE '!' "
        "GROUP BY roomid ORDER BY lastid DESC",
        {vyid, contains_pattern(text)}};
}

Value generic_srh(Call& call) {
    const int64_t vyid = numint(acting_user(call, "vyid"));
    const int64_t itype = numint(call.data["itype"]);
    const std::string text = request_text(call.data["swhere"]);
    if (vyid == 0) return Value::of({{"result", -1}, {"status", false}});
    if (text.empty() && searches_text(itype)) return Value::of({{"result", -2}, {"status", false}});
    // The length of the text is not checked for connections alone, since they match by code; an
    // unknown `itype` is checked like the rest.
    if (itype != kConnections && exceeds(text, search_text_limit(call.node.settings))) return text_too_long();

    // The size is bounded before the offset is derived from it: page 2 at a size of 3 starts after
    // 6 rows.
    const int64_t size = bounded_page_size(call.node.settings, numint(call.data["pagesize"], kDefaultPageSize));
    // The values go by position and must follow the field order of Search; swapping `text` with
    // its pattern would compile unnoticed.
    const Search search{call.node.db,           vyid, text,
                        contains_pattern(text), size, page_offset(numint(call.data["page"]), size)};
    // An `itype` of 4 runs the dapps block alone, 0 runs all four blocks, and a number such as 9
    // runs none.
    auto asked = [&](int64_t kind) { return itype == kEveryKind || itype == kind; };
    Value slist = Value::record();
    if (asked(kMessages)) {
        slist.set("messages", direct_messages(search));
        slist.set("roommessages", room_messages(search));
    }
    if (asked(kContacts)) {
        slist.set("friends", friends(search));
        slist.set("rooms", rooms(search));
        slist.set("orgs", organisations(search));
    }
    if (asked(kConnections)) {
        // One read serves both groups; the codes come from the acting user's own row, so the
        // request cannot choose them.
        Value profile = first_row_or_throw(
            search.db, "SELECT industry_code, area_code FROM userregsub WHERE vyid = ? LIMIT 1", {vyid});
        slist.set("jobs", connection(search, kSameIndustry, profile["industry_code"], "jobcount", "joblist"));
        slist.set("areas", connection(search, kSameCity, profile["area_code"], "areacount", "arealist"));
    }
    if (asked(kDapps)) slist.set("dapps", dapps(search));
    return Value::of({{"result", 1}, {"status", true}, {"slist", slist}});
}

}  // namespace vy
