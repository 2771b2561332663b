/*
 * Handles what follows an invitation: applying for the wishes an invited user submits, telling
 * which texts belong to accounts, and reading batches back for the inviter or the invited user.
 * Each submitted wish becomes an application first; agreement follows only when the database
 * confirms both the inviter's ownership and an invitation holding that wish. Wishes from the
 * request and from stored rows go through the same readers, so both skip the same elements.
 */
#include "accounts/invitation_followup.h"

#include <optional>
#include <string>
#include <vector>

#include "accounts/application_port.h"
#include "accounts/invitation_wishes.h"
#include "accounts/invitations.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"

namespace vy {

namespace {

// Both texts are appended to the inviter's name, and the leading space separates the two.
constexpr const char* kFriendWishText = " 推荐我添加你好友。";
constexpr const char* kJoinWishText = " 推荐我添加入。";

// An empty list gives an empty text, by which reg_getbatchlist recognises a batch to leave out.
std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) text += (i == 0 ? "" : ",") + pieces[i];
    return text;
}

// The inviter owns the target: is the wished friend, or created the group or organisation.
bool inviter_owns(Database& db, int64_t inviter, const Wish& wish) {
    const char* sql = nullptr;
    switch (wish.itype) {
        case wish_kind::kFriend: return wish.target == inviter;
        case wish_kind::kGroup: sql = "SELECT createvyid FROM room WHERE roomid = ? LIMIT 1"; break;
        case wish_kind::kOrganisation: sql = "SELECT createvyid FROM orgreg WHERE orgid = ? LIMIT 1"; break;
        // Returns before the query, so `sql` is set whenever the statement below runs.
        default: return false;
    }
    DbFirst owner = db.first(sql, {wish.target});
    // A target without a row counts as not owned, so nothing is agreed for it.
    return owner.row.is_present() && numint(owner.row["createvyid"]) == inviter;
}

// An invitation of the inviter reached the user (by account, or by one of the user's
// credentials as phone or address) and holds the wish.
bool invitation_covers(Database& db, int64_t inviter, int64_t user, const Wish& wish) {
    // The `<> ''` tests matter because a row fills only the field of its own kind; without them an
    // empty phone or address could match an empty credential.
    std::vector<Value> rows = db.rowsa(
        "SELECT inviapply FROM invitation WHERE vyid = ? AND (ivyid = ? OR "
        "(sphone <> '' AND sphone IN (SELECT certitem FROM userauth WHERE vyid = ?)) OR "
        "(smail <> '' AND smail IN (SELECT certitem FROM userauth WHERE vyid = ?)))",
        {inviter, user, user, user});
    // Kind and target must both match; `deptno` is not compared, so a different department still
    // counts as covered.
    for (const Value& row : rows)
        for (const Wish& held : read_wishes_text(request_text(row["inviapply"])))
            if (held.itype == wish.itype && held.target == wish.target) return true;
    return false;
}

// A name given in the request wins; the stored account name is read only without one.
std::string inviter_name(Database& db, const Value& applyname, int64_t inviter) {
    if (applyname.is_present()) return request_text(applyname);
    DbFirst found = db.first("SELECT svyname FROM userreg WHERE vyid = ? LIMIT 1", {inviter});
    return request_text(found.row["svyname"]);
}

// How an invitee of the batch is named: the phone, the address or the account number.
std::string invitee_text(const Value& row) {
    switch (numint(row["itype"])) {
        case invitee_kind::kPhone: return request_text(row["sphone"]);
        case invitee_kind::kMail: return request_text(row["smail"]);
        default: return std::to_string(numint(row["ivyid"]));
    }
}

// The wishes are taken from the first row alone, because reg_inviuser writes the same `inviapply`
// into each row of a batch. The invitees come from all rows, in the order they were inserted.
Value batch_entry(Database& db, const Value& batch) {
    std::vector<Value> rows =
        db.rowsa("SELECT itype, sphone, smail, ivyid, inviapply FROM invitation WHERE batchid = ? ORDER BY id",
                 {batch["batchid"]});
    std::vector<std::string> invitees;
    for (const Value& row : rows) invitees.push_back(invitee_text(row));
    // Indexed by `itype - kFriend`, so kinds 1, 2 and 3 land in 0, 1 and 2; read_wishes lets no
    // other kind through. A wish whose target has no row adds no name.
    std::vector<std::string> names[3];
    if (!rows.empty())
        for (const Wish& wish : read_wishes_text(request_text(rows.front()["inviapply"])))
            if (std::optional<std::string> name = wish_target_name(db, wish))
                names[wish.itype - wish_kind::kFriend].push_back(*name);
    return Value::of({{"batchid", batch["batchid"]},
                      {"createdate", batch["createdate"]},
                      {"userlist", joined(invitees)},
                      {"invifriend", joined(names[0])},
                      {"invigroup", joined(names[1])},
                      {"inviorg", joined(names[2])}});
}

}  // namespace

Value reg_invireg(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"applist", "applyname"})) return text_too_long();
    const Value& applist = call.data["applist"];
    if (applist.is_absent()) return invitation_refusal(-1);
    Node& node = call.node;
    int64_t user = numint(acting_user(call, "vyid"));
    int64_t inviter = numint(call.data["applyvyid"]);
    // Resolved once before the loop, since each application carries the same inviter name.
    std::string name = inviter_name(node.db, call.data["applyname"], inviter);
    for (const Wish& wish : read_wishes(applist)) {
        apply_for_wish(node, user, wish, name + (wish.itype == wish_kind::kFriend ? kFriendWishText : kJoinWishText));
        // `applyvyid` and the wishes come from the request, so neither is taken as proof. For
        // inviter 7 and group 50, the room must have `createvyid` 7 and an invitation from 7 that
        // reached this user must list group 50; otherwise the application simply stays open.
        if (inviter_owns(node.db, inviter, wish) && invitation_covers(node.db, inviter, user, wish))
            agree_wish(node, user, wish);
    }
    return Value::of({{"result", 0}, {"status", true}});
}

Value reg_checkuser(Call& call) {
    const Value& items = call.data["userlist"];
    if (items.is_absent()) return invitation_refusal(-1);
    int64_t bound = call.node.settings.number("register", "max_checked_items", kDefaultMaxCheckedItems);
    // The whole list is refused before the first lookup, because each item costs a query. With the
    // default bound 500 items pass and 501 do not.
    if (int64_t(items.size()) > bound) return Value::of({{"result", -2}, {"status", false}, {"msg", "too many items"}});
    Value found = Value::record();
    for (const auto& [key, item] : items.as_record()) {
        std::string text = request_text(item);
        // The account number decides `type`: above 0 gives 1, otherwise 0.
        int64_t account = credential_account(call.node.db, text);
        found.push(Value::of({{"src", text}, {"type", account > 0 ? 1 : 0}, {"vyid", account}}));
    }
    return Value::of({{"result", 0}, {"status", true}, {"userlist", found}});
}

Value reg_getbatchlist(Call& call) {
    Database& db = call.node.db;
    int64_t inviter = numint(acting_user(call, "vyid"));
    int64_t bound = call.node.settings.number("register", "max_batches", kDefaultMaxBatches);
    // Grouping gives one row per batch, and the highest row id settles the order of batches with
    // the same date.
    std::vector<Value> batches = db.rowsa(
        "SELECT batchid, MAX(createdate) AS createdate FROM invitation WHERE vyid = ? GROUP BY batchid "
        "ORDER BY MAX(createdate) DESC, MAX(id) DESC LIMIT ?",
        {inviter, bound});
    Value list = Value::record();
    for (const Value& batch : batches) {
        Value entry = batch_entry(db, batch);
        // Batches without invitee text are dropped after the LIMIT, so the reply may hold fewer
        // batches than the bound allows.
        if (!entry["userlist"].as_text().empty()) list.push(entry);
    }
    return Value::of({{"result", 0}, {"status", true}, {"batchlist", list}});
}

Value reg_getbatchapply(Call& call) {
    int64_t user = numint(acting_user(call, "vyid"));
    // Friends are keyed `vyid` here and entries carry no `applyvyid`; the acting user is the
    // viewer, so each `status` is that user's own.
    std::optional<Value> slist =
        invitation_expansion(call.node.db, request_text(call.data["batchid"]), user, "vyid", false);
    if (!slist) return invitation_refusal(-1);
    return Value::of({{"result", 0}, {"status", true}, {"slist", *slist}});
}

}  // namespace vy
