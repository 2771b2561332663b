// Members, managers and the owner of a chat group, on both databases.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "core/lib/profile.h"
#include "messaging/room_member_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

using Roles = std::map<int64_t, int64_t>;
// Checks who may add, remove, promote and demote members or hand a group over, and what each
// change leaves in the tables. Calls on the gateway road are held to the role of the token's user,
// while calls on the internal road skip those role checks. Table-driven tests make a new group per
// case, so no case inherits memberships from the one before. Refusals are proved by comparing
// snapshots taken before and after the call, and races by looking at the final rows once the
// threads have joined.
constexpr int64_t O = room_role::kOwner;
constexpr int64_t M = room_role::kManager;
constexpr int64_t P = room_role::kMember;

class RoomMembersTest : public RoomMemberTest {};

TEST_P(RoomMembersTest, AddingKeepsEveryExistingMembershipAndSendsNothing) {
    // Gives one of the added users a live link. Without it, finding nothing sent would prove
    // little, as there would be nowhere to send to.
    bind(kOtherMember, {{"phone", 51}});
    host().forget_sent();
    // The list mixes three existing members, a new user named twice and another new user. The
    // existing ones must keep their roles instead of falling back to member, and the repeated one
    // must be added once.
    Value reply = client(kOwner, "room_set_user",
                         Value::of({{"roomid", kRoom},
                                    {"edittype", 0},
                                    {"vyid", Value::list({kOwner, kManager, kMember, kOutsider, kOutsider, kOtherMember})}}));
    // result is 0 although two members were added, so status is the field that tells success here.
    EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", true}, {"roomid", kRoom}, {"edittype", 0}}));
    EXPECT_EQ(roles(), (Roles{{kOwner, O}, {kManager, M}, {kMember, P}, {kOutsider, P}, {kOtherMember, P}}));
    Value added = membership(kOutsider);
    EXPECT_EQ(numint(added["edittype"]), 0);
    EXPECT_FALSE(added["createdate"].as_text().empty());
    // A new membership gets the same time for both dates.
    EXPECT_EQ(added["createdate"], added["editdate"]);
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(host().sent_ws().empty());
}

TEST_P(RoomMembersTest, RemovalFromTheNodeDeletesWhatItNamesTheOwnerIncluded) {
    // edittype 3 removes just as 1 does in the client cases below. kOutsider has no membership,
    // and naming it does not make the call fail.
    Value reply = from_node("room_set_user", Value::of({{"roomid", kRoom},
                                                        {"edittype", 3},
                                                        {"vyid", Value::list({kOwner, kMember, kOutsider})}}));
    EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", true}, {"roomid", kRoom}, {"edittype", 3}}));
    EXPECT_EQ(roles(), (Roles{{kManager, M}}));
    // Only the membership goes: the group row still names the removed owner in createvyid.
    EXPECT_EQ(numint(group_row()["createvyid"]), kOwner);
}

TEST_P(RoomMembersTest, AnEmptyListRunsNoStatement) {
    for (int64_t edittype : {0, 1}) {
        SCOPED_TRACE(edittype);
        // The request has no vyid list at all. With no statement run there is no outcome to
        // report, so the reply lacks status, and all three memberships stay.
        Value reply = from_node("room_set_user", Value::of({{"roomid", kRoom}, {"edittype", edittype}}));
        EXPECT_EQ(reply, Value::of({{"result", 0}, {"roomid", kRoom}, {"edittype", edittype}}));
        EXPECT_EQ(roles().size(), 3u);
    }
}

TEST_P(RoomMembersTest, ClientsChangeMembershipsOnlyAsTheirRoleAllows) {
    struct Case {
        const char* what;
        int64_t actor;
        int64_t edittype;
        std::vector<int64_t> listed;
        // A list is allowed or refused as a whole: kMember may leave alone, but {kMember,
        // kManager} is refused and kMember stays too. The owner cannot be removed by a client, not
        // even by itself or as part of a longer list.
        bool allowed;
    } cases[] = {
        {"owner adds", kOwner, 0, {kOutsider}, true},
        {"manager adds", kManager, 0, {kOutsider}, true},
        {"member adds", kMember, 0, {kOutsider}, false},
        {"outsider adds itself", kOutsider, 0, {kOutsider}, false},
        {"manager removes a member", kManager, 1, {kMember}, true},
        {"owner removes a manager", kOwner, 1, {kManager}, true},
        {"member leaves", kMember, 1, {kMember}, true},
        {"manager leaves", kManager, 1, {kManager}, true},
        {"member removes another", kMember, 1, {kManager}, false},
        {"member removes itself and another", kMember, 1, {kMember, kManager}, false},
        {"manager removes the owner", kManager, 1, {kOwner}, false},
        {"owner leaves", kOwner, 1, {kOwner}, false},
        {"owner removes a list naming itself", kOwner, 1, {kMember, kOwner}, false},
    };
    int64_t roomid = kRoom;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Thirteen cases use groups 7002 to 7014. The snapshot is taken after the group is made,
        // so it differs later only if the call changed something.
        make_group(++roomid);
        Value listed = Value::list();
        for (int64_t vyid : c.listed) listed.push(vyid);
        std::string before = snapshot();
        Value reply =
            client(c.actor, "room_set_user", Value::of({{"roomid", roomid}, {"edittype", c.edittype}, {"vyid", listed}}));
        if (!c.allowed) {
            EXPECT_EQ(reply, denied());
            EXPECT_EQ(snapshot(), before);
            continue;
        }
        EXPECT_EQ(reply["status"], Value(true));
        Roles now = roles(roomid);
        // After an add each listed user must have a membership, after a removal none.
        for (int64_t vyid : c.listed) EXPECT_EQ(now.count(vyid), c.edittype == 0 ? 1u : 0u) << vyid;
    }
}

TEST_P(RoomMembersTest, ConcurrentAddsOfOneUserLeaveOneMembership) {
    std::vector<std::thread> adders;
    // All eight threads add the same two users, so a check for existence followed by a separate
    // insert could store a user twice. The three memberships from set-up plus two new ones make 5.
    for (int i = 0; i < 8; ++i)
        adders.emplace_back([this] {
            from_node("room_set_user",
                      Value::of({{"roomid", kRoom}, {"edittype", 0}, {"vyid", Value::list({kOutsider, kOtherMember})}}));
        });
    for (std::thread& adder : adders) adder.join();
    // Counts rows because roles() would hide a duplicate.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomuser WHERE roomid = ?", {kRoom}), 5);
}

TEST_P(RoomMembersTest, ManagerChangesNeverTouchTheOwner) {
    struct Case {
        const char* what;
        int64_t target;
        int64_t edittype;
        // Number of memberships changed, which serves two checks: it is the result in the reply,
        // and it equals the edittype of the target's row. A changed row is stamped 1, while the
        // owner's untouched row keeps the 0 from join.
        int64_t matched;
        Roles after;
    } cases[] = {
        {"member made manager", kMember, 0, 1, {{kOwner, O}, {kManager, M}, {kMember, M}}},
        {"manager made member", kManager, 4, 1, {{kOwner, O}, {kManager, P}, {kMember, P}}},
        {"owner made manager", kOwner, 0, 0, {{kOwner, O}, {kManager, M}, {kMember, P}}},
        {"owner made member", kOwner, 1, 0, {{kOwner, O}, {kManager, M}, {kMember, P}}},
    };
    int64_t roomid = kRoom;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_group(++roomid);
        Value reply = client(kOwner, "room_set_manager",
                             Value::of({{"roomid", roomid}, {"vyid", c.target}, {"edittype", c.edittype}}));
        // Aiming at the owner is no error: status stays true and only result 0 shows that nothing
        // matched.
        EXPECT_EQ(reply, Value::of({{"result", c.matched}, {"status", true}, {"roomid", roomid}, {"edittype", c.edittype}}));
        EXPECT_EQ(roles(roomid), c.after);
        EXPECT_EQ(numint(membership(c.target, roomid)["edittype"]), c.matched);
    }
}

TEST_P(RoomMembersTest, OnlyTheOwnerSetsManagers) {
    std::string before = snapshot();
    for (int64_t actor : {kManager, kMember, kOutsider}) {
        SCOPED_TRACE(actor);
        EXPECT_EQ(client(actor, "room_set_manager", Value::of({{"roomid", kRoom}, {"vyid", kMember}, {"edittype", 0}})),
                  denied());
        // The request names kOwner as vyid, yet the call is refused: rights come from the token,
        // not from what the request claims.
        EXPECT_EQ(client(actor, "room_set_allmanager",
                         Value::of({{"roomid", kRoom}, {"vyid", kOwner}, {"vyidlist", Value::list({kMember})}})),
                  denied());
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_P(RoomMembersTest, TheWholeManagerSetIsReplacedAndAnnounced) {
    struct Case {
        const char* what;
        std::vector<int64_t> listed;
        // The listed users become managers and every other manager falls back to member.
        // kOtherMember starts as manager, so in the first case it keeps the role while kManager
        // loses it. Naming the owner leaves the owner's role alone, though the announcement still
        // carries the name.
        Roles after;
        std::string text;
    } cases[] = {
        {"two members", {kMember, kOtherMember}, {{kOwner, O}, {kManager, P}, {kMember, M}, {kOtherMember, M}},
         "Max,Nina变更为群管理员!"},
        {"nobody", {}, {{kOwner, O}, {kManager, P}, {kMember, P}, {kOtherMember, P}}, "变更为群管理员!"},
        {"the owner", {kOwner}, {{kOwner, O}, {kManager, P}, {kMember, P}, {kOtherMember, P}}, "Olga变更为群管理员!"},
    };
    int64_t roomid = kRoom;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_group(++roomid);
        // Gives the group a second manager, so that two have to be demoted.
        join(roomid, kOtherMember, M);
        Value listed = Value::list();
        for (int64_t vyid : c.listed) listed.push(vyid);
        // The acting user is the token's, whatever the request names.
        Value reply = client(kOwner, "room_set_allmanager",
                             Value::of({{"roomid", roomid}, {"vyid", kMember}, {"vyidlist", listed}}));
        // result is 2 even when nobody is listed, so it counts the two managers demoted, not the
        // users promoted.
        EXPECT_EQ(reply, Value::of({{"result", 2}, {"status", true}, {"roomid", roomid}}));
        EXPECT_EQ(roles(roomid), c.after);
        // The demotion stamps edittype, which join had stored as 0.
        EXPECT_EQ(numint(membership(kManager, roomid)["edittype"]), 1);
        EXPECT_EQ(notices(roomid), std::vector<Value>{notice(kOwner, c.text)});
    }
}

TEST_P(RoomMembersTest, HandingOverMovesTheOwnerRoleAndTellsTheGroup) {
    // Read beforehand so that the check is for a rise of exactly one, whatever the starting
    // number.
    int64_t version = numint(group_row()["iversion"]);
    Value reply = client(kOwner, "room_edit_createuser", Value::of({{"roomid", kRoom}, {"desvyid", kMember}}));
    EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"roomid", kRoom}}));
    EXPECT_EQ(roles(), (Roles{{kOwner, P}, {kManager, M}, {kMember, O}}));
    Value group = group_row();
    EXPECT_EQ(numint(group["createvyid"]), kMember);
    EXPECT_EQ(numint(group["iversion"]), version + 1);
    // The notice is sent in the name of the new owner, not of the one who handed over.
    EXPECT_EQ(notices(), std::vector<Value>{notice(kMember, "Max成为新群主!")});
}

TEST_P(RoomMembersTest, TheNodeMayHandAGroupToANonMember) {
    Value reply = from_node("room_edit_createuser", Value::of({{"roomid", kRoom}, {"desvyid", kOutsider}}));
    // result counts the heir's membership: 1 for a member in the test above, 0 here. The old owner
    // is still demoted, so the group row names kOutsider while no membership holds the owner role.
    EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", true}, {"roomid", kRoom}}));
    EXPECT_EQ(numint(group_row()["createvyid"]), kOutsider);
    EXPECT_EQ(roles(), (Roles{{kOwner, P}, {kManager, M}, {kMember, P}}));
    EXPECT_EQ(notices(), std::vector<Value>{notice(kOutsider, "Otto成为新群主!")});
}

TEST_P(RoomMembersTest, ConcurrentHandOversLeaveOneOwner) {
    join(kRoom, kOtherMember, P);
    std::vector<std::thread> handovers;
    // heir is captured by value because the loop variable changes while the threads run; the rest
    // may be captured by reference since they are joined before the test ends.
    for (int64_t heir : {kManager, kMember, kOtherMember})
        handovers.emplace_back([&, heir] {
            from_node("room_edit_createuser", Value::of({{"roomid", kRoom}, {"desvyid", heir}}));
        });
    for (auto& handover : handovers) handover.join();
    int owners = 0;
    int64_t owner = 0;
    // A hand-over writes both roomuser and room. Mixed-up runs could leave two owners, or an owner
    // other than createvyid. Which heir wins is open, so the test asks only for one owner and for
    // agreement between the tables.
    for (auto [vyid, usertype] : roles())
        if (usertype == O) ++owners, owner = vyid;
    EXPECT_EQ(owners, 1);
    EXPECT_EQ(numint(group_row()["createvyid"]), owner);
}

TEST_P(RoomMembersTest, AFailedHandOverChangesNothingAndAnnouncesNothing) {
    // With roomuser gone the role changes must fail, while room can still be written. An unchanged
    // createvyid shows that the two succeed or fail together.
    ASSERT_TRUE(db().exec("DROP TABLE roomuser").ok);
    Value reply = from_node("room_edit_createuser", Value::of({{"roomid", kRoom}, {"desvyid", kMember}}));
    EXPECT_EQ(reply["status"], Value(false));
    EXPECT_EQ(numint(group_row()["createvyid"]), kOwner);
    EXPECT_TRUE(notices().empty());
}

TEST_P(RoomMembersTest, ClientsHandAGroupOverOnlyAsOwnerOrAdministratorAndOnlyToAMember) {
    constexpr int64_t kAdmin = 9100;
    // Starts from the default auth settings and replaces just the administrator list, so the other
    // auth values stay as they were. kAdmin has no membership in any group.
    Value auth = default_settings()["auth"];
    auth.set("admins", Value::list({kAdmin}));
    set_setting("auth", auth);
    struct Case {
        const char* what;
        int64_t actor;
        int64_t new_owner;
        // A manager or member cannot take the group for itself. An administrator may act without
        // belonging to the group, but like the owner may hand it only to someone who is a member;
        // only the internal road goes beyond that.
        bool allowed;
    } cases[] = {
        {"manager", kManager, kManager, false},
        {"member", kMember, kMember, false},
        {"owner to an outsider", kOwner, kOutsider, false},
        {"administrator to an outsider", kAdmin, kOutsider, false},
        {"administrator to a member", kAdmin, kMember, true},
    };
    int64_t roomid = kRoom;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_group(++roomid);
        std::string before = snapshot();
        Value reply = client(c.actor, "room_edit_createuser", Value::of({{"roomid", roomid}, {"desvyid", c.new_owner}}));
        if (!c.allowed) {
            EXPECT_EQ(reply, denied());
            EXPECT_EQ(snapshot(), before);
            continue;
        }
        EXPECT_EQ(roles(roomid)[c.new_owner], O);
        EXPECT_EQ(numint(group_row(roomid)["createvyid"]), c.new_owner);
    }
}

TEST_P(RoomMembersTest, TheMemberListCarriesFlagsAndDisplayRecords) {
    // Needs no roomid, because set-up leaves a single group with one row per member.
    ASSERT_TRUE(db().exec("UPDATE roomuser SET gagorder = 1, shield = 1 WHERE vyid = ?", {kMember}).ok);
    ASSERT_TRUE(db().exec("UPDATE roomuser SET disturbing = 1 WHERE vyid = ?", {kManager}).ok);
    // The caller is not in the group: the list is readable without a membership.
    Value reply = client(kOutsider, "room_get_roomuser", Value::of({{"roomid", kRoom}}));
    Value members = reply["roomuser"];
    ASSERT_EQ(members.seq_len(), 3u);
    std::map<int64_t, Value> by_vyid;
    // Value lists count from 1. Keying the entries by vyid keeps the test free of the order in
    // which members are listed.
    for (int64_t i = 1; i <= int64_t(members.seq_len()); ++i) by_vyid[members[i]["vyid"].as_integer()] = members[i];
    Value max = by_vyid[kMember];
    // Compares the whole entry, so an added or missing field fails too. name and id repeat data of
    // the member beside userinfo.
    EXPECT_EQ(max, Value::of({{"vyid", kMember},
                              {"usertype", P},
                              {"gagorder", 1},
                              {"shield", 1},
                              {"disturbing", 0},
                              {"userinfo", getvyidinfo(db(), kMember)},
                              {"name", "Max"},
                              {"id", kMember}}));
    // The owner's mute flag was never written, and the list gives it as 0 instead of leaving it
    // out.
    EXPECT_EQ(by_vyid[kOwner]["gagorder"], Value(0));
    EXPECT_EQ(by_vyid[kOwner]["usertype"], Value(O));
    EXPECT_EQ(by_vyid[kManager]["disturbing"], Value(1));
}

TEST_P(RoomMembersTest, AGroupWithoutMembersListsNone) {
    // No group 7051 exists; the answer is an empty list, not an error.
    Value reply = client(kOwner, "room_get_roomuser", Value::of({{"roomid", kRoom + 50}}));
    EXPECT_EQ(reply, Value::of({{"roomuser", Value::record()}}));
}

// TEST_P bodies run only through an instantiation, here once per database label, with the database
// named in the test name.
INSTANTIATE_TEST_SUITE_P(RoomMembers, RoomMembersTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
