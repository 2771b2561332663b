// Chat-group numbers, creation, deletion, settings, notices and reads, on both databases.
#include "messaging/room_groups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/modules.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "messaging/direct_fixture.h"
#include "messaging/room_roles.h"
#include "messaging/schema.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// The check statements in the role test below spell out 3001 and 3003, so a change of these
// numbers must be carried over there.
constexpr int64_t kOwner = 3001;
constexpr int64_t kManager = 3002;
constexpr int64_t kMember = 3003;
constexpr int64_t kStranger = 3004;
constexpr int64_t kAdmin = 9001;
constexpr int64_t kOwnerLink = 11;
constexpr int64_t kMemberLink = 31;
constexpr int64_t kStrangerLink = 41;
constexpr int64_t kFirstRoomid = 100001;  // the seeded counter plus one

// The order matches the codes -1 to -5 that a failed deletion returns. snapshot() and the deletion
// test go through this list, so a new table with rows per group is covered once it is added here.
const char* const kGroupTables[] = {"roommessage", "roomuser", "room", "roomnotice", "roommessagelist"};

// Requests reach the handlers straight from the module's function table, without a connection in
// between. as_user() and internal() differ in the road and in whether a token user comes along,
// which is what the handlers' role checks depend on.
class RoomGroupsTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        // The base class comes first, because the lines below already use the node's settings and
        // the database.
        MessagingNodeTest::SetUp();
        // Starting from the present auth settings keeps the other entries when the whole section
        // is written back with the new administrator.
        Value auth = node().settings.tree["auth"];
        auth.set("admins", Value::list({kAdmin}));
        set_setting("auth", auth);
        // The stranger is an ordinary user without a membership, so a refusal of that user comes
        // from the missing role and not from an unknown number.
        for (int64_t vyid : {kOwner, kManager, kMember, kStranger}) add_user(vyid, "user" + std::to_string(vyid));
        functions_ = shipped_modules()["room"];
    }

    // The token names the actor. Several tests put a different vyid or createvyid into the data to
    // show that a client cannot act as somebody else that way.
    Value as_user(int64_t vyid, const std::string& function, Value data) {
        // The call receives a pointer to this local value, which stays alive until run() has
        // returned.
        Value tokenuser = Value::of({{"vyid", vyid}});
        return run(Road::Gateway, function, std::move(data), &tokenuser);
    }
    // With no token user the handler takes the acting user from the data, so creation requests on
    // this road must carry createvyid.
    Value internal(const std::string& function, Value data) {
        return run(Road::Internal, function, std::move(data), nullptr);
    }

    // A group of the owner with the manager and the member, as activities create them.
    int64_t make_group(const std::string& name = "Team") {
        Value reply = internal("room_create", Value::of({{"createvyid", kOwner},
                                                         {"roomname", name},
                                                         {"userlist", Value::list({kManager, kMember})}}));
        int64_t roomid = numint(reply["roomid"]);
        // Creation gives the listed users the plain member role, so the manager's role is set
        // directly in the table.
        EXPECT_TRUE(db().exec("UPDATE roomuser SET usertype = ? WHERE roomid = ? AND vyid = ?",
                              {room_role::kManager, roomid, kManager})
                        .ok);
        return roomid;
    }

    // The row is absent when there is no such group, which the deletion test relies on.
    Value group_row(int64_t roomid) { return db().first("SELECT * FROM room WHERE roomid = ?", {roomid}).row; }
    int64_t rows_of(const std::string& table, int64_t roomid) {
        // A table name cannot be bound as a parameter and is joined into the text. The callers
        // pass names written in this file.
        return count("SELECT COUNT(*) AS n FROM " + table + " WHERE roomid = ?", {roomid});
    }

    // Messages with their delivery rows and notices of two members.
    void fill_group(int64_t roomid) {
        // The group number in the msgid keeps the ids of two filled groups apart, for example
        // 100001a and 100002a.
        for (const std::string suffix : {"a", "b"}) {
            std::string msgid = std::to_string(roomid) + suffix;
            ASSERT_TRUE(db().exec("INSERT INTO roommessage (msgid, sendvyid, roomid, message, type, status, op, "
                                  "created) VALUES (?, ?, ?, 'hello', 0, 0, 'roommsg', ?)",
                                  {msgid, kOwner, roomid, seconds_ago(5)})
                            .ok);
            // A delivery row shares its msgid with the message above and names one receiver.
            ASSERT_TRUE(db().exec("INSERT INTO roommessagelist (msgid, sendvyid, roomid, tovyid, status, senddate) "
                                  "VALUES (?, ?, ?, ?, 0, ?)",
                                  {msgid, kOwner, roomid, kMember, seconds_ago(5)})
                            .ok);
        }
        for (int64_t author : {kOwner, kMember}) add_notice(roomid, author, "notice", seconds_ago(5));
    }

    void add_notice(int64_t roomid, int64_t author, const std::string& text, const std::string& createdate) {
        // Writing to the table directly lets a test choose the date and use authors who are not
        // members, which the handler would not allow a client.
        ASSERT_TRUE(db().exec("INSERT INTO roomnotice (noticeid, roomid, vyid, notice, createdate, editdate) "
                              "VALUES (?, ?, ?, ?, ?, ?)",
                              {uuid(), roomid, author, text, createdate, createdate})
                        .ok);
    }

    // Everything a refused request must leave as it was.
    Value snapshot(int64_t roomid) {
        Value all = Value::record();
        // The fixed order makes two snapshots of unchanged rows compare equal. Whole rows are
        // taken, so a changed column such as iversion shows up as well as a missing row.
        for (const char* table : kGroupTables)
            all.set(table, row_list(rows("SELECT * FROM " + std::string(table) + " WHERE roomid = ? ORDER BY 1, 2, 3, 4",
                                         {roomid})));
        return all;
    }

private:
    Value run(Road road, const std::string& function, Value data, const Value* tokenuser) {
        // The handler runs in the calling thread and its exceptions reach the test, which is why
        // EXPECT_THROW works on these calls.
        Call call{node(), road, "room", function, std::move(data), tokenuser, nullptr, nullptr};
        return functions_.at(function)(call);
    }

    FunctionTable functions_;
};

TEST_P(RoomGroupsTest, NumbersComeFromTheCounterAndFailWithoutIt) {
    // Both roads draw on the same counter and each request uses up a number: the client gets
    // 100001 and the node's call 100002.
    EXPECT_EQ(as_user(kStranger, "sys_org_getroomid", Value::record()), Value(kFirstRoomid));
    EXPECT_EQ(internal("sys_org_getroomid", Value::record()), Value(kFirstRoomid + 1));

    // With the counter row gone there is no number to give. Creation must throw before it stores a
    // group, which the count of 0 confirms.
    ASSERT_TRUE(db().exec("DELETE FROM sys_parameter WHERE paramname = 'maxroomid'").ok);
    EXPECT_THROW(internal("sys_org_getroomid", Value::record()), std::runtime_error);
    EXPECT_THROW(internal("room_create", Value::of({{"createvyid", kOwner}})), std::runtime_error);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM room"), 0);
}

TEST_P(RoomGroupsTest, CreationMakesTheTokenUserOwnerAndAddsEachOtherUserOnce) {
    // The list names the owner again, one member twice and a 0. Three rows must remain: the owner
    // is not added a second time, the repeat is dropped and 0 is skipped. The createvyid of the
    // data loses against the token user.
    Value reply = as_user(kOwner, "room_create",
                          Value::of({{"createvyid", kStranger},
                                     {"roomname", "Team"},
                                     {"userlist", Value::list({kOwner, kMember, kMember, kManager, 0})}}));
    EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"roomid", kFirstRoomid}, {"edittype", 0}}));

    std::vector<Value> members =
        rows("SELECT vyid, usertype, edittype FROM roomuser WHERE roomid = ? ORDER BY vyid", {kFirstRoomid});
    // A wrong size ends the test here, because the loop below reads the expected table by the same
    // index.
    ASSERT_EQ(members.size(), 3u);
    const int64_t expected[][2] = {{kOwner, room_role::kOwner}, {kManager, room_role::kMember}, {kMember, room_role::kMember}};
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(numint(members[i]["vyid"]), expected[i][0]);
        EXPECT_EQ(numint(members[i]["usertype"]), expected[i][1]);
        EXPECT_EQ(numint(members[i]["edittype"]), 0);
    }
    EXPECT_EQ(numint(group_row(kFirstRoomid)["createvyid"]), kOwner);
}

TEST_P(RoomGroupsTest, ABareNumberAsTheUserListIsAListOfOne) {
    // A client may send one user as a number or as text holding a number, and both must give a
    // membership.
    for (Value userlist : {Value(kMember), Value(std::to_string(kMember))}) {
        int64_t roomid = numint(
            as_user(kOwner, "room_create", Value::of({{"roomname", "Pair"}, {"userlist", userlist}}))["roomid"]);
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid, kMember}), 1);
    }
}

TEST_P(RoomGroupsTest, CreationStoresDefaultsForWhatTheRequestLeavesOut) {
    struct Case {
        const char* name;
        Value request;
        Value stored;  // column -> value; numbers compared as numbers
    };
    // The stored value lists just the columns a case is about. The remark falls back to the name,
    // so a group without a name has both empty, and the searchmsg sent as text "1" is read back as
    // the number 1.
    const Case cases[] = {
        {"defaults", Value::of({{"roomname", "Team"}}),
         Value::of({{"roomname", "Team"}, {"roomproperty", 1}, {"logopath", "/img/group.png"}, {"roomremark", "Team"},
                    {"roomtype", 0}, {"roomtypeinfo", ""}, {"searchmsg", 0}, {"iversion", 1}, {"usercount", 1},
                    {"istatus", 0}})},
        {"no name", Value::record(), Value::of({{"roomname", ""}, {"roomremark", ""}})},
        {"given", Value::of({{"roomname", "Dept"}, {"roomproperty", 3}, {"logopath", "/img/d.png"},
                             {"roomremark", "r"}, {"roomtype", 1}, {"roomtypeinfo", "d1"}, {"searchmsg", "1"}}),
         Value::of({{"roomproperty", 3}, {"logopath", "/img/d.png"}, {"roomremark", "r"}, {"roomtype", 1},
                    {"roomtypeinfo", "d1"}, {"searchmsg", 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value request = c.request;
        // These requests have no token user, so the owner must come from the data.
        request.set("createvyid", kOwner);
        int64_t roomid = numint(internal("room_create", request)["roomid"]);
        Value row = group_row(roomid);
        for (const auto& [column, value] : c.stored.as_record()) {
            const Value& stored = row[column];
            // Numbers pass through numint so that the comparison does not depend on the type in
            // which a database returns the column.
            if (value.is_number()) EXPECT_EQ(numint(stored), value.as_integer()) << column.as_text();
            else EXPECT_EQ(stored, value) << column.as_text();
        }
    }
}

TEST_P(RoomGroupsTest, WelcomeReachesEveryMemberAddedAtCreation) {
    bind(kOwner, {{"pc", kOwnerLink}});
    bind(kMember, {{"phone", kMemberLink}});
    // The stranger is connected too. An empty link at the end therefore shows that the welcome
    // went to the members and not to everybody online.
    bind(kStranger, {{"phone", kStrangerLink}});
    int64_t roomid = numint(as_user(kOwner, "room_create",
                                    Value::of({{"roomname", "Team"}, {"userlist", Value::list({kMember})}}))["roomid"]);

    const std::string welcome = "欢迎大家加入Team！";
    for (int64_t link : {kOwnerLink, kMemberLink}) {
        std::vector<Value> frames = frames_on(link);
        // Exactly one frame per link: the owner gets the welcome once, as sender and member alike.
        ASSERT_EQ(frames.size(), 1u) << link;
        EXPECT_EQ(frames[0]["op"], Value("roommsg"));
        EXPECT_EQ(frames[0]["msg"], Value(welcome));
        EXPECT_EQ(frames[0]["vyid"], Value(kOwner));
        EXPECT_EQ(frames[0]["roomid"], Value(roomid));
        EXPECT_EQ(frames[0]["type"], Value(0));
    }
    EXPECT_TRUE(frames_on(kStrangerLink).empty());
    // The welcome is also kept as an ordinary group message from the owner, with the text that was
    // sent.
    Value stored = db().first("SELECT sendvyid, message, type, op FROM roommessage WHERE roomid = ?", {roomid}).row;
    EXPECT_EQ(stored["message"], Value(welcome));
    EXPECT_EQ(stored["op"], Value("roommsg"));
    EXPECT_EQ(numint(stored["sendvyid"]), kOwner);
}

TEST_P(RoomGroupsTest, CreationWhoseGroupRowFailsAddsNobodyAndSendsNothing) {
    // The group is placed on the number the counter will hand out next, so the insert of the new
    // group collides with it.
    ASSERT_TRUE(db().exec("INSERT INTO room (roomid, roomname, createvyid) VALUES (?, 'taken', ?)",
                          {kFirstRoomid, kStranger})
                    .ok);
    bind(kMember, {{"phone", kMemberLink}});
    Value reply = internal("room_create", Value::of({{"createvyid", kOwner},
                                                     {"roomname", "Team"},
                                                     {"userlist", Value::list({kMember})}}));
    EXPECT_EQ(reply["status"], Value(false));
    // On a database failure the result holds a non-empty error text instead of a number.
    EXPECT_TRUE(reply["result"].is_text() && !reply["result"].as_text().empty()) << json_write(reply);
    EXPECT_EQ(reply["roomid"], Value(kFirstRoomid));
    EXPECT_EQ(reply["edittype"], Value(0));
    // The members and the welcome depend on the group row. Were they written regardless, the new
    // users would end up in the stranger's group.
    EXPECT_EQ(rows_of("roomuser", kFirstRoomid), 0);
    EXPECT_EQ(rows_of("roommessage", kFirstRoomid), 0);
    EXPECT_TRUE(frames_on(kMemberLink).empty());
    EXPECT_EQ(group_row(kFirstRoomid)["roomname"], Value("taken"));
}

TEST_P(RoomGroupsTest, ConcurrentCreationsNeverShareANumber) {
    constexpr int kThreads = 4;
    constexpr int kEach = 8;
    // The outer vector has its full size before the threads start, and a thread appends just to
    // its own entry, so no lock is needed.
    std::vector<std::vector<int64_t>> numbers(kThreads);
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // An exception that left the thread function would end the whole test program, so
                // it is counted as a failure instead.
                try {
                    Value reply = internal("room_create", Value::of({{"createvyid", kOwner}, {"roomname", "g"}}));
                    if (reply["status"] != Value(true)) ++failures;
                    numbers[t].push_back(numint(reply["roomid"]));
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    std::set<int64_t> distinct;
    for (const auto& list : numbers) distinct.insert(list.begin(), list.end());
    // Four threads with eight groups each must yield 32 different numbers. A number handed out
    // twice would make the set smaller.
    EXPECT_EQ(distinct.size(), size_t(kThreads * kEach));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM room"), kThreads * kEach);
    // Usertype 0 is the owner's role, so this counts one owner per group.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomuser WHERE usertype = 0"), kThreads * kEach);
}

TEST_P(RoomGroupsTest, ConcurrentDuplicateWritesNeverDoubleARowNorFail) {
    int64_t roomid = make_group();
    constexpr int kThreads = 6;
    std::atomic<int64_t> added = 0;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The threads race to add the same user. The one whose insert takes effect reports a
            // count of 1, the others 0 without an error, so the sum must be 1.
            DbResult joined = add_member_once(db(), roomid, kStranger, room_role::kMember);
            if (!joined.ok) ++failures;
            added += joined.count;
            // Whether a thread's notice is the first one or replaces another's, the reply must be
            // a success with result 1, and one row may remain.
            Value written = internal("room_set_notice", Value::of({{"roomid", roomid},
                                                                   {"vyid", kStranger},
                                                                   {"notice", "n" + std::to_string(t)}}));
            if (written["status"] != Value(true) || written["result"] != Value(1)) ++failures;
        });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid, kStranger}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomnotice WHERE roomid = ? AND vyid = ?", {roomid, kStranger}), 1);
}

TEST_P(RoomGroupsTest, DeletionRemovesEveryRowOfTheGroupOnly) {
    int64_t doomed = make_group();
    // The second group is filled in the same way, so a deletion that forgot the group number in
    // one of its statements would change this snapshot.
    int64_t kept = make_group("Other");
    fill_group(doomed);
    fill_group(kept);
    Value kept_before = snapshot(kept);

    Value reply = as_user(kOwner, "room_delete", Value::of({{"roomid", doomed}}));
    EXPECT_EQ(reply, Value::of({{"result", 2}, {"status", true}, {"roomid", doomed}, {"edittype", 2}}));
    for (const char* table : kGroupTables) EXPECT_EQ(rows_of(table, doomed), 0) << table;
    EXPECT_EQ(snapshot(kept), kept_before);

    // Nothing to remove but the row and the owner: empty deletions are successes.
    ASSERT_TRUE(db().exec("INSERT INTO room (roomid, roomname, createvyid) VALUES (7, 'bare', ?)", {kOwner}).ok);
    ASSERT_TRUE(db().exec("INSERT INTO roomuser (roomid, vyid, usertype) VALUES (7, ?, 0)", {kOwner}).ok);
    EXPECT_EQ(as_user(kOwner, "room_delete", Value::of({{"roomid", 7}})),
              Value::of({{"result", 0}, {"status", true}, {"roomid", 7}, {"edittype", 2}}));
    EXPECT_TRUE(group_row(7).is_absent());
}

TEST_P(RoomGroupsTest, AFailedDeletionStepKeepsEveryRow) {
    struct Case {
        const char* missing_table;
        int64_t code;
    };
    // A dropped table makes its step of the deletion fail, and the code tells which step it was.
    // With roommessagelist missing the reply is -5, and the rows of the other four tables must
    // still be there, so earlier deletions have to be rolled back.
    const Case cases[] = {
        {"roommessage", -1}, {"roomuser", -2}, {"room", -3}, {"roomnotice", -4}, {"roommessagelist", -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing_table);
        int64_t roomid = make_group();
        fill_group(roomid);
        Value before = snapshot(roomid);
        // The dropped table loses its rows whatever the handler does, so it is taken out of both
        // snapshots.
        before.remove(c.missing_table);
        ASSERT_TRUE(db().exec("DROP TABLE " + std::string(c.missing_table)).ok);

        Value reply = internal("room_delete", Value::of({{"roomid", roomid}}));
        EXPECT_EQ(reply, Value::of({{"result", c.code}, {"status", false}, {"roomid", roomid}}));
        // The table must exist again before the next snapshot reads it and before the next case
        // creates its group.
        ensure_tables(db(), messaging_tables());
        Value after = snapshot(roomid);
        after.remove(c.missing_table);
        EXPECT_EQ(after, before);
    }
}

TEST_P(RoomGroupsTest, ClientRequestsBeyondTheActorsRoleAreRefusedAndChangeNothing) {
    int64_t roomid = make_group();
    // The notice gives the two delete cases something to delete, so they are refused for the role
    // and not for a missing row.
    add_notice(roomid, kManager, "managers' notice", seconds_ago(9));
    struct Case {
        const char* function;
        int64_t actor;
        Value fields;
    };
    const Case cases[] = {
        {"room_delete", kMember, Value()},
        {"room_delete", kManager, Value()},
        {"room_delete", kStranger, Value()},
        {"room_edit_roomname", kMember, Value::of({{"roomname", "x"}})},
        {"room_edit_roomname", kStranger, Value::of({{"roomname", "x"}})},
        {"room_edit_roomlogo", kMember, Value::of({{"roomlogo", "/x.png"}})},
        {"room_edit_usercheck", kStranger, Value::of({{"usercheck", 1}})},
        {"room_set_notice", kStranger, Value::of({{"notice", "spam"}})},
        {"room_del_notice", kMember, Value::of({{"vyid", kManager}})},
        {"room_del_notice", kStranger, Value::of({{"vyid", kManager}})},
    };
    // One snapshot serves the whole loop, since a refused request leaves nothing for the next case
    // to build on.
    Value before = snapshot(roomid);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " by " + std::to_string(c.actor));
        // The deletion cases carry an absent value, which is replaced by a record so that the
        // roomid can be set on it.
        Value fields = c.fields.is_record() ? c.fields : Value::record();
        fields.set("roomid", roomid);
        EXPECT_EQ(as_user(c.actor, c.function, fields), permission_denied());
    }
    EXPECT_EQ(snapshot(roomid), before);
}

TEST_P(RoomGroupsTest, TextsOverTheLimitAreRefusedAndChangeNothing) {
    int64_t roomid = make_group();
    // One character over the limit of 65536, so the test also fails if the limit is raised by one.
    const std::string too_long(64 * 1024 + 1, 't');
    struct Case {
        const char* function;
        const char* field;
    };
    const Case cases[] = {{"room_edit_roomname", "roomname"}, {"room_edit_roomlogo", "roomlogo"},
                          {"room_set_notice", "notice"}, {"room_create", "roomname"}, {"room_create", "roomremark"}};
    Value before = snapshot(roomid);
    // A group created by mistake would have its own number and not appear in the snapshot of this
    // one, so the groups are counted as well.
    int64_t groups = count("SELECT COUNT(*) AS n FROM room");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.field);
        // For the roomname cases the key occurs twice, and the long text has to win over "ok" for
        // the refusal to come. The request is the owner's, so the role is not the reason for it.
        Value fields = Value::of({{"roomid", roomid}, {"roomname", "ok"}, {c.field, too_long}});
        EXPECT_EQ(as_user(kOwner, c.function, fields),
                  Value::of({{"result", -413}, {"status", false}, {"msg", "text too long"}}));
    }
    EXPECT_EQ(snapshot(roomid), before);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM room"), groups);
}

TEST_P(RoomGroupsTest, OwnersManagersMembersAndAdministratorsDoWhatTheirRoleAllows) {
    int64_t roomid = make_group();
    struct Case {
        const char* function;
        int64_t actor;
        Value fields;
        const char* check;  // a statement counting 1 once the change is made
    };
    // The cases build on each other within one group: a notice is set before it is deleted, and
    // the group's deletion comes last. The "1 - COUNT(*)" statements turn a vanished row into 1,
    // so one check fits both kinds of change. The stranger's number in the first notice must be
    // ignored.
    const Case cases[] = {
        {"room_edit_roomname", kManager, Value::of({{"roomname", "byManager"}}),
         "SELECT COUNT(*) AS n FROM room WHERE roomid = ? AND roomname = 'byManager'"},
        {"room_edit_roomlogo", kOwner, Value::of({{"roomlogo", "/img/o.png"}}),
         "SELECT COUNT(*) AS n FROM room WHERE roomid = ? AND logopath = '/img/o.png'"},
        {"room_set_notice", kMember, Value::of({{"notice", "mine"}, {"vyid", kStranger}}),
         "SELECT COUNT(*) AS n FROM roomnotice WHERE roomid = ? AND vyid = 3003 AND notice = 'mine'"},
        {"room_del_notice", kMember, Value::of({{"vyid", kMember}}),
         "SELECT 1 - COUNT(*) AS n FROM roomnotice WHERE roomid = ? AND vyid = 3003"},
        {"room_set_notice", kOwner, Value::of({{"notice", "owner's"}}),
         "SELECT COUNT(*) AS n FROM roomnotice WHERE roomid = ? AND vyid = 3001"},
        {"room_del_notice", kManager, Value::of({{"vyid", kOwner}}),
         "SELECT 1 - COUNT(*) AS n FROM roomnotice WHERE roomid = ? AND vyid = 3001"},
        {"room_delete", kAdmin, Value::record(), "SELECT 1 - COUNT(*) AS n FROM room WHERE roomid = ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " by " + std::to_string(c.actor));
        Value fields = c.fields;
        fields.set("roomid", roomid);
        EXPECT_EQ(as_user(c.actor, c.function, fields)["status"], Value(true));
        EXPECT_EQ(count(c.check, {roomid}), 1);
    }

    // The node's own handlers act without a membership.
    int64_t other = make_group();
    EXPECT_EQ(internal("room_edit_roomname", Value::of({{"roomid", other}, {"roomname", "internal"}}))["status"],
              Value(true));
    EXPECT_EQ(group_row(other)["roomname"], Value("internal"));
    EXPECT_EQ(as_user(kOwner, "room_delete", Value::of({{"roomid", other}}))["status"], Value(true));
}

TEST_P(RoomGroupsTest, EachSettingRaisesTheVersionByOneAndNoticesLeaveIt) {
    int64_t roomid = make_group();
    struct Case {
        const char* function;
        Value fields;
        const char* column;
        Value stored;
        Value edittype;
    };
    // A usercheck change answers without an edittype, which the absent Value stands for. A missing
    // roomname is stored as an empty name and raises the version like another change.
    const Case cases[] = {
        {"room_edit_roomname", Value::of({{"roomname", "Renamed"}}), "roomname", Value("Renamed"), Value(1)},
        {"room_edit_roomlogo", Value::of({{"roomlogo", "/img/new.png"}}), "logopath", Value("/img/new.png"), Value(1)},
        {"room_edit_usercheck", Value::of({{"usercheck", "2"}}), "usercheck", Value(2), Value()},
        {"room_edit_roomname", Value::record(), "roomname", Value(""), Value(1)},
    };
    // The version is read once and counted along in the loop, so a step of 0 or 2 in one case
    // fails right there.
    int64_t version = numint(group_row(roomid)["iversion"]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        Value fields = c.fields;
        fields.set("roomid", roomid);
        Value expected = Value::of({{"result", 1}, {"status", true}, {"roomid", roomid}, {"edittype", c.edittype}});
        EXPECT_EQ(as_user(kManager, c.function, fields), expected);
        Value row = group_row(roomid);
        EXPECT_EQ(numint(row["iversion"]), ++version);
        if (c.stored.is_number()) EXPECT_EQ(numint(row[c.column]), c.stored.as_integer());
        else EXPECT_EQ(row[c.column], c.stored);
    }

    as_user(kMember, "room_set_notice", Value::of({{"roomid", roomid}, {"notice", "n"}}));
    as_user(kMember, "room_del_notice", Value::of({{"roomid", roomid}, {"vyid", kMember}}));
    EXPECT_EQ(numint(group_row(roomid)["iversion"]), version);
}

TEST_P(RoomGroupsTest, ASecondNoticeKeepsTheFirstIdAndDate) {
    int64_t roomid = make_group();
    Value first = as_user(kMember, "room_set_notice", Value::of({{"roomid", roomid}, {"notice", "first"}}));
    EXPECT_EQ(first, Value::of({{"result", 1}, {"status", true}, {"roomid", roomid}, {"edittype", 1}}));
    // The old date makes a rewrite visible. With two notices set within the same second, a new
    // createdate could look like the old one.
    ASSERT_TRUE(db().exec("UPDATE roomnotice SET createdate = '2001-02-03 04:05:06'").ok);
    Value noticeid = db().first("SELECT noticeid FROM roomnotice").row["noticeid"];

    // The reply is the same for a new and for a replaced notice, so it does not tell the client
    // which of the two happened.
    EXPECT_EQ(as_user(kMember, "room_set_notice", Value::of({{"roomid", roomid}, {"notice", "second"}})), first);
    std::vector<Value> notices = rows("SELECT * FROM roomnotice WHERE roomid = ?", {roomid});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["noticeid"], noticeid);
    EXPECT_EQ(notices[0]["createdate"], Value("2001-02-03 04:05:06"));
    EXPECT_EQ(notices[0]["notice"], Value("second"));
    EXPECT_EQ(numint(notices[0]["vyid"]), kMember);

    EXPECT_EQ(as_user(kMember, "room_del_notice", Value::of({{"roomid", roomid}, {"vyid", kMember}})),
              Value::of({{"result", 1}, {"status", true}, {"roomid", roomid}}));
    EXPECT_EQ(rows_of("roomnotice", roomid), 0);
}

TEST_P(RoomGroupsTest, NoticeListPagesNewestFirst) {
    constexpr int64_t kRoom = 77;
    constexpr int64_t kNotices = 41;
    // Notice i is dated 1000 - i seconds ago and written by user 5000 + i, so a row's author tells
    // its place: 5041 is the newest and 5001 the oldest. The reader is not a member of this group.
    for (int64_t i = 1; i <= kNotices; ++i)
        add_notice(kRoom, 5000 + i, "n" + std::to_string(i), seconds_ago(1000 - i));
    // This notice is newer than the others and would head the first page if the group number were
    // not filtered.
    add_notice(kRoom + 1, 5000, "another group", seconds_ago(1));
    add_user(5000 + kNotices, "Newest");

    struct Case {
        const char* name;
        Value fields;
        int64_t pagesize, total;
        std::vector<int64_t> authors;  // first and last of the page, empty when none
    };
    // The total counts pages and rounds up: 41 notices give 3 pages of 20, 5 of 10 and 1 of 1000.
    // Pages start at 0, so page 1 of 20 runs from 5021 down to 5002. The huge page times 1000 does
    // not fit into 64 bits and must still give an empty list.
    const Case cases[] = {
        {"default size", Value::record(), 20, 3, {5041, 5022}},
        {"size 0 counts as absent", Value::of({{"page", 1}, {"pagesize", 0}}), 20, 3, {5021, 5002}},
        {"last page", Value::of({{"page", 2}}), 20, 3, {5001, 5001}},
        {"past the end", Value::of({{"page", 3}}), 20, 3, {}},
        {"negative page", Value::of({{"page", -1}}), 20, 3, {}},
        {"size 10", Value::of({{"page", "1"}, {"pagesize", "10"}}), 10, 5, {5031, 5022}},
        {"huge page", Value::of({{"page", int64_t(1) << 62}, {"pagesize", 1000}}), 1000, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value fields = c.fields;
        fields.set("roomid", kRoom);
        Value reply = as_user(kStranger, "room_get_roomnotice", fields);
        // The page comes back as a number: the text "1" as 1, and a missing page as 0.
        EXPECT_EQ(reply["page"], Value(numint(c.fields["page"])));
        EXPECT_EQ(reply["pagesize"], Value(c.pagesize));
        EXPECT_EQ(reply["total"], Value(c.total));
        const Value& page = reply["roomnotice"];
        ASSERT_TRUE(page.is_sequence());
        if (c.authors.empty()) {
            EXPECT_EQ(page.size(), 0u);
            // An empty page has no first and last entry to compare.
            continue;
        }
        ASSERT_GT(page.seq_len(), 0u);
        EXPECT_EQ(page[1]["vyid"], Value(c.authors[0]));
        // Lists count from 1, so the length is also the index of the last entry.
        EXPECT_EQ(page[int64_t(page.seq_len())]["vyid"], Value(c.authors[1]));
    }

    Value newest = as_user(kStranger, "room_get_roomnotice", Value::of({{"roomid", kRoom}}))["roomnotice"][1];
    EXPECT_EQ(newest["notice"], Value("n41"));
    EXPECT_TRUE(newest["noticeid"].is_text());
    EXPECT_TRUE(newest["createdate"].is_text());
    EXPECT_EQ(newest["userinfo"], getvyidinfo(db(), 5000 + kNotices));
    EXPECT_EQ(newest["userinfo"]["svyname"], Value("Newest"));
}

TEST_P(RoomGroupsTest, GroupListShowsEachMembershipWithItsFlags) {
    int64_t muted = make_group("Muted");
    int64_t plain = make_group("Plain");
    // The group's flags are set on one group and the member's flags on the other, so a mix-up of
    // the two gagorder columns would show.
    ASSERT_TRUE(db().exec("UPDATE room SET gagorder = 1, usercheck = 3 WHERE roomid = ?", {muted}).ok);
    ASSERT_TRUE(db().exec("UPDATE roomuser SET gagorder = 1, shield = 1, disturbing = 1 WHERE roomid = ? AND vyid = ?",
                          {plain, kMember})
                    .ok);

    // The stranger's number in the request must be ignored: the list is that of the token user,
    // who has two groups.
    Value list = as_user(kMember, "room_get_roomlist", Value::of({{"vyid", kStranger}}))["roomlist"];
    ASSERT_EQ(list.seq_len(), 2u);
    // Keyed by group number, because the test does not rely on the order of the list.
    Value by_room = Value::record();
    for (const auto& [key, entry] : list.as_record()) by_room.set(numint(entry["roomid"]), entry);
    EXPECT_EQ(by_room[muted], Value::of({{"roomid", muted}, {"roomtype", 0}, {"roomname", "Muted"},
                                         {"createvyid", kOwner}, {"logopath", "/img/group.png"}, {"istatus", 0},
                                         {"searchmsg", 0}, {"usercheck", 3}, {"roomgagorder", 1}, {"gagorder", 0},
                                         {"shield", 0}, {"disturbing", 0}}));
    EXPECT_EQ(by_room[plain]["roomgagorder"], Value(0));
    // The usercheck entry is left out for the group whose setting was not changed, while the other
    // group shows its 3.
    EXPECT_FALSE(by_room[plain].has("usercheck"));
    EXPECT_EQ(by_room[plain]["gagorder"], Value(1));
    EXPECT_EQ(by_room[plain]["shield"], Value(1));
    EXPECT_EQ(by_room[plain]["disturbing"], Value(1));

    EXPECT_EQ(as_user(kStranger, "room_get_roomlist", Value::record()), Value::of({{"roomlist", Value::record()}}));
}

TEST_P(RoomGroupsTest, OneGroupReadShowsTheRecordAndTheAskersFlags) {
    int64_t roomid = make_group();
    // Both flags get the same value so that one expected number per case covers the pair.
    ASSERT_TRUE(db().exec("UPDATE roomuser SET shield = 1, disturbing = 1 WHERE roomid = ? AND vyid = ?",
                          {roomid, kMember})
                    .ok);
    struct Case {
        const char* name;
        Road road;
        int64_t asker;
        int64_t roomid;
        int64_t flags;
    };
    // A user without a membership, a request without a user and a group that does not exist are
    // all successes with flags of 0.
    const Case cases[] = {
        {"member", Road::Gateway, kMember, roomid, 1},
        {"not a member", Road::Gateway, kStranger, roomid, 0},
        {"no user", Road::Internal, 0, roomid, 0},
        {"no such group", Road::Gateway, kMember, 999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value fields = Value::of({{"roomid", c.roomid}, {"vyid", c.asker}});
        Value reply = c.road == Road::Internal ? internal("room_get_room", fields)
                                               : as_user(c.asker, "room_get_room", fields);
        EXPECT_EQ(reply, Value::of({{"roominfo", getroominfo(db(), c.roomid)},
                                    {"status", true},
                                    {"shield", c.flags},
                                    {"disturbing", c.flags}}));
    }
    // For a missing group the record is a placeholder with the removed name, so the last case
    // above compares against that and not against an absent value.
    EXPECT_EQ(getroominfo(db(), 999)["roomname"], Value(kRemovedName));
    EXPECT_EQ(getroominfo(db(), roomid)["roomname"], Value("Team"));
}

// Each label from test_database_labels() gives a separate run of the tests above, named by
// test_database_name.
INSTANTIATE_TEST_SUITE_P(RoomGroups, RoomGroupsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
