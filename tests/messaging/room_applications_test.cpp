// Applications to chat groups, department groups and the group search of the "room" module,
// on both databases: what is stored, which messages go to whom, and the client refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/lib/profile.h"
#include "messaging/application_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// The applicant starts without a role in kRoom. A role found after an agreement, or a missing one
// after a refusal, therefore comes from the answer under test.
constexpr int64_t kApplicant = kOutsider;  // Otto
constexpr int64_t kApplicantLink = kOutsiderLink;
constexpr int64_t kFirstRoomid = 100001;  // the seeded counter plus one
// The exact text expected in roomtypeinfo, so key order and spacing count. The orgid is quoted
// here although the creation request sends the number 12.
constexpr const char* kDepartmentKey = R"({"orgid":"12","deptno":"001002"})";

// The helpers turn one client request into one call and hand back the whole reply, so that a test
// can compare it field for field. The tests then look at the tables and at the frames sent to each
// link to see what the request did.
class RoomApplicationsTest : public ApplicationTest {
protected:
    // The acting user travels outside the data. This matters for answers, where the data's own
    // vyid names somebody else, the applicant.
    Value room(int64_t vyid, const std::string& function, Value data) {
        return as_client("room", vyid, function, std::move(data));
    }
    // The fixed texts are the ones the first test looks for in the stored rows, so change both
    // together. The roomid can be replaced to aim at another group.
    Value apply(int64_t vyid, int64_t roomid = kRoom) {
        return room(vyid, "room_setuserapply",
                    Value::of({{"roomid", roomid}, {"msg", "let me in"}, {"desname", "d"}, {"applyfrom", "qr"}}));
    }
    // The answerer is the client and the applicant goes into the vyid field. Status 1 agrees, 2
    // refuses, and 0 would leave the application pending, which a client is denied.
    Value answer(int64_t answerer, int64_t applicant, int64_t status) {
        return room(answerer, "room_setroomanswer",
                    Value::of({{"vyid", applicant}, {"roomid", kRoom}, {"status", status}, {"msg", "fine"}}));
    }
    // Ordered by id so that index 0 is a fixed row for the tests that look at one application.
    std::vector<Value> applications() { return rows("SELECT * FROM roomapply ORDER BY id"); }
    // The room-message frames the link got, as {type, from, msg}.
    std::vector<Value> room_messages_on(int64_t link) {
        std::vector<Value> found;
        // Frames with another op are passed over, and the rest keep their order. The result has
        // the shape of message(), so a test compares type, sender and text while the other frame
        // fields stay out of it.
        for (const Value& frame : frames_on(link))
            if (frame["op"] == Value("roommsg"))
                found.push_back(Value::of({{"type", frame["type"]}, {"from", frame["vyid"]}, {"msg", frame["msg"]}}));
        return found;
    }
    void add_department_organisation() {
        // The number beside a user decides who may create department groups in the tests below:
        // the users with 1 and 0 succeed, the user with 2 is refused. kOwner is the organisation's
        // creator and becomes the owner of its groups.
        add_organisation(12, kOwner, {{kManager, 1}, {kMember, 2}, {kOtherMember, 0}});
    }
    Value create_department_group(int64_t actor) {
        // The request says roomtype 0, yet the stored group is expected to have 1: the handler
        // sets the type itself.
        return room(actor, "room_dept_create",
                    Value::of({{"orgid", 12}, {"deptno", "001002"}, {"roomname", "Dept"}, {"roomtype", 0}}));
    }
    // A join_status of 0 joins and 1 leaves. Another number, such as 2, gets an absent reply.
    Value dept_join(int64_t vyid, int64_t roomid, int64_t join_status) {
        return room(vyid, "room_dept_joinuser", Value::of({{"roomid", roomid}, {"join_status", join_status}}));
    }
    // Both keys are plain Values so that a test can send the organisation as the number 12 or the
    // text "12", or pass Value() for a missing department.
    Value dept_list(int64_t vyid, Value orgid, Value deptno) {
        return room(vyid, "room_dept_list", Value::of({{"orgid", std::move(orgid)}, {"deptno", std::move(deptno)}}));
    }
};

TEST_P(RoomApplicationsTest, ApplyingTwiceStoresTwoApplicationsAndSendsTheOwnerTwoMessages) {
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(apply(kApplicant),
                  Value::of({{"result", 1}, {"status", true}, {"vyid", kApplicant}, {"roomid", kRoom}}));
    std::vector<Value> stored = applications();
    ASSERT_EQ(stored.size(), 2u);
    for (const Value& row : stored) {
        EXPECT_EQ(numint(row["vyid"]), kApplicant);
        // Status 0 marks an application that still waits for its answer; the answers below turn it
        // into 1 or 2.
        EXPECT_EQ(numint(row["status"]), 0);
        EXPECT_EQ(numint(row["answerunread"]), 1);
        EXPECT_EQ(row["applymsg"], Value("let me in"));
        EXPECT_EQ(row["desname"], Value("d"));
        EXPECT_EQ(row["applyfrom"], Value("qr"));
    }
    // One 111 message per application, sent in the applicant's name. The manager gets none,
    // although a manager may answer.
    Value application = message(111, kApplicant, "let me in");
    EXPECT_EQ(messages_on(kOwnerLink), (std::vector<Value>{application, application}));
    EXPECT_TRUE(messages_on(kManagerLink).empty());

    // Clearing the frames first makes the empty check below speak of the refused request alone.
    // The text from everything() does the same for the database.
    host().forget_sent();
    std::string before = everything();
    EXPECT_EQ(apply(kApplicant, kRoom + 1),
              Value::of({{"result", -1}, {"status", false}, {"vyid", kApplicant}, {"roomid", kRoom + 1}}));
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(host().sent_ws().empty());
}

TEST_P(RoomApplicationsTest, AManagersAgreementAnnouncesTheNewMemberBeforeAddingThem) {
    apply(kApplicant);
    apply(kApplicant);
    host().forget_sent();
    EXPECT_EQ(answer(kManager, kApplicant, 1),
              Value::of({{"result", 0}, {"status", true}, {"vyid", kApplicant}, {"roomid", kRoom}}));
    // A single answer settles both pending applications of this user, and each row gets the
    // status, the answer text and the unread mark.
    for (const Value& row : applications()) {
        EXPECT_EQ(numint(row["status"]), 1);
        EXPECT_EQ(row["answermsg"], Value("fine"));
        EXPECT_EQ(numint(row["applyunread"]), 1);
    }
    EXPECT_EQ(roles()[kApplicant], room_role::kMember);
    // The announcement carries the owner as its sender, even though the manager gave the answer.
    std::vector<Value> joined{message(92, kOwner, "Otto 加入群聊!")};
    for (int64_t link : {kOwnerLink, kManagerLink, kMemberLink}) EXPECT_EQ(room_messages_on(link), joined) << link;
    // The applicant is a member by now but got no announcement, which shows that it went out
    // before the membership was stored. Swapping the two steps would put a 92 frame on this link.
    EXPECT_TRUE(room_messages_on(kApplicantLink).empty());
    // The owner's two copies do not stand for the two applications: the refusal test has one
    // application and expects two copies as well. The applicant gets one.
    EXPECT_EQ(messages_on(kOwnerLink), (std::vector<Value>{message(112, kOwner, ""), message(112, kOwner, "")}));
    EXPECT_EQ(messages_on(kApplicantLink), std::vector<Value>{message(112, kOwner, "")});

    // A member already: no second membership, the same announcements.
    apply(kMember);
    host().forget_sent();
    EXPECT_EQ(answer(kOwner, kMember, 1)["result"], Value(0));
    // The member's existing row must be reused. A second row would make the count 2, and a changed
    // role would show in the next line.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomuser WHERE roomid = ? AND vyid = ?", {kRoom, kMember}), 1);
    EXPECT_EQ(roles()[kMember], room_role::kMember);
    // Here the person announced does receive the announcement, because the membership was there
    // before the answer.
    EXPECT_EQ(room_messages_on(kMemberLink), std::vector<Value>{message(92, kOwner, "Max 加入群聊!")});
    EXPECT_EQ(messages_on(kMemberLink), std::vector<Value>{message(112, kOwner, "")});
}

TEST_P(RoomApplicationsTest, ARefusalStoresItsStatusAndSends113ToOwnerAndApplicant) {
    apply(kApplicant);
    host().forget_sent();
    EXPECT_EQ(answer(kOwner, kApplicant, 2)["status"], Value(true));
    EXPECT_EQ(numint(applications()[0]["status"]), 2);
    // count() is used because operator[] would create a missing entry with 0, and 0 is the stored
    // number of the owner's role.
    EXPECT_EQ(roles().count(kApplicant), 0u);
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(messages_on(kOwnerLink), (std::vector<Value>{message(113, kOwner, ""), message(113, kOwner, "")}));
    EXPECT_EQ(messages_on(kApplicantLink), std::vector<Value>{message(113, kOwner, "")});
}

TEST_P(RoomApplicationsTest, TheNodeAnswersAsItIsTold) {
    // No application was made before this call. The node's own request needs neither an
    // application nor an answerer and still creates the membership.
    Value reply =
        as_node("room", "room_setroomanswer", Value::of({{"vyid", kApplicant}, {"roomid", kRoom}, {"status", 1}}));
    EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", true}, {"vyid", kApplicant}, {"roomid", kRoom}}));
    EXPECT_EQ(roles()[kApplicant], room_role::kMember);
    // The two failures have their own codes: -1 for a user number of 0 and -2 for the group number
    // 1. Both echo the numbers they were given.
    EXPECT_EQ(as_node("room", "room_setroomanswer", Value::of({{"vyid", 0}, {"roomid", kRoom}, {"status", 1}})),
              Value::of({{"result", -1}, {"status", false}, {"vyid", 0}, {"roomid", kRoom}}));
    EXPECT_EQ(as_node("room", "room_setroomanswer", Value::of({{"vyid", kApplicant}, {"roomid", 1}, {"status", 1}})),
              Value::of({{"result", -2}, {"status", false}, {"vyid", kApplicant}, {"roomid", 1}}));
    // Administrators answer as clients too.
    apply(kOtherMember);
    EXPECT_EQ(answer(kAdmin, kOtherMember, 1)["status"], Value(true));
    EXPECT_EQ(roles()[kOtherMember], room_role::kMember);
}

TEST_P(RoomApplicationsTest, ClientRefusalsChangeNoRowAndSendNothing) {
    // The setup leaves one pending and one answered application of each kind, for a group and for
    // a friend. A case can then be refused for the reason it names: the plain member, for
    // instance, tries to answer an application that really is pending.
    add_department_organisation();
    apply(kApplicant);
    apply(kOtherMember);
    // This refusal gives the "already given" case its answered row. A later agreement must not
    // overturn it.
    answer(kOwner, kOtherMember, 2);
    // The owner may create this group. Its number is kept to show at the end that it is the one
    // department group stored.
    int64_t department_room = numint(create_department_group(kOwner)["roomid"]);
    auto friends_answer = [this](int64_t answerer, int64_t applicant) {
        return friends(answerer, "sys_user_setfriendanswer", Value::of({{"vyid", applicant}, {"status", 1}}));
    };
    // This friend application stays pending, so the third user's attempt fails because it was
    // addressed to kMember, not because it is missing.
    friends(kApplicant, "sys_user_setfriendapply", Value::of({{"tovyid", kMember}}));
    friends(kOtherMember, "sys_user_setfriendapply", Value::of({{"tovyid", kMember}}));
    friends(kMember, "sys_user_setfriendanswer", Value::of({{"vyid", kOtherMember}, {"status", 2}}));

    // The calls are stored as functions so that none runs before the loop has taken its picture of
    // the database.
    struct Case {
        const char* what;
        std::function<Value()> call;
    } cases[] = {
        {"friend answer without an application", [&] { return friends_answer(kMember, kOwner); }},
        {"friend answer already given", [&] { return friends_answer(kMember, kOtherMember); }},
        {"friend answer by a third user", [&] { return friends_answer(kOwner, kApplicant); }},
        {"group answer by an outsider", [&] { return answer(kOtherMember, kApplicant, 1); }},
        {"group answer by a plain member", [&] { return answer(kMember, kApplicant, 1); }},
        {"group answer by the applicant", [&] { return answer(kApplicant, kApplicant, 1); }},
        {"group answer without an application", [&] { return answer(kOwner, kMember, 1); }},
        {"group answer already given", [&] { return answer(kOwner, kOtherMember, 1); }},
        {"group answer that leaves it pending", [&] { return answer(kOwner, kApplicant, 0); }},
        {"department join into a plain group", [&] { return dept_join(kApplicant, kRoom, 0); }},
        {"department leave of a plain group", [&] { return dept_join(kMember, kRoom, 1); }},
        {"department join into no group", [&] { return dept_join(kApplicant, kRoom + 5, 0); }},
        {"department group by a plain member", [&] { return create_department_group(kMember); }},
        {"department group by an outsider", [&] { return create_department_group(kApplicant); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().forget_sent();
        std::string before = everything();
        // The same reply is expected whatever the reason, so a client cannot tell a group that
        // does not exist from one where it lacks the role.
        EXPECT_EQ(c.call(), permission_denied());
        EXPECT_EQ(everything(), before);
        EXPECT_TRUE(host().sent_ws().empty());
    }
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM room WHERE roomtype = 1"), 1);
    EXPECT_EQ(department_room, kFirstRoomid);
}

TEST_P(RoomApplicationsTest, TheApplicationListShowsTheOwnersGroupsAndOwnApplicationsByDay) {
    // Rows go in directly because the list is grouped by createdate, and a real application would
    // not let the test choose its day.
    auto stored = [&](int64_t vyid, int64_t roomid, const std::string& when) {
        ASSERT_TRUE(db().exec("INSERT INTO roomapply (vyid, roomid, status, createdate, applymsg, desname, applyfrom, "
                              "answerunread, applyunread) VALUES (?, ?, 0, ?, 'm', '', '', 1, 0)",
                              {vyid, roomid, when})
                        .ok);
    };
    constexpr int64_t kOtherRoom = 7100;  // owned by Nina
    ASSERT_TRUE(
        db().exec("INSERT INTO room (roomid, roomname, createvyid) VALUES (?, 'other', ?)", {kOtherRoom, kOtherMember})
            .ok);
    // For kOwner the first and third rows count as applications to an owned group and the second
    // as an own application, which makes 3. For kApplicant the first and fourth are own
    // applications, which makes 2. The fourth row concerns kOwner in neither way.
    stored(kApplicant, kRoom, "2026-04-01 08:00:00");
    stored(kOwner, kOtherRoom, "2026-04-02 08:00:00");
    stored(kMember, kRoom, "2026-04-02 09:00:00");
    stored(kApplicant, kOtherRoom, "2026-04-03 09:00:00");

    Value owners = room(kOwner, "room_getroomapplylist", Value::record());
    EXPECT_EQ(owners["total"], Value(3));
    Value days = owners["slist"];
    // The three rows fall on two days. Lists are read from index 1, so days[1] is the newest day,
    // 2026-04-02, with two applications.
    ASSERT_EQ(days.seq_len(), 2u);
    EXPECT_EQ(days[1]["cdate"], Value("2026-04-02"));
    EXPECT_EQ(days[1]["count"], Value(2));
    // The day's roomid agrees with its newest entry, the 09:00 application to kRoom, and not with
    // the 08:00 one to the other group.
    EXPECT_EQ(days[1]["roomid"], Value(kRoom));
    Value newest = days[1]["datelist"][1];
    EXPECT_EQ(newest["vyid"], Value(kMember));
    EXPECT_EQ(newest["status"], Value(0));
    EXPECT_EQ(newest["applymsg"], Value("m"));
    EXPECT_EQ(newest["vyidinfo"], getvyidinfo(db(), kMember));
    EXPECT_EQ(newest["roominfo"], getroominfo(db(), kRoom));
    EXPECT_EQ(days[1]["datelist"][2]["roomid"], Value(kOtherRoom));
    EXPECT_EQ(days[2]["cdate"], Value("2026-04-01"));

    // Both applications of 2026-04-02 belong to other users and to groups this user does not own,
    // so that day is left out.
    Value applicants = room(kApplicant, "room_getroomapplylist", Value::record());
    EXPECT_EQ(applicants["total"], Value(2));
    EXPECT_EQ(applicants["slist"][1]["cdate"], Value("2026-04-03"));
    EXPECT_EQ(applicants["slist"][2]["cdate"], Value("2026-04-01"));
}

TEST_P(RoomApplicationsTest, DepartmentGroupsAreCreatedListedJoinedAndLeft) {
    add_department_organisation();
    host().forget_sent();
    EXPECT_EQ(create_department_group(kOwner),
              Value::of({{"result", 1}, {"status", true}, {"roomid", kFirstRoomid}, {"edittype", 0}}));
    Value group = group_row(kFirstRoomid);
    // Besides the key and the type, the handler fills in what the request left out: the default
    // logo, and the group's name as its remark.
    EXPECT_EQ(group["roomtypeinfo"], Value(kDepartmentKey));
    EXPECT_EQ(numint(group["roomtype"]), 1);
    EXPECT_EQ(numint(group["createvyid"]), kOwner);
    EXPECT_EQ(group["logopath"], Value("/img/group.png"));
    EXPECT_EQ(group["roomremark"], Value("Dept"));
    EXPECT_EQ(roles(kFirstRoomid), (std::map<int64_t, int64_t>{{kOwner, room_role::kOwner}}));
    EXPECT_TRUE(notices(kFirstRoomid).empty());
    // Creating a department group is silent, unlike room_create, which sends a welcome to the
    // members.
    EXPECT_TRUE(host().sent_ws().empty());

    // The organisation's administrators and the node's administrators create them too; the
    // organisation's creator owns every one.
    for (int64_t actor : {kManager, kOtherMember, kAdmin}) {
        SCOPED_TRACE(actor);
        int64_t roomid = numint(create_department_group(actor)["roomid"]);
        EXPECT_EQ(numint(group_row(roomid)["createvyid"]), kOwner);
    }

    auto listed = [&](int64_t join_status) {
        return Value::of({{"roomid", kFirstRoomid}, {"roomname", "Dept"}, {"join_status", join_status}});
    };
    // The first group and the three from the loop share organisation and department, so creating
    // again adds another group instead of returning the old one. The text "12" finds them as the
    // number 12 does.
    EXPECT_EQ(dept_list(kApplicant, "12", "001002")["roomlist"].seq_len(), 4u);
    EXPECT_EQ(dept_list(kApplicant, 12, "001002")["roomlist"][1], listed(0));
    EXPECT_EQ(dept_join(kApplicant, kFirstRoomid, 0), Value::of({{"result", 1}, {"status", true}}));
    EXPECT_EQ(dept_list(kApplicant, 12, "001002")["roomlist"][1], listed(1));
    // Joining again is a failure with a text, which the concurrent test below uses to count the
    // losing requests.
    EXPECT_EQ(dept_join(kApplicant, kFirstRoomid, 0), Value::of({{"result", 0}, {"status", 0}, {"msg", "加入失败"}}));
    EXPECT_EQ(dept_join(kApplicant, kFirstRoomid, 1), Value::of({{"result", 1}, {"status", true}}));
    // Leaving without a membership succeeds with result 0, as nothing was removed.
    EXPECT_EQ(dept_join(kApplicant, kFirstRoomid, 1), Value::of({{"result", 0}, {"status", true}}));
    // The owner gets the same reply as a user who is not in the group, but the membership stays,
    // as the role map in the next line shows.
    EXPECT_EQ(dept_join(kOwner, kFirstRoomid, 1), Value::of({{"result", 0}, {"status", true}}));
    EXPECT_EQ(roles(kFirstRoomid), (std::map<int64_t, int64_t>{{kOwner, room_role::kOwner}}));
    EXPECT_TRUE(dept_join(kApplicant, kFirstRoomid, 2).is_absent());

    // "001" is the beginning of "001002" yet finds nothing, so the department number is compared
    // as a whole. An empty result is an empty record, while a missing deptno throws.
    EXPECT_EQ(dept_list(kApplicant, 12, "001"), Value::of({{"roomlist", Value::record()}}));
    EXPECT_EQ(dept_list(kApplicant, 13, "001002"), Value::of({{"roomlist", Value::record()}}));
    EXPECT_THROW(dept_list(kApplicant, 12, Value()), std::runtime_error);
}

TEST_P(RoomApplicationsTest, ADepartmentGroupOfAnUnknownOrganisationIsAnErrorAndStoresNothing) {
    std::string before = everything();
    for (Value orgid : {Value(99), Value()}) {
        Value fields = Value::of({{"orgid", orgid}, {"deptno", "001"}});
        EXPECT_THROW(as_node("room", "room_dept_create", fields), std::runtime_error);
    }
    // Organisation 12 does not exist yet at this point, and the department is missing too.
    EXPECT_THROW(as_node("room", "room_dept_create", Value::of({{"orgid", 12}})), std::runtime_error);
    EXPECT_EQ(everything(), before);
    add_department_organisation();
    // The group gets the first number, so the failed attempts above have used up none.
    EXPECT_EQ(as_node("room", "room_dept_create", Value::of({{"orgid", 12}, {"deptno", "001"}}))["roomid"],
              Value(kFirstRoomid));
}

TEST_P(RoomApplicationsTest, TenJoinsAtOnceGiveOneMembership) {
    add_department_organisation();
    int64_t roomid = numint(create_department_group(kOwner)["roomid"]);
    std::atomic<int> joined = 0;
    std::atomic<int> failed = 0;
    std::vector<std::thread> joiners;
    for (int i = 0; i < 10; ++i)
        joiners.emplace_back([&] {
            // The ten threads send the same request, and the replies are sorted into success and
            // failure. One and nine add up to ten, so no thread got some third reply.
            Value reply = dept_join(kApplicant, roomid, 0);
            if (reply == Value::of({{"result", 1}, {"status", true}})) ++joined;
            if (reply["msg"] == Value("加入失败")) ++failed;
        });
    for (std::thread& t : joiners) t.join();
    EXPECT_EQ(joined, 1);
    EXPECT_EQ(failed, 9);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid, kApplicant}), 1);
}

TEST_P(RoomApplicationsTest, TheSearchPagesMatchesNewestFirst) {
    constexpr int64_t kFirstHike = 8001;
    // The rows grow newer with i: "hike 0" is dated 100 seconds ago and "hike 8" 92, which puts
    // 8009 first and 8001 last.
    for (int64_t i = 0; i < 9; ++i)
        ASSERT_TRUE(db().exec("INSERT INTO room (roomid, roomname, roomremark, logopath, createvyid, createdate) "
                              "VALUES (?, ?, 'r', '/l.png', ?, ?)",
                              {kFirstHike + i, "hike " + std::to_string(i), kManager, seconds_ago(100 - i)})
                        .ok);
    // This membership makes inroom 1 for the newest match, while the second one must show 0.
    join(kFirstHike + 8, kMember, room_role::kMember);
    auto search = [&](Value fields) { return room(kMember, "room_srhroom", std::move(fields)); };

    Value first = search(Value::of({{"itype", 1}, {"swhere", "hike"}, {"pagelimit", 8}}));
    EXPECT_EQ(first["totalrecord"], Value(9));
    // The value fits the number of the last page counted from 0: nine matches at eight a page fill
    // page 0 and leave one for page 1.
    EXPECT_EQ(first["totalpage"], Value(1));
    EXPECT_EQ(first["status"], Value(true));
    EXPECT_EQ(first["result"], Value(0));
    ASSERT_EQ(first["slist"].seq_len(), 8u);
    EXPECT_EQ(first["slist"][1], Value::of({{"roomid", kFirstHike + 8},
                                            {"roomname", "hike 8"},
                                            {"roomremark", "r"},
                                            {"logopath", "/l.png"},
                                            {"createvyid", kManager},
                                            {"inroom", 1},
                                            {"vyidinfo", getvyidinfo(db(), kManager)}}));
    EXPECT_EQ(first["slist"][2]["inroom"], Value(0));
    // Without a pagelimit, page 1 still holds just the ninth match, so the default page size is 8.
    Value second = search(Value::of({{"itype", 1}, {"swhere", "hike"}, {"page", 1}}));
    ASSERT_EQ(second["slist"].seq_len(), 1u);
    EXPECT_EQ(second["slist"][1]["roomid"], Value(kFirstHike));

    // A "%" taken as a LIKE wildcard would match all nine names, so 0 shows that it is escaped. A
    // limit of 0 or below still reports nine matches but lists none, and its totalpage of 0 shows
    // that no division by the limit takes place.
    struct Case {
        const char* what;
        Value fields;
        int64_t totalrecord;
        int64_t totalpage;
        size_t listed;
    } cases[] = {
        {"a group number", Value::of({{"itype", 1}, {"swhere", std::to_string(kFirstHike + 3)}}), 1, 0, 1},
        {"newest groups", Value::of({{"itype", 0}, {"swhere", "hike"}}), 0, 0, 8},
        {"wildcards taken literally", Value::of({{"itype", 1}, {"swhere", "%"}}), 0, 0, 0},
        {"page limit 0", Value::of({{"itype", 1}, {"swhere", "hike"}, {"pagelimit", 0}}), 9, 0, 0},
        {"negative page limit", Value::of({{"itype", 2}, {"swhere", "hike"}, {"pagelimit", -3}}), 9, 0, 0},
        {"negative page", Value::of({{"itype", 1}, {"swhere", "hike"}, {"page", -1}}), 9, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value reply = search(c.fields);
        EXPECT_EQ(reply["totalrecord"], Value(c.totalrecord));
        EXPECT_EQ(reply["totalpage"], Value(c.totalpage));
        EXPECT_EQ(reply["slist"].seq_len(), c.listed);
    }
    EXPECT_EQ(search(Value::of({{"itype", 1}, {"swhere", kFirstHike + 3}}))["slist"][1]["roomname"], Value("hike 3"));
    // Without a search text the reply is a bare refusal, with no list and no totals.
    EXPECT_EQ(search(Value::of({{"itype", 1}})), Value::of({{"result", -1}, {"status", false}}));
}

TEST_P(RoomApplicationsTest, RepliesCarryAtMostTheSetNumberOfRows) {
    set_setting("messaging", Value::of({{"max_list_rows", 3}}));
    for (int64_t i = 0; i < 7; ++i)
        ASSERT_TRUE(
            db().exec("INSERT INTO room (roomid, roomname, createvyid) VALUES (?, 'hike', ?)", {8001 + i, kOwner}).ok);
    // The setting of 3 overrides the requested 10 and also drives the page count: seven matches
    // give pages 0, 1 and 2, whereas a limit of 10 would give 0. The total still reports the seven
    // matches.
    Value found = room(kMember, "room_srhroom", Value::of({{"itype", 1}, {"swhere", "hike"}, {"pagelimit", 10}}));
    EXPECT_EQ(found["slist"].seq_len(), 3u);
    EXPECT_EQ(found["totalrecord"], Value(7));
    EXPECT_EQ(found["totalpage"], Value(2));

    for (int i = 0; i < 4; ++i) apply(kApplicant);
    Value list = room(kOwner, "room_getroomapplylist", Value::record());
    EXPECT_EQ(list["total"], Value(4));
    // The day's count covers the three rows kept under the limit, while total above still reports
    // four.
    EXPECT_EQ(list["slist"][1]["count"], Value(3));
}

// The TEST_P bodies run once for each label given here, and test_database_name supplies the suffix
// that tells the runs apart.
INSTANTIATE_TEST_SUITE_P(RoomApplications, RoomApplicationsTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
