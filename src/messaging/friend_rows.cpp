/*
 * Keeps friend lists and blacklists as table rows keyed by the user who owns them, and builds each
 * reply from what the SQL returned. An add runs from `set_friend` through `add_friend` to
 * `add_friend_row`; a removal goes to `remove_friend` and `mark_removed`. Where both directions
 * are asked for, the acting user's row is handled first and the reply reports that first statement
 * alone. Both lists are read through `list_reply`, and no state is kept here between calls.
 */
#include "messaging/friend_rows.h"

#include <ctime>

#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/room_members.h"
#include "messaging/room_roles.h"

namespace vy {

namespace {

constexpr int64_t kAdd = 0;
// Selects the operation from the request's `edittype`; it equals `kRemoved` in value only, since
// that one is what gets stored in the row.
constexpr int64_t kRemove = 2;
constexpr int64_t kRemoved = 2;  // `istatus` of a removed row
constexpr int64_t kBothWays = 1;
constexpr int64_t kAlreadyFriend = 99;

int64_t acting(const Call& call) { return numint(acting_user(call, "vyid")); }

// The field name is a parameter because a removal calls the other user `friendvyid`, while
// deletions and blacklist replies call him `tovyid`.
Value pair_reply(const DbResult& result, int64_t vyid, const char* other_field, int64_t other) {
    Value reply = statement_reply(result);
    reply.set("vyid", vyid);
    reply.set(other_field, other);
    return reply;
}

// The row stays and keeps its unique key taken. After 5 removes 9, the row (5, 9) has `istatus` 2,
// `keeps_friend` still finds it, and a new add of 9 by 5 through `sys_user_setfriend` answers 99.
DbResult mark_removed(Database& db, int64_t owner, int64_t friend_vyid) {
    return db.exec("UPDATE userfriend SET istatus = ? WHERE vyid = ? AND friendvyid = ?",
                   {kRemoved, owner, friend_vyid});
}

// Unlike `mark_removed`, this frees the unique key, so a later add of the same pair inserts a new
// row with `istatus` 0 and a new `adddate`.
DbResult delete_row(Database& db, int64_t owner, int64_t friend_vyid) {
    return db.exec("DELETE FROM userfriend WHERE vyid = ? AND friendvyid = ?", {owner, friend_vyid});
}

Value remove_friend(Call& call, int64_t vyid, int64_t friendvyid, bool both_ways) {
    DbResult first = mark_removed(call.node.db, vyid, friendvyid);
    // The outcome of the reverse update is dropped, so a reverse row that does not exist leaves
    // the reply unchanged.
    if (both_ways) mark_removed(call.node.db, friendvyid, vyid);
    Value reply = pair_reply(first, vyid, "friendvyid", friendvyid);
    reply.set("edittype", kRemove);
    return reply;
}

Value add_friend(Call& call, int64_t vyid, int64_t friendvyid, bool both_ways, const FriendAddForm& form) {
    const Value& data = call.data;
    Database& db = call.node.db;
    std::string now = now_text();
    FriendRow own{vyid, friendvyid, request_text(data["friendgroup"]), request_text(data["remarkname"]),
                  request_text(data["remark"])};
    DbResult first = add_friend_row(db, own, now);
    // A count of 0 means a standing row only if the statement succeeded, hence the test of `ok`: a
    // failed insert falls through and is reported by `statement_reply`. Returning here also skips
    // the reverse row.
    if (form.answers_standing_row && first.ok && first.count == 0)
        return Value::of({{"result", kAlreadyFriend},
                          {"status", true},
                          {"vyid", vyid},
                          {"friendvyid", friendvyid},
                          {"edittype", kAdd}});
    // The reverse row swaps the two numbers and shares group, remark and time with the first. When
    // 5 adds 9 both ways with `desname` "Ann", the rows are (5, 9) under the request's
    // `remarkname` and (9, 5) under "Ann".
    if (both_ways)
        add_friend_row(db, {friendvyid, vyid, own.friendgroup, request_text(data[form.reverse_name_field]), own.remark},
                       now);
    Value reply = statement_reply(first);
    reply.set("vyid", vyid);
    reply.set("edittype", kAdd);
    return reply;
}

// The acting user's rows of the table, oldest first, at most `messaging.max_list_rows` of
// them; `total` counts them all.
Value list_reply(Call& call, const char* list_field, const std::string& table,
                 std::initializer_list<const char*> numeric_columns) {
    Database& db = call.node.db;
    const int64_t owner = acting(call);
    // Shared by the count and the listing so that both select the same rows. The table name is
    // joined into the text because a placeholder cannot stand for one; callers pass fixed names,
    // and the user number is bound.
    const std::string selected = " FROM " + table + " WHERE vyid = ?";
    // `COUNT(*)` yields one row even when nothing matches, which is what lets `front` be read
    // without a check for an empty result.
    int64_t total = numint(db.rowsa("SELECT COUNT(*) AS n" + selected, {owner}).front()["n"]);
    Value list = Value::record();
    for (const Value& row :
         db.rowsa("SELECT *" + selected + " ORDER BY id LIMIT ?", {owner, max_list_rows(call.node.settings)}))
        list.push(with_numbers(row, numeric_columns));
    return Value::of({{list_field, list}, {"total", total}});
}

}  // namespace

// The duplicate check is left to the database instead of a SELECT beforehand, so two simultaneous
// adds of one pair still leave one row. `insert_ignore` gives the opening words in the spelling of
// the connected database.
DbResult add_friend_row(Database& db, const FriendRow& row, const std::string& adddate) {
    return db.exec(insert_ignore(db.dialect()) +
                       " userfriend (vyid, friendvyid, friendgroup, adddate, remarkname, remark, istatus) "
                       "VALUES (?, ?, ?, ?, ?, ?, 0)",
                   {row.owner, row.friend_vyid, row.friendgroup, adddate, row.remarkname, row.remark});
}

Value sys_user_setfriend(Call& call) { return set_friend(call, {true, "desname"}); }

Value set_friend(Call& call, const FriendAddForm& form) {
    // Checked before any statement runs, so an overlong text leaves no half-written pair.
    // `desname` is included because it can become the reverse row's name.
    if (fields_exceed(call.node.settings, call.data, {"friendgroup", "remarkname", "remark", "desname"})) return text_too_long();
    int64_t vyid = acting(call);
    int64_t friendvyid = numint(call.data["friendvyid"]);
    int64_t edittype = numint(call.data["edittype"]);
    bool both_ways = numint(call.data["itype"]) == kBothWays;
    // Tested ahead of `edittype`, so a zero number gets status -1 whatever the operation:
    // `edittype` 5 with `friendvyid` 0 is refused here, while with `friendvyid` 9 it reaches the
    // empty reply below.
    if (vyid == 0 || friendvyid == 0)
        return Value::of({{"result", false}, {"status", -1}, {"vyid", vyid}, {"friendvyid", friendvyid}});
    // A removal takes `both_ways` as requested; the restriction for clients applies to the add
    // alone.
    if (edittype == kRemove) return remove_friend(call, vyid, friendvyid, both_ways);
    if (edittype != kAdd) return {};
    // Nobody writes himself into another user's list.
    return add_friend(call, vyid, friendvyid, both_ways && !from_client(call), form);
}

Value sys_user_getfriend(Call& call) {
    return list_reply(call, "userfriend", "userfriend", {"id", "vyid", "friendvyid", "istatus"});
}

Value sys_user_deleteuserfriend(Call& call) {
    int64_t vyid = acting(call);
    int64_t tovyid = numint(call.data["tovyid"]);
    DbResult first = delete_row(call.node.db, vyid, tovyid);
    if (numint(call.data["itype"]) == kBothWays) delete_row(call.node.db, tovyid, vyid);
    return pair_reply(first, vyid, "tovyid", tovyid);
}

bool keeps_friend(Database& db, int64_t owner, int64_t other) {
    // Selects a constant because only the presence of a row matters; `istatus` is left out of the
    // condition on purpose of the rule that a removed friend is still no stranger.
    return db.first("SELECT 1 AS found FROM userfriend WHERE vyid = ? AND friendvyid = ? LIMIT 1", {owner, other})
        .row.is_present();
}

Value sys_user_checkfriend(Call& call) {
    bool found = keeps_friend(call.node.db, acting(call), numint(call.data["tovyid"]));
    return Value::of({{"result", found ? 1 : 0}, {"status", found}});
}

Value sys_user_setblacklist(Call& call) {
    int64_t vyid = acting(call);
    int64_t tovyid = numint(call.data["tovyid"]);
    // A plain INSERT, unlike the one for friends: blocking the same user three times stores three
    // rows, and one call of `sys_user_removeblacklist` deletes all three.
    DbResult inserted = call.node.db.exec("INSERT INTO userfriendblacklist (vyid, tovyid, createdate) VALUES (?, ?, ?)",
                                          {vyid, tovyid, now_text()});
    return pair_reply(inserted, vyid, "tovyid", tovyid);
}

Value sys_user_removeblacklist(Call& call) {
    int64_t vyid = acting(call);
    int64_t tovyid = numint(call.data["tovyid"]);
    DbResult deleted =
        call.node.db.exec("DELETE FROM userfriendblacklist WHERE vyid = ? AND tovyid = ?", {vyid, tovyid});
    return pair_reply(deleted, vyid, "tovyid", tovyid);
}

Value sys_user_getblacklist(Call& call) {
    return list_reply(call, "slist", "userfriendblacklist", {"id", "vyid", "tovyid"});
}

// `set_friend` is not listed, since it needs a form besides the call; requests reach it through
// `sys_user_setfriend`.
FunctionTable friend_row_functions() {
    return {{"sys_user_setfriend", sys_user_setfriend},
            {"sys_user_getfriend", sys_user_getfriend},
            {"sys_user_deleteuserfriend", sys_user_deleteuserfriend},
            {"sys_user_checkfriend", sys_user_checkfriend},
            {"sys_user_setblacklist", sys_user_setblacklist},
            {"sys_user_removeblacklist", sys_user_removeblacklist},
            {"sys_user_getblacklist", sys_user_getblacklist}};
}

}  // namespace vy
