// Muting in chat groups and a member's own flags, on both databases.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "messaging/room_member_fixture.h"
#include "messaging/room_muting.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Checks the mute flags of a group and its members, how they combine with the role into one
// effective state, and the shield and disturbing flags that members set for themselves. A mute
// change writes its flags and posts a notice in the group; a change of a member's own flag is
// pushed as a frame to that member's links. Tests of pushes bind links first, then clear the
// recorded traffic, so that only frames caused by the call are counted. All calls come in on the
// gateway road.
constexpr int64_t kMaxPhone = 31;
constexpr int64_t kMaxPc = 32;
constexpr int64_t kMaxPcSecond = 33;
constexpr int64_t kRelayLink = 77;
constexpr const char* kMuteSuffix = "对禁言进行了设置!";

class RoomMutingTest : public RoomMemberTest {
protected:
    void SetUp() override {
        RoomMemberTest::SetUp();
        // Adds a second plain member, so that a list can mute one member and leave another alone.
        join(kRoom, kOtherMember, room_role::kMember);
    }

    // Members whose own flag is 1.
    std::set<int64_t> muted() {
        // An unset flag and a stored 0 both count as not muted here; telling them apart takes a
        // look at the row itself.
        std::set<int64_t> found;
        for (const Value& row : rows("SELECT vyid FROM roomuser WHERE roomid = ? AND gagorder = 1", {kRoom}))
            found.insert(numint(row["vyid"]));
        return found;
    }
    int64_t version() { return numint(group_row()["iversion"]); }
    Value mute(int64_t actor, Value data) {
        data.set("roomid", kRoom);
        return client(actor, "room_set_gagorder", std::move(data));
    }
    // Asks as kOutsider, which also shows that the state can be read without being in the group.
    Value gag_state(int64_t vyid) {
        return client(kOutsider, "room_get_gagorder", Value::of({{"roomid", kRoom}, {"vyid", vyid}}));
    }
    // Filters by op, so other frames on the link do not disturb the counts.
    std::vector<Value> parameter_frames(int64_t link) {
        std::vector<Value> found;
        for (const Value& frame : frames_on(link))
            if (frame["op"] == Value("setroomparameter")) found.push_back(frame);
        return found;
    }
};

TEST_P(RoomMutingTest, EffectiveMuteFollowsRoleGroupFlagAndOwnFlag) {
    // Flags: absent stands for a column never set, which reads as 0.
    struct Case {
        int64_t usertype;
        Value group, own;
        // Usertype 0 is not muted by either flag. Usertype 1 escapes the group-wide flag but not
        // its own: {1, 1, 0} gives 0 and {1, 0, 1} gives 1. For usertype 2 either flag is enough.
        // An unknown usertype such as 5 is not muted even with both set.
        int64_t finally;
    } cases[] = {
        {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 1, 1, 0},  //
        {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 1, 1}, {1, 1, 1, 1},  //
        {2, 0, 0, 0}, {2, 1, 0, 1}, {2, 0, 1, 1}, {2, 1, 1, 1},  //
        {2, {}, {}, 0}, {2, 1, {}, 1}, {1, {}, 1, 1},            //
        {5, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("usertype " + json_write(Value::list({c.usertype, c.group, c.own})));
        // All cases share one group, so each must overwrite the group flag, the role and the own
        // flag, or a value from the previous case would leak in.
        ASSERT_TRUE(db().exec("UPDATE room SET gagorder = ? WHERE roomid = ?", {c.group, kRoom}).ok);
        // The role comes from the membership row: kMember counts as usertype 0 here although the
        // group row still names kOwner.
        ASSERT_TRUE(db().exec("UPDATE roomuser SET usertype = ?, gagorder = ? WHERE roomid = ? AND vyid = ?",
                              {c.usertype, c.own, kRoom, kMember})
                        .ok);
        EXPECT_EQ(gag_state(kMember), Value::of({{"code", 0},
                                                 {"gagorder", numint(c.own)},
                                                 {"roomgagorder", numint(c.group)},
                                                 {"usertype", c.usertype},
                                                 {"finally", c.finally}}));
    }
}

TEST_P(RoomMutingTest, AMissingGroupOrMembershipIsNamed) {
    // kOwner has no membership in group 7002 either, yet the answer is -1: the group is looked up
    // before the membership.
    EXPECT_EQ(client(kOwner, "room_get_gagorder", Value::of({{"roomid", kRoom + 1}, {"vyid", kOwner}})),
              Value::of({{"code", -1}, {"err", "群不存在！"}}));
    // Leaves through the real function, so the check covers a membership that once existed.
    client(kMember, "room_set_user", Value::of({{"roomid", kRoom}, {"edittype", 1}, {"vyid", Value::list({kMember})}}));
    EXPECT_EQ(gag_state(kMember), Value::of({{"code", -2}, {"err", "用户不在此群中！"}}));
}

TEST_P(RoomMutingTest, EachKindOfChangeSetsItsFlagsAndAnnouncesItself) {
    struct Step {
        const char* what;
        int64_t actor;
        // The steps run in order on one group, and each expectation builds on the state left by
        // the step before.
        Value request;
        // The full set after the step. edittype 1 replaces the set: from {kManager, kMember},
        // listing kOtherMember and the owner leaves only kOtherMember, and that request's gagorder
        // 0 has no effect. edittype 2 touches just the listed users: unmuting kMember and
        // kOtherMember out of three leaves kManager.
        std::set<int64_t> muted;
        int64_t group_flag;
        // Only the group-wide flag, edittype 0, raises iversion; changes to members leave it
        // alone.
        int64_t version_raise;
    } steps[] = {
        {"group-wide on", kOwner, Value::of({{"edittype", 0}, {"gagorder", 1}}), {}, 1, 1},
        {"list B, C", kManager, Value::of({{"edittype", 1}, {"vyidlist", Value::list({kManager, kMember})}}),
         {kManager, kMember}, 1, 0},
        {"list A and the owner", kOwner, Value::of({{"edittype", 1}, {"gagorder", 0},
                                                    {"vyidlist", Value::list({kOtherMember, kOwner})}}),
         {kOtherMember}, 1, 0},
        {"single users muted", kOwner, Value::of({{"edittype", 2}, {"gagorder", 1},
                                                  {"vyidlist", Value::list({kManager, kMember, kOwner})}}),
         {kManager, kMember, kOtherMember}, 1, 0},
        {"single users unmuted", kManager, Value::of({{"edittype", 2}, {"gagorder", 0},
                                                      {"vyidlist", Value::list({kMember, kOtherMember})}}),
         {kManager}, 1, 0},
        {"group-wide off", kManager, Value::of({{"edittype", 0}, {"gagorder", 0}}), {kManager}, 0, 1},
    };
    size_t posted = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        int64_t before = version();
        Value reply = mute(s.actor, s.request);
        EXPECT_EQ(reply["status"], Value(true));
        EXPECT_EQ(reply["roomid"], Value(kRoom));
        EXPECT_EQ(reply["edittype"], s.request["edittype"]);
        EXPECT_EQ(muted(), s.muted);
        // The owner is listed in two steps, yet the column must stay unset: the owner is skipped,
        // not written with 0.
        EXPECT_TRUE(membership(kOwner)["gagorder"].is_absent());
        EXPECT_EQ(numint(group_row()["gagorder"]), s.group_flag);
        EXPECT_EQ(version(), before + s.version_raise);
        std::vector<Value> stored = notices();
        // One notice per step, even when several members change. This has to be an ASSERT, as
        // back() on an empty list would be undefined.
        ASSERT_EQ(stored.size(), ++posted);
        std::string name = s.actor == kOwner ? "Olga" : "Mia";
        EXPECT_EQ(stored.back(), notice(s.actor, name + kMuteSuffix));
    }
}

TEST_P(RoomMutingTest, ReplyCarriesTheLastStatement) {
    // Two members are muted, but the last user listed is not in the group, so the last statement
    // changes no row and result is 0.
    Value listed = mute(kOwner, Value::of({{"edittype", 2}, {"gagorder", 1},
                                           {"vyidlist", Value::list({kMember, kOtherMember, kOutsider})}}));
    EXPECT_EQ(listed, Value::of({{"result", 0}, {"status", true}, {"roomid", kRoom}, {"edittype", 2}}));
    // Without a list no statement runs, so the reply has neither result nor status.
    Value empty = mute(kOwner, Value::of({{"edittype", 2}, {"gagorder", 1}}));
    EXPECT_EQ(empty, Value::of({{"roomid", kRoom}, {"edittype", 2}}));
}

TEST_P(RoomMutingTest, RefusedAndUnknownChangesLeaveEverythingAsItWas) {
    std::string before = snapshot();
    // The owner has the right to mute, so this reply is not the refusal: an unknown edittype gets
    // its own answer, with result false and code -1.
    EXPECT_EQ(mute(kOwner, Value::of({{"edittype", 5}, {"gagorder", 1}, {"vyidlist", Value::list({kMember})}})),
              Value::of({{"result", false}, {"code", -1}, {"roomid", kRoom}, {"edittype", 5}}));
    for (int64_t actor : {kMember, kOutsider}) {
        SCOPED_TRACE(actor);
        EXPECT_EQ(mute(actor, Value::of({{"edittype", 0}, {"gagorder", 1}})), denied());
        EXPECT_EQ(mute(actor, Value::of({{"edittype", 1}, {"vyidlist", Value::list({kManager})}})), denied());
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(notices().empty());
}

TEST_P(RoomMutingTest, OwnFlagChangeReachesEveryLinkOfTheMemberAndNoRelay) {
    // Three links for one member, two of them on the same kind of device, and one link for the
    // owner that must stay silent.
    bind(kMember, {{"phone", kMaxPhone}, {"pc", kMaxPc}, {"pc", kMaxPcSecond}});
    bind(kOwner, {{"pc", 11}});
    // Sets the other flag first, to show that changing disturbing (type 1) leaves shield as it is.
    ASSERT_TRUE(db().exec("UPDATE roomuser SET shield = 1 WHERE vyid = ?", {kMember}).ok);
    host().forget_sent();
    // The acting user is the token's: the request's vyid is ignored.
    Value reply = client(kMember, "setroomparameter",
                         Value::of({{"roomid", kRoom}, {"vyid", kOwner}, {"type", 1}, {"edittype", 1},
                                    {"websocket_name", kMaxPc}}));
    EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"roomid", kRoom}, {"edittype", 1}, {"type", 1}}));
    Value row = membership(kMember);
    EXPECT_EQ(numint(row["disturbing"]), 1);
    EXPECT_EQ(numint(row["shield"]), 1);
    // The request named kOwner, whose flag must not move.
    EXPECT_EQ(numint(membership(kOwner)["disturbing"]), 0);

    for (int64_t link : {kMaxPhone, kMaxPc, kMaxPcSecond}) {
        SCOPED_TRACE(link);
        std::vector<Value> pushed = parameter_frames(link);
        ASSERT_EQ(pushed.size(), 1u);
        Value frame = pushed.front();
        // The time differs from run to run, so it is only checked for being there and then removed
        // before the exact comparison.
        EXPECT_FALSE(frame["sendtime"].as_text().empty());
        frame.remove("sendtime");
        // websocket_name is copied from the request into every frame, so the named link gets the
        // push as well, with the same content as the others.
        EXPECT_EQ(frame, Value::of({{"cmd", "msg"},
                                    {"op", "setroomparameter"},
                                    {"vyid", kMember},
                                    {"code", 0},
                                    {"roomid", kRoom},
                                    {"type", 1},
                                    {"edittype", 1},
                                    {"websocket_name", kMaxPc}}));
    }
    EXPECT_TRUE(frames_on(11).empty());
    // None of these links was bound through a front node, so nothing may be relayed.
    EXPECT_TRUE(host().sent().empty());
}

TEST_P(RoomMutingTest, AMemberBehindAFrontNodeAlsoGetsTheRelayedCopy) {
    bind(kMember, {{"phone", kMaxPhone}}, kRelayLink, "front-link-9");
    host().forget_sent();
    // The flag is stored as 1 for an edittype of 7, while the pushed frames carry the 7 unchanged.
    client(kMember, "setroomparameter", Value::of({{"roomid", kRoom}, {"type", 0}, {"edittype", 7}, {"websocket_name", 4}}));
    EXPECT_EQ(numint(membership(kMember)["shield"]), 1);
    ASSERT_EQ(parameter_frames(kMaxPhone).size(), 1u);
    // The direct frame keeps the request's websocket_name.
    EXPECT_EQ(parameter_frames(kMaxPhone).front()["websocket_name"], Value(4));
    std::vector<Value> relayed = relayed_on(kRelayLink);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed.front()["op"], Value("setroomparameter"));
    EXPECT_EQ(relayed.front()["edittype"], Value(7));
    EXPECT_EQ(relayed.front()["transresult"], Value(2000));
    EXPECT_EQ(relayed.front()["ws_vyid"], Value(kMember));
    // In the relayed copy the request's 4 gives way to the link name given at bind, and ws_vyid
    // names the member it is meant for.
    EXPECT_EQ(relayed.front()["websocket_name"], Value("front-link-9"));
}

TEST_P(RoomMutingTest, FlagsTurnOffAndAnUnknownTypeChangesNothingButIsStillPushed) {
    bind(kMember, {{"phone", kMaxPhone}});
    ASSERT_TRUE(db().exec("UPDATE roomuser SET shield = 1, disturbing = 1 WHERE vyid = ?", {kMember}).ok);
    // The missing edittype counts as 0, which turns the flag off and appears as 0 in the reply.
    Value off = client(kMember, "setroomparameter", Value::of({{"roomid", kRoom}, {"type", 0}}));
    EXPECT_EQ(off, Value::of({{"result", 1}, {"status", true}, {"roomid", kRoom}, {"edittype", 0}, {"type", 0}}));
    EXPECT_EQ(numint(membership(kMember)["shield"]), 0);

    std::string before = snapshot();
    host().forget_sent();
    // Type 3 stands for no flag: status is false and no row changes, but the member's link still
    // gets the frame. A failed change therefore does not hold back the push.
    Value unknown = client(kMember, "setroomparameter", Value::of({{"roomid", kRoom}, {"type", 3}, {"edittype", 1}}));
    EXPECT_EQ(unknown["status"], Value(false));
    EXPECT_EQ(unknown["type"], Value(3));
    EXPECT_EQ(snapshot(), before);
    std::vector<Value> pushed = parameter_frames(kMaxPhone);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed.front()["type"], Value(3));
    // A websocket_name missing from the request is left out of the frame, not sent empty.
    EXPECT_FALSE(pushed.front().has("websocket_name"));
}

TEST_P(RoomMutingTest, AnOfflineMemberGetsNothingAndTheChangeStillHolds) {
    // No link is bound, so storing the flag must not depend on having someone to push to.
    Value reply = client(kMember, "setroomparameter", Value::of({{"roomid", kRoom}, {"type", 1}, {"edittype", 1}}));
    EXPECT_EQ(reply["status"], Value(true));
    EXPECT_EQ(numint(membership(kMember)["disturbing"]), 1);
    EXPECT_TRUE(host().sent_ws().empty());
    EXPECT_TRUE(host().sent().empty());
}

TEST_P(RoomMutingTest, TheParameterReadAnswersNothing) {
    // The reply is an absent value, which is not the same as an empty record.
    EXPECT_TRUE(client(kMember, "getroomparameter", Value::of({{"roomid", kRoom}})).is_absent());
}

INSTANTIATE_TEST_SUITE_P(RoomMuting, RoomMutingTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
