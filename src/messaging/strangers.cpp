/*
 * Derives a user's strangers from his message copies at each request, since no table of them is
 * kept here, and lists them, counts their unread messages or clears one of them. `stranger_set`
 * supplies the derived table on which both the list and the unread total are built, so the two
 * agree on who is a stranger. The callers append their own joins and push their parameters after
 * those of the set. Clearing works by deleting the copies from which the set is gathered.
 */
#include "messaging/strangers.h"

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "messaging/conversation_copies.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

constexpr int64_t kFullList = 0;
constexpr int64_t kUnreadOnly = 10;
constexpr int64_t kDirectEntry = 1;  // the entry's `type`, as the conversation list marks a direct one

// The user's strangers {vyid, created (the newest of his copies of their chat)} as a derived
// table, with its parameters. They are gathered from the user's own copies, so a stranger
// whose conversation he cleared leaves his list. The partners are grouped before the friend
// tests, so each is tested once and not once per message; the tests are joins, which MariaDB
// does not push into the grouped table.
Statement stranger_set(int64_t user) {
    // The first UNION half finds partners the user wrote to, the second those who wrote to him;
    // grouping makes one row of both. `c.other <> ?` drops the user himself. A LEFT JOIN that
    // finds no friend row leaves NULL, so the last WHERE keeps partners with a row in neither
    // direction. The eight parameters must follow the question marks exactly.
    return {"(SELECT p.vyid, p.created FROM (SELECT c.other AS vyid, MAX(c.created) AS created FROM ("
            "SELECT tovyid AS other, created FROM message WHERE sendvyid = ? AND sendtype = ? AND type < 100 "
            "UNION ALL SELECT sendvyid AS other, created FROM message WHERE tovyid = ? AND sendtype = ? "
            "AND type < 100) c WHERE c.other > ? AND c.other <> ? GROUP BY c.other) p "
            "LEFT JOIN userfriend kept ON kept.vyid = ? AND kept.friendvyid = p.vyid "
            "LEFT JOIN userfriend keeps ON keeps.vyid = p.vyid AND keeps.friendvyid = ? "
            "WHERE kept.vyid IS NULL AND keeps.vyid IS NULL) s",
            {user, kSenderCopy, user, kReceiverCopy, kLastSystemAccount, user, user, user}};
}

std::vector<Value> newest_strangers(Database& db, int64_t user, int64_t limit) {
    Statement set = stranger_set(user);
    std::vector<Value> params = set.params;
    params.insert(params.end(), {user, limit});
    // The LEFT JOIN keeps a stranger without a conversation row, with 0 unread. Equal times are
    // ordered by `vyid`, so the limit cuts at the same place each time.
    return db.rowsa("SELECT s.vyid, s.created, COALESCE(l.unreaded, 0) AS unreaded FROM " + set.sql +
                        " LEFT JOIN message_list l ON l.sendvyid = ? AND l.tovyid = s.vyid "
                        "ORDER BY s.created DESC, s.vyid LIMIT ?",
                    params);
}

Value newest_message(Database& db, int64_t user, int64_t other) {
    return shown_message(db, newest_copy(db, user, other), user, Body::AsStored);
}

// Looks up the newest message for each entry, so a full list costs further queries per stranger,
// while `simple_entry` needs the user record alone.
Value full_entry(Database& db, int64_t user, const Value& stranger, SenderInfo& users) {
    int64_t other = numint(stranger["vyid"]);
    return Value::of({{"unreaded", numint(stranger["unreaded"])},
                      {"msgs", newest_message(db, user, other)},
                      {"type", kDirectEntry},
                      {"users", users.of(other)}});
}

Value simple_entry(const Value& stranger, SenderInfo& users) {
    const Value& info = users.of(numint(stranger["vyid"]));
    return Value::of({{"vyid", numint(stranger["vyid"])},
                      {"created", stranger["created"]},
                      {"name", info["svyname"]},
                      {"company", info["company"]},
                      {"sphone", info["sphone"]},
                      {"avatar", info["avatar"]}});
}

}  // namespace

Statement stranger_unread_statement(int64_t user) {
    Statement set = stranger_set(user);
    set.params.push_back(user);
    // A plain JOIN is enough, as a stranger without a conversation row adds nothing to the sum.
    // SUM over no rows is NULL, which COALESCE turns into 0.
    return {"SELECT COALESCE(SUM(l.unreaded), 0) AS n FROM " + set.sql +
                " JOIN message_list l ON l.sendvyid = ? AND l.tovyid = s.vyid",
            set.params};
}

int64_t stranger_unread_total(Database& db, int64_t user) {
    Statement total = stranger_unread_statement(user);
    return numint(first_row_or_throw(db, total.sql, total.params)["n"]);
}

Value msg_getstrangerlist(Call& call) {
    Database& db = call.node.db;
    int64_t user = numint(acting_user(call, "vyid"));
    int64_t type = numint(call.data["type"], kFullList);
    Value slist = Value::record();
    int64_t unread = 0;
    // Summed by its own statement rather than over the listed entries, so the row limit of the
    // list does not cut the total.
    if (type == kFullList || type == kUnreadOnly) unread = stranger_unread_total(db, user);
    if (type != kUnreadOnly) {
        std::vector<Value> strangers = newest_strangers(db, user, max_list_rows(call.node.settings));
        SenderInfo users(db);
        // Reads the users of the whole list ahead of the loop, which then asks `users` once per
        // entry.
        users.prefetch(strangers, {"vyid"});
        for (const Value& stranger : strangers)
            slist.push(type == kFullList ? full_entry(db, user, stranger, users) : simple_entry(stranger, users));
    }
    int64_t total = int64_t(slist.seq_len());
    return Value::of({{"slist", slist},
                      {"strangerunreaded", unread},
                      {"result", 1},
                      {"total", total},
                      {"status", true}});
}

Value msg_clearstrangermsg(Call& call) {
    int64_t user = numint(acting_user(call, "vyid"));
    int64_t other = numint(call.data["tovyid"]);
    // When 7 clears 9, this deletes the sender's copies of 7 to 9 and the receiver's copies of 9
    // to 7. User 9 keeps the other copy of each message. The conversation row goes in the same
    // transaction, so no unread count outlives its messages.
    TransactionResult deleted = call.node.db.transaction(
        {{"DELETE FROM message WHERE type < 100 AND ((sendvyid = ? AND tovyid = ? AND sendtype = ?) "
          "OR (sendvyid = ? AND tovyid = ? AND sendtype = ?))",
          {user, other, kSenderCopy, other, user, kReceiverCopy}},
         {"DELETE FROM message_list WHERE msglistid = ?", {conversation_key(user, other)}}});
    return deleted.committed ? reslut_reply(true, 1) : reslut_reply(false, -1);
}

Value msg_clearunreadall(Call& call) {
    int64_t user = numint(acting_user(call, "vyid"));
    bool cleared = call.node.db.exec("UPDATE message_list SET unreaded = 0 WHERE sendvyid = ? OR tovyid = ?",
                                     {user, user})
                       .ok;
    // Looks at success alone: a user without conversation rows changes nothing and still gets code
    // 0.
    return code_reply(cleared ? 0 : 1);
}

}  // namespace vy
