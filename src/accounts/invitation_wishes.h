// The wish list an invitation carries (`inviapply`): friends to make (itype 1, `tovyid`),
// chat groups (2, `roomid`) and organisations (3, `orgid`, `deptno`) to join. Readers pass
// over any other element; the stored text is the caller's list as our JSON writer writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

namespace wish_kind {
constexpr int64_t kFriend = 1;
constexpr int64_t kGroup = 2;
constexpr int64_t kOrganisation = 3;
}  // namespace wish_kind

struct Wish {
    int64_t itype = 0;
    int64_t target = 0;  // the account, group or organisation
    std::string deptno;  // organisations only
};

// The text stored for a request's list: "[]" when absent.
std::string wish_list_text(const Value& inviapply);

// The wishes of a list (the request's, or a stored text) in order, other elements left out.
std::vector<Wish> read_wishes(const Value& list);
std::vector<Wish> read_wishes_text(const std::string& text);

// The wished target's display columns ({tovyid|vyid, svyname, avatar, signature}, {roomid,
// roomname, logopath, roomremark, usercount} or {orgid, orgname, companylogo}) then `itype`;
// absent when the target has no row. A friend is named by `friend_key`. Throws when a
// statement fails.
std::optional<Value> wish_target(Database& db, const Wish& wish, const char* friend_key);

// {invifriend, invigroup, inviorg}: the wish_target entry of each wish of the stored list, in
// order, after `complete` added its own keys; a target without a row gives no entry.
Value wish_entries(Database& db, const std::string& inviapply, const char* friend_key,
                   const std::function<void(const Wish&, Value&)>& complete);

// The target's name (`svyname`, `roomname` or `orgname`); absent when it has no row.
std::optional<std::string> wish_target_name(Database& db, const Wish& wish);

// The user's state for a wish: 0 nothing yet, 1 applied (in any state), 2 already related
// (friend row, membership); 2 wins.
namespace wish_state {
constexpr int64_t kNothing = 0;
constexpr int64_t kApplied = 1;
constexpr int64_t kRelated = 2;
}  // namespace wish_state
int64_t read_wish_state(Database& db, int64_t user, const Wish& wish);

// The first invitation row of `batchid` expanded for `viewer`: wish_entries keyed `tovyid`
// for friends, each entry with `applyvyid` (the inviting user) when `with_inviter`, and the
// viewer's `status`. Absent when no row has the batch id. Throws when a statement fails.
std::optional<Value> invitation_expansion(Database& db, const std::string& batchid, int64_t viewer,
                                          const char* friend_key, bool with_inviter);

}  // namespace vy
