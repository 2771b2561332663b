/*
 * Turns the wish lists carried by invitations into typed wishes, then looks up each target and how
 * a user stands to it. A constant table holds the SQL and column names of the three kinds, so one
 * set of lookups serves them all. Stored JSON text passes through read_wishes, which drops unknown
 * kinds, then to the target rows, and invitation_expansion adds the viewer's state to each entry.
 * Failed lookups throw, while a missing target only gives an absent result.
 */
#include "accounts/invitation_wishes.h"

#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

// Where each kind of target lives and how a user stands to it; our own SQL text only.
struct TargetKind {
    int64_t itype;
    // The selected column names become the keys of the entry that wish_target builds, so changing
    // this list changes the replies.
    const char* target_sql;  // the display columns, the target bound
    const char* name_column;
    const char* id_column;
    const char* related_sql;  // the user bound first, then the target
    // Bound in the same order as `related_sql`. It asks only whether an application row exists,
    // whatever became of it.
    const char* applied_sql;
};

// The kinds must stay numbered without gaps from kFriend, because callers index arrays of three by
// `itype - kFriend`. A further kind would need larger arrays and its own case in target_key.
constexpr TargetKind kKinds[] = {
    {wish_kind::kFriend, "SELECT vyid, svyname, avatar, signature FROM userreg WHERE vyid = ? LIMIT 1", "svyname",
     "vyid", "SELECT 1 AS hit FROM userfriend WHERE vyid = ? AND friendvyid = ? LIMIT 1",
     "SELECT 1 AS hit FROM userfriendapply WHERE vyid = ? AND tovyid = ? LIMIT 1"},
    {wish_kind::kGroup, "SELECT roomid, roomname, logopath, roomremark, usercount FROM room WHERE roomid = ? LIMIT 1",
     "roomname", "roomid", "SELECT 1 AS hit FROM roomuser WHERE vyid = ? AND roomid = ? LIMIT 1",
     "SELECT 1 AS hit FROM roomapply WHERE vyid = ? AND roomid = ? LIMIT 1"},
    {wish_kind::kOrganisation, "SELECT orgid, orgname, companylogo FROM orgreg WHERE orgid = ? LIMIT 1", "orgname",
     "orgid", "SELECT 1 AS hit FROM orguser WHERE vyid = ? AND orgid = ? LIMIT 1",
     "SELECT 1 AS hit FROM orgapply WHERE vyid = ? AND orgid = ? LIMIT 1"},
};

const TargetKind* kind_of(int64_t itype) {
    for (const TargetKind& kind : kKinds)
        if (kind.itype == itype) return &kind;
    return nullptr;
}

// Only a number names a kind: the text "1" is no wish.
int64_t wish_number(const Value& v) { return v.is_integer() || v.is_float() ? numint(v) : 0; }

// Callers check the kind with kind_of first, so the default case stands for organisations only.
const char* target_key(int64_t itype) {
    switch (itype) {
        case wish_kind::kFriend: return "tovyid";
        case wish_kind::kGroup: return "roomid";
        default: return "orgid";
    }
}

// A failed statement throws, so that it is not mistaken for a target that does not exist.
Value target_row(Database& db, const TargetKind& kind, int64_t target) {
    DbResult found = db.exec(kind.target_sql, {target});
    if (!found.ok) throw std::runtime_error(found.error);
    return found.rows.empty() ? Value() : found.record(0);
}

bool has_row(Database& db, const char* sql, int64_t user, int64_t target) {
    DbResult found = db.exec(sql, {user, target});
    if (!found.ok) throw std::runtime_error(found.error);
    return !found.rows.empty();
}

}  // namespace

// An absent list is stored as an empty JSON list, which read_wishes_text reads back as no wishes.
std::string wish_list_text(const Value& inviapply) { return inviapply.is_absent() ? "[]" : json_write(inviapply); }

std::vector<Wish> read_wishes(const Value& list) {
    std::vector<Wish> wishes;
    if (!list.is_record()) return wishes;
    for (const auto& [key, element] : list.as_record()) {
        if (!element.is_record()) continue;
        int64_t itype = wish_number(element["itype"]);
        // Skips the element without failing the list: `itype` 4 has no kind, and the text "1" has
        // become 0 in wish_number.
        if (!kind_of(itype)) continue;
        // The target's existence is not checked here; one without a row drops out later, in
        // wish_target or wish_target_name.
        Wish wish{itype, numint(element[target_key(itype)]), ""};
        if (itype == wish_kind::kOrganisation) {
            wish.deptno = request_text(element["deptno"]);
        }
        wishes.push_back(std::move(wish));
    }
    return wishes;
}

std::vector<Wish> read_wishes_text(const std::string& text) {
    // Text that is not valid JSON reads as an empty list, so one damaged row does not stop its
    // reader.
    Parsed parsed = json_read(text);
    return parsed.ok() ? read_wishes(parsed.value) : std::vector<Wish>{};
}

std::optional<Value> wish_target(Database& db, const Wish& wish, const char* friend_key) {
    const TargetKind* kind = kind_of(wish.itype);
    if (!kind) return std::nullopt;
    Value row = target_row(db, *kind, wish.target);
    if (row.is_absent()) return std::nullopt;
    Value entry = Value::record();
    // Copies the columns in SELECT order, but the id is written from the wish and, for a friend,
    // under `friend_key`. Friend 12 with the key `tovyid` gives tovyid 12, svyname, avatar,
    // signature, then itype 1.
    for (const auto& [column, value] : row.as_record()) {
        bool is_id = column.as_text() == kind->id_column;
        if (is_id && wish.itype == wish_kind::kFriend)
            entry.set(friend_key, wish.target);
        else if (is_id)
            entry.set(kind->id_column, wish.target);
        else
            entry.set(column.as_text(), value);
    }
    entry.set("itype", wish.itype);
    return entry;
}

Value wish_entries(Database& db, const std::string& inviapply, const char* friend_key,
                   const std::function<void(const Wish&, Value&)>& complete) {
    // One list per kind in the order of the reply keys; an organisation, itype 3, goes to
    // `lists[2]`.
    Value lists[3] = {Value::record(), Value::record(), Value::record()};
    for (const Wish& wish : read_wishes_text(inviapply)) {
        std::optional<Value> entry = wish_target(db, wish, friend_key);
        if (!entry) continue;
        // Runs before the push, so the keys it adds are part of the listed entry.
        complete(wish, *entry);
        lists[wish.itype - wish_kind::kFriend].push(*entry);
    }
    return Value::of({{"invifriend", lists[0]}, {"invigroup", lists[1]}, {"inviorg", lists[2]}});
}

std::optional<std::string> wish_target_name(Database& db, const Wish& wish) {
    const TargetKind* kind = kind_of(wish.itype);
    if (!kind) return std::nullopt;
    Value row = target_row(db, *kind, wish.target);
    if (row.is_absent()) return std::nullopt;
    const Value& name = row[kind->name_column];
    // A target that exists without a text name gives "", which callers can tell from the absent
    // result of a missing target.
    return name.is_text() ? name.as_text() : "";
}

int64_t read_wish_state(Database& db, int64_t user, const Wish& wish) {
    const TargetKind* kind = kind_of(wish.itype);
    if (!kind) return wish_state::kNothing;
    // Asked first because a user who applied and was then accepted can have both rows, and the
    // relation must win.
    if (has_row(db, kind->related_sql, user, wish.target)) return wish_state::kRelated;
    if (has_row(db, kind->applied_sql, user, wish.target)) return wish_state::kApplied;
    return wish_state::kNothing;
}

std::optional<Value> invitation_expansion(Database& db, const std::string& batchid, int64_t viewer,
                                          const char* friend_key, bool with_inviter) {
    // The row with the lowest id speaks for the batch, since its rows share one inviter and one
    // wish list.
    DbFirst first = db.first("SELECT vyid, inviapply FROM invitation WHERE batchid = ? ORDER BY id LIMIT 1", {batchid});
    if (!first.ok) throw std::runtime_error(first.error);
    if (first.row.is_absent()) return std::nullopt;
    int64_t inviter = numint(first.row["vyid"]);
    // The captures by reference hold because wish_entries calls this only before it returns.
    return wish_entries(db, request_text(first.row["inviapply"]), friend_key, [&](const Wish& wish, Value& entry) {
        if (with_inviter) entry.set("applyvyid", inviter);
        entry.set("status", read_wish_state(db, viewer, wish));
    });
}

}  // namespace vy
