/*
 * Turns an invitation wish into a direct call of the matching application function. The wish's
 * itype picks both the function and the field that carries the target: tovyid for a friend, roomid
 * for a group, orgid with deptno for an organisation. Filing and agreeing name the same applicant
 * and target and differ only in sending a text or a status. The operations' replies are dropped,
 * so callers learn nothing of a refusal.
 */
#include "accounts/application_port.h"

#include "messaging/applications.h"
#include "messaging/friend_applications.h"
#include "messaging/room_applications.h"
#include "org/applications.h"

namespace vy {

namespace {

using application_status::kAgreed;

// Builds the call by hand and runs the operation at once on this thread; `name` should be the
// operation's own name, since the call carries it.
Value run_internal(Node& node, Operation operation, const char* name, Value data) {
    Call call{node, Road::Internal, "fun", name, std::move(data), nullptr, nullptr, nullptr};
    return operation(call);
}

}  // namespace

// There is no default branch: a wish of another itype files nothing.
void apply_for_wish(Node& node, int64_t applicant, const Wish& wish, const std::string& text) {
    switch (wish.itype) {
        case wish_kind::kFriend:
            run_internal(node, sys_user_setfriendapply, "sys_user_setfriendapply",
                         Value::of({{"vyid", applicant}, {"tovyid", wish.target}, {"msg", text}}));
            break;
        case wish_kind::kGroup:
            run_internal(node, room_setuserapply, "room_setuserapply",
                         Value::of({{"vyid", applicant}, {"roomid", wish.target}, {"msg", text}}));
            break;
        case wish_kind::kOrganisation:
            run_internal(
                node, org_setuserapply, "org_setuserapply",
                Value::of({{"vyid", applicant}, {"orgid", wish.target}, {"deptno", wish.deptno}, {"msg", text}}));
            break;
    }
}

// `vyid` stays the applicant here too, not the owner in whose place the application is agreed.
void agree_wish(Node& node, int64_t applicant, const Wish& wish) {
    switch (wish.itype) {
        case wish_kind::kFriend:
            run_internal(node, sys_user_setfriendanswer, "sys_user_setfriendanswer",
                         Value::of({{"vyid", applicant}, {"tovyid", wish.target}, {"status", kAgreed}}));
            break;
        case wish_kind::kGroup:
            run_internal(node, room_setroomanswer, "room_setroomanswer",
                         Value::of({{"vyid", applicant}, {"roomid", wish.target}, {"status", kAgreed}}));
            break;
        case wish_kind::kOrganisation:
            run_internal(
                node, org_setorganswer, "org_setorganswer",
                Value::of({{"vyid", applicant}, {"orgid", wish.target}, {"deptno", wish.deptno}, {"status", kAgreed}}));
            break;
    }
}

}  // namespace vy
