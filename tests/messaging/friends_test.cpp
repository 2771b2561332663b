// The "friends" module on both databases: applications and answers with their messages,
// friend rows, blacklists, search, the socket-road pair, and answers and adds given at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/lib/profile.h"
#include "messaging/application_fixture.h"
#include "messaging/friend_applications.h"
#include "messaging/send.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Max applies to Otto; Nina stands by.
constexpr int64_t kA = kMember;
constexpr int64_t kB = kOutsider;
constexpr int64_t kC = kOtherMember;
constexpr int64_t kALink = kMemberLink;
constexpr int64_t kBLink = kOutsiderLink;
// An id without an account; an application to it is stored all the same, with an empty desname.
constexpr int64_t kNoAccount = 3900;

// Wraps the client calls of the "friends" module, so that each test names the acting user first
// and the other user second.
class FriendsTest : public ApplicationTest {
protected:
    // Fills in "hello" unless the case brings its own msg, while tovyid is always set from the
    // argument.
    Value apply(int64_t from, int64_t to, Value extra = Value::record()) {
        extra.set("tovyid", to);
        if (!extra.has("msg")) extra.set("msg", "hello");
        return friends(from, "sys_user_setfriendapply", extra);
    }
    // The caller is the one who answers, and vyid in the data names the applicant. Status 1 agrees
    // and 2 refuses.
    Value answer(int64_t answerer, int64_t applicant, int64_t status, Value extra = Value::record()) {
        extra.set("vyid", applicant);
        extra.set("status", status);
        return friends(answerer, "sys_user_setfriendanswer", extra);
    }
    // A relation has a direction: the row belongs to the owner, and the other user's view is a row
    // of its own. The result is absent when there is no row.
    Value friend_row(int64_t owner, int64_t friend_vyid) {
        return db().first("SELECT * FROM userfriend WHERE vyid = ? AND friendvyid = ?", {owner, friend_vyid}).row;
    }
    int64_t friend_rows() { return count("SELECT COUNT(*) AS n FROM userfriend"); }
    // Ordered by id, so the index of a row is the order in which the applications were made.
    std::vector<Value> applications() { return rows("SELECT * FROM userfriendapply ORDER BY id"); }
    // Edittype 0 adds and 2 ends a relation; itype 1 asks for both directions. "pal" is the
    // owner's name for the friend, and "back" is the name offered for the opposite row.
    Value setfriend(int64_t vyid, int64_t friendvyid, int64_t edittype, int64_t itype = 0) {
        return friends(vyid, "sys_user_setfriend",
                       Value::of({{"friendvyid", friendvyid},
                                  {"edittype", edittype},
                                  {"itype", itype},
                                  {"remarkname", "pal"},
                                  {"desname", "back"}}));
    }
    Value check(int64_t vyid, int64_t tovyid) {
        return friends(vyid, "sys_user_checkfriend", Value::of({{"tovyid", tovyid}}));
    }
};

TEST_P(FriendsTest, AnApplicationIsStoredAndReachesTheUserAskedAsType101) {
    // The data claims to come from kC, but the reply and the stored row name kA, the caller.
    EXPECT_EQ(apply(kA, kB, Value::of({{"vyid", kC}, {"applyfrom", "card"}})),
              Value::of({{"result", 1}, {"status", true}, {"vyid", kA}, {"tovyid", kB}}));
    // The applicant's own link gets the message as well as the link of the user asked.
    EXPECT_EQ(messages_on(kBLink), std::vector<Value>{message(101, kA, "hello")});
    EXPECT_EQ(messages_on(kALink), std::vector<Value>{message(101, kA, "hello")});

    // A msg given as the number 5 is stored as the text "5".
    apply(kA, kNoAccount, Value::of({{"msg", 5}}));
    apply(kA, kB, Value::of({{"desname", "Ottie"}}));
    std::vector<Value> stored = applications();
    ASSERT_EQ(stored.size(), 3u);
    // Without a desname the row takes the account name of the user asked, "Otto", or stays empty
    // where there is no account; a given "Ottie" is kept. A missing applyfrom is stored as an
    // empty text.
    struct Case {
        int64_t tovyid;
        const char* desname;
        const char* applymsg;
        const char* applyfrom;
    } cases[] = {{kB, "Otto", "hello", "card"}, {kNoAccount, "", "5", ""}, {kB, "Ottie", "hello", ""}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Value& row = stored[i];
        EXPECT_EQ(numint(row["vyid"]), kA);
        EXPECT_EQ(numint(row["tovyid"]), cases[i].tovyid);
        EXPECT_EQ(numint(row["status"]), 0);
        // A new application starts with answerunread 1 and applyunread 0; an answer later sets
        // applyunread to 1.
        EXPECT_EQ(numint(row["answerunread"]), 1);
        EXPECT_EQ(numint(row["applyunread"]), 0);
        EXPECT_EQ(row["desname"], Value(cases[i].desname));
        EXPECT_EQ(row["applymsg"], Value(cases[i].applymsg));
        EXPECT_EQ(row["applyfrom"], Value(cases[i].applyfrom));
        EXPECT_TRUE(datestrtotime(row["createdate"].as_text()));
    }
}

TEST_P(FriendsTest, AnAgreementLeavesBothRowsAndSends91BothWays) {
    struct Case {
        const char* what;
        Value remarkname;
        const char* b_keeps_a_as;
        bool a_kept_b_already;
    } cases[] = {
        {"answer names the applicant", "Maxi", "Maxi", false},
        {"answer without a name", Value(), "Max", false},
        {"applicant kept the answering user one way", "Maxi", "Maxi", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rounds share one database, so rows from the round before would change the counts and
        // names below.
        db().exec("DELETE FROM userfriend");
        db().exec("DELETE FROM userfriendapply");
        // Gives kA a row for kB named "pal" before the agreement, which must then leave that name
        // alone.
        if (c.a_kept_b_already) {
            ASSERT_EQ(setfriend(kA, kB, 0)["result"], Value(1));
        }
        // Two applications with different names: the later one, "Ottie", has to win as kA's name
        // for kB.
        apply(kA, kB, Value::of({{"desname", "old name"}}));
        apply(kA, kB, Value::of({{"desname", "Ottie"}}));
        host().forget_sent();
        Value extra = Value::of({{"msg", "ok"}});
        // Left out in the second case, where kB must then keep kA under the account name "Max".
        if (c.remarkname.is_present()) extra.set("remarkname", c.remarkname);

        // The result is the number of applications answered, here both of them. In the reply vyid
        // is the applicant and tovyid the answering user.
        EXPECT_EQ(answer(kB, kA, 1, extra), Value::of({{"result", 2}, {"status", true}, {"vyid", kA}, {"tovyid", kB}}));
        // Two rows even where kA's row stood before, so the agreement adds the missing direction
        // and no duplicate.
        EXPECT_EQ(friend_rows(), 2);
        EXPECT_EQ(friend_row(kA, kB)["remarkname"], Value(c.a_kept_b_already ? "pal" : "Ottie"));
        EXPECT_EQ(friend_row(kB, kA)["remarkname"], Value(c.b_keeps_a_as));
        EXPECT_EQ(numint(friend_row(kB, kA)["istatus"]), 0);
        for (const Value& row : applications()) {
            EXPECT_EQ(numint(row["status"]), 1);
            EXPECT_EQ(row["answermsg"], Value("ok"));
            EXPECT_EQ(numint(row["applyunread"]), 1);
            EXPECT_TRUE(datestrtotime(row["editdate"].as_text()));
        }
        // Each message reaches both users: first the applicant's, then the answering user's.
        std::vector<Value> both{message(91, kA, kFriendAgreedText), message(91, kB, kFriendAgreedText)};
        EXPECT_EQ(messages_on(kALink), both);
        EXPECT_EQ(messages_on(kBLink), both);
        // The message_list table is not emptied between rounds, yet the count stays at 2: later
        // agreements reuse the entries of the same pair.
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message_list WHERE type = 91"), 2);
    }

    // The friend rows of the last round still stand here, so the text goes between two friends;
    // its frame carries strangermsg 1.
    host().forget_sent();
    msg_send_internal(node(), Value::of({{"vyid", kA}, {"tovyid", kB}, {"msg_type", 0}, {"msg", "hi"}}));
    ASSERT_EQ(frames_on(kBLink).size(), 1u);
    EXPECT_EQ(frames_on(kBLink)[0]["strangermsg"], Value(1));
}

TEST_P(FriendsTest, ARefusalMarksEveryApplicationOfThePairAndSends102BothWays) {
    apply(kA, kB);
    apply(kA, kB);
    // A third application from another user to kB, which the answer to kA must not touch.
    apply(kC, kB);
    host().forget_sent();
    // The result 2 counts kA's two applications; the one from kC stays at status 0, as the last
    // row below shows.
    EXPECT_EQ(answer(kB, kA, 2, Value::of({{"msg", "no"}})),
              Value::of({{"result", 2}, {"status", true}, {"vyid", kA}, {"tovyid", kB}}));
    std::vector<Value> stored = applications();
    EXPECT_EQ(numint(stored[0]["status"]), 2);
    EXPECT_EQ(numint(stored[1]["status"]), 2);
    EXPECT_EQ(stored[1]["answermsg"], Value("no"));
    EXPECT_EQ(numint(stored[2]["status"]), 0);
    // A refusal writes no friend row in either direction.
    EXPECT_EQ(friend_rows(), 0);
    std::vector<Value> both{message(102, kA, kFriendRefusedText), message(102, kB, kFriendRefusedText)};
    EXPECT_EQ(messages_on(kALink), both);
    EXPECT_EQ(messages_on(kBLink), both);
}

TEST_P(FriendsTest, TheNodeAnswersAsItIsToldEvenWithoutAPendingApplication) {
    // The node names both users in the data, since there is no token holder on this road.
    Value reply = as_node("friends", "sys_user_setfriendanswer",
                          Value::of({{"vyid", kA}, {"tovyid", kB}, {"status", 1}, {"remarkname", "Maxi"}}));
    // Result 0 means that no application was marked; the status is still true, and the rows and
    // messages are made as for an agreement.
    EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", true}, {"vyid", kA}, {"tovyid", kB}}));
    // No application supplied a name for kB, so kA's row has an empty one, while remarkname goes
    // to kB's row.
    EXPECT_EQ(friend_row(kA, kB)["remarkname"], Value(""));
    EXPECT_EQ(friend_row(kB, kA)["remarkname"], Value("Maxi"));
    EXPECT_EQ(messages_on(kBLink).size(), 2u);
    // An applicant of 0 is turned down with result -1 and status false.
    EXPECT_EQ(as_node("friends", "sys_user_setfriendanswer", Value::of({{"vyid", 0}, {"tovyid", kB}, {"status", 1}})),
              Value::of({{"result", -1}, {"status", false}, {"vyid", 0}, {"tovyid", kB}}));
}

TEST_P(FriendsTest, ClientAnswersThatDecideNothingAreRefused) {
    // Leaves one pending application from kA to kB and one from kC to kA that is already refused;
    // the cases below rely on exactly these two.
    apply(kA, kB);
    apply(kC, kA);
    answer(kA, kC, 2);
    // In the second case kC names itself in tovyid to answer an application that was made to kB.
    // The caller is what counts, so this is refused like the others.
    struct Case {
        const char* what;
        int64_t answerer;
        Value fields;
    } cases[] = {
        {"no application at all", kB, Value::of({{"vyid", kC}, {"status", 1}})},
        {"an application to someone else", kC, Value::of({{"vyid", kA}, {"status", 1}, {"tovyid", kC}})},
        {"one already answered", kA, Value::of({{"vyid", kC}, {"status", 1}})},
        {"status 0 leaves it pending", kB, Value::of({{"vyid", kA}, {"status", 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().forget_sent();
        // A copy of the stored state before the call, compared after it, so a refused answer that
        // wrote something would show.
        std::string before = everything();
        EXPECT_EQ(friends(c.answerer, "sys_user_setfriendanswer", c.fields), permission_denied());
        EXPECT_EQ(everything(), before);
        EXPECT_TRUE(host().sent_ws().empty());
    }
}

TEST_P(FriendsTest, FriendRowsThroughAddRemoveAndAddAgain) {
    // The steps run in order on the same pair and build on each other. The first add gives result
    // 1; a repeated one gives 99 and changes nothing. Removal sets istatus to 2, and an add after
    // it again gives 99 and leaves the 2. Edittype 1 gets no answer, and a friend of 0 gets result
    // false with status -1.
    struct Step {
        const char* what;
        int64_t vyid;
        int64_t friendvyid;
        int64_t edittype;
        Value reply;
        int64_t istatus;  // of the row from kA to kB afterwards
    } steps[] = {
        {"add", kA, kB, 0, Value::of({{"result", 1}, {"status", true}, {"vyid", kA}, {"edittype", 0}}), 0},
        {"add again", kA, kB, 0,
         Value::of({{"result", 99}, {"status", true}, {"vyid", kA}, {"friendvyid", kB}, {"edittype", 0}}), 0},
        {"remove", kA, kB, 2,
         Value::of({{"result", 1}, {"status", true}, {"vyid", kA}, {"friendvyid", kB}, {"edittype", 2}}), 2},
        {"add after removal", kA, kB, 0,
         Value::of({{"result", 99}, {"status", true}, {"vyid", kA}, {"friendvyid", kB}, {"edittype", 0}}), 2},
        {"another edittype", kA, kB, 1, Value(), 2},
        {"no friend", kA, 0, 0, Value::of({{"result", false}, {"status", -1}, {"vyid", kA}, {"friendvyid", 0}}), 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(setfriend(s.vyid, s.friendvyid, s.edittype), s.reply);
        EXPECT_EQ(numint(friend_row(kA, kB)["istatus"]), s.istatus);
        // Still one row after each step: edittype 2 marks the row and does not delete it.
        EXPECT_EQ(friend_rows(), 1);
    }
    Value row = friend_row(kA, kB);
    EXPECT_EQ(row["remarkname"], Value("pal"));
    EXPECT_EQ(row["friendgroup"], Value(""));
    EXPECT_TRUE(datestrtotime(row["adddate"].as_text()));
    // The row has istatus 2 by now and the check still finds it. The opposite direction was never
    // added, so it gives 0.
    EXPECT_EQ(check(kA, kB), Value::of({{"result", 1}, {"status", true}}));
    EXPECT_EQ(check(kB, kA), Value::of({{"result", 0}, {"status", false}}));

    Value list = friends(kA, "sys_user_getfriend", Value::record());
    // The friend list includes the ended relation too, with its istatus 2; its entries are
    // numbered from 1.
    EXPECT_EQ(list["total"], Value(1));
    EXPECT_EQ(list["userfriend"][1]["friendvyid"], Value(kB));
    EXPECT_EQ(list["userfriend"][1]["istatus"], Value(2));
}

TEST_P(FriendsTest, BothWaysAddsComeOnlyFromTheNode) {
    // A client asking for both directions with itype 1 gets its own row and nothing for the other
    // user.
    EXPECT_EQ(setfriend(kA, kB, 0, 1)["result"], Value(1));
    EXPECT_EQ(friend_rows(), 1);
    EXPECT_TRUE(friend_row(kB, kA).is_absent());

    // The same itype 1 from the node also writes the opposite row. That row takes its name from
    // desname, "Maxi", and shares friendgroup, remark and adddate with the first.
    Value fields = Value::of({{"vyid", kA},
                              {"friendvyid", kC},
                              {"edittype", 0},
                              {"itype", 1},
                              {"friendgroup", "team"},
                              {"remarkname", "Nina"},
                              {"desname", "Maxi"},
                              {"remark", "r"}});
    EXPECT_EQ(as_node("friends", "sys_user_setfriend", fields)["result"], Value(1));
    Value back = friend_row(kC, kA);
    EXPECT_EQ(back["remarkname"], Value("Maxi"));
    EXPECT_EQ(back["friendgroup"], Value("team"));
    EXPECT_EQ(back["remark"], Value("r"));
    EXPECT_EQ(back["adddate"], friend_row(kA, kC)["adddate"]);

    // Ending a relation both ways stays the client's to do.
    EXPECT_EQ(setfriend(kA, kC, 2, 1)["result"], Value(1));
    // With itype 1 the ending reaches the other user's row as well, though the call came from a
    // client.
    EXPECT_EQ(numint(friend_row(kC, kA)["istatus"]), 2);
    // Unlike edittype 2, this call removes the rows themselves, and with itype 1 in both
    // directions.
    EXPECT_EQ(friends(kA, "sys_user_deleteuserfriend", Value::of({{"tovyid", kC}, {"itype", 1}})),
              Value::of({{"result", 1}, {"status", true}, {"vyid", kA}, {"tovyid", kC}}));
    EXPECT_TRUE(friend_row(kC, kA).is_absent());
    EXPECT_TRUE(friend_row(kA, kC).is_absent());
    // Without itype the caller's own row goes; it was the last one left, so the table is empty
    // afterwards.
    EXPECT_EQ(friends(kA, "sys_user_deleteuserfriend", Value::of({{"tovyid", kB}}))["result"], Value(1));
    EXPECT_EQ(friend_rows(), 0);
}

TEST_P(FriendsTest, TheBlacklistKeepsEveryBlockUntilOneRemovalClearsThem) {
    // Blocking the same user twice succeeds twice and leaves two entries, which the total of 2
    // below confirms.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(friends(kA, "sys_user_setblacklist", Value::of({{"tovyid", kB}})),
                  Value::of({{"result", 1}, {"status", true}, {"vyid", kA}, {"tovyid", kB}}));
    friends(kC, "sys_user_setblacklist", Value::of({{"tovyid", kB}}));
    Value list = friends(kA, "sys_user_getblacklist", Value::record());
    EXPECT_EQ(list["total"], Value(2));
    EXPECT_EQ(list["slist"][2]["tovyid"], Value(kB));
    EXPECT_EQ(list["slist"][2]["vyid"], Value(kA));
    // One removal clears both entries, and the result is the number removed.
    EXPECT_EQ(friends(kA, "sys_user_removeblacklist", Value::of({{"tovyid", kB}})),
              Value::of({{"result", 2}, {"status", true}, {"vyid", kA}, {"tovyid", kB}}));
    EXPECT_EQ(friends(kA, "sys_user_getblacklist", Value::record()),
              Value::of({{"slist", Value::record()}, {"total", 0}}));
    // The entry kC made for the same user is untouched, since a removal is limited to the caller's
    // own list.
    EXPECT_EQ(friends(kC, "sys_user_getblacklist", Value::record())["total"], Value(1));
    // Nothing consults it: a blocked user still applies.
    EXPECT_EQ(apply(kB, kC)["status"], Value(true));
}

TEST_P(FriendsTest, SearchFindsByNameNumberAndPhone) {
    constexpr int64_t kFirstSam = 3500;
    // One account more than a page of 20, so that the last one falls on a second page.
    for (int64_t i = 0; i < 21; ++i) add_user(kFirstSam + i, "Sam");
    // Gives kB a phone number under certtype 1 and a mail address under certtype 3; the search
    // below finds the first and not the second.
    ASSERT_TRUE(db().exec("INSERT INTO userauth (vyid, certtype, certitem) VALUES (?, 1, '13911112222'), "
                          "(?, 3, 'otto@example.org')",
                          {kB, kB})
                    .ok);
    add_organisation(12, kOwner, {{kA, 2}});
    // Makes the 21st Sam a friend, so isfriend differs between the first and the second page.
    setfriend(kA, kFirstSam + 20, 0);

    auto search = [&](Value fields) { return friends(kA, "sys_user_searchfriend", fields); };
    // A pagesize of 0 falls back to 20, so 21 hits make 2 pages. Because kA belongs to
    // organisation 12, inorg is 1.
    Value sams = search(Value::of({{"swhere", "Sam"}, {"pagesize", 0}, {"orgid", 12}}));
    EXPECT_EQ(sams["result"], Value(0));
    EXPECT_EQ(sams["status"], Value(true));
    EXPECT_EQ(sams["total"], Value(21));
    EXPECT_EQ(sams["totalpage"], Value(2));
    EXPECT_EQ(sams["inorg"], Value(1));
    EXPECT_EQ(sams["slist"].seq_len(), 20u);
    EXPECT_EQ(numint(sams["slist"][1]["vyid"]), kFirstSam);
    EXPECT_EQ(sams["slist"][1]["isfriend"], Value(0));
    // Pages count from 0, so page 1 holds the single remaining account.
    Value last = search(Value::of({{"swhere", "Sam"}, {"page", 1}}))["slist"];
    ASSERT_EQ(last.seq_len(), 1u);
    EXPECT_EQ(last[1]["isfriend"], Value(1));

    // A number finds an account only if it has a credential: kB got one above and is found by text
    // and by number, while kOwner is not.
    struct Case {
        const char* what;
        Value swhere;
        std::vector<int64_t> found;
    } cases[] = {
        {"the name", "Otto", {kB}},           {"the number of an account with a credential", std::to_string(kB), {kB}},
        {"the number as a number", kB, {kB}}, {"the number of an account without one", std::to_string(kOwner), {}},
        {"the phone", "13911112222", {kB}},   {"a mail address is no phone", "otto@example.org", {}},
        {"nothing like it", "Zed", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value reply = search(Value::of({{"swhere", c.swhere}, {"orgid", 13}}));
        EXPECT_EQ(reply["total"], Value(int64_t(c.found.size())));
        EXPECT_EQ(reply["inorg"], Value(0));
        ASSERT_EQ(reply["slist"].seq_len(), c.found.size());
        for (size_t i = 0; i < c.found.size(); ++i) {
            // An entry is the account's usual information with isfriend added, so the two are
            // compared whole.
            Value expected = getvyidinfo(db(), c.found[i]);
            expected.set("isfriend", 0);
            EXPECT_EQ(reply["slist"][int64_t(i + 1)], expected);
        }
    }
    // An empty search text and a missing one are refused alike, instead of matching all accounts.
    EXPECT_EQ(search(Value::of({{"swhere", ""}})), Value::of({{"result", -1}, {"status", false}}));
    EXPECT_EQ(search(Value::record()), Value::of({{"result", -1}, {"status", false}}));
    // A negative pagesize gives no rows and no pages, but the hits are still counted.
    Value negative = search(Value::of({{"swhere", "Sam"}, {"pagesize", -5}}));
    EXPECT_EQ(negative["slist"], Value::record());
    EXPECT_EQ(negative["total"], Value(21));
    EXPECT_EQ(negative["totalpage"], Value(0));
    EXPECT_EQ(search(Value::of({{"swhere", "Sam"}, {"page", -1}}))["slist"], Value::record());
}

TEST_P(FriendsTest, TheApplicationListGroupsBothSidesByDay) {
    // Writes the rows directly, because an application made through the module would not let the
    // test choose createdate.
    auto stored = [&](int64_t from, int64_t to, const std::string& when) {
        ASSERT_TRUE(db().exec("INSERT INTO userfriendapply (vyid, tovyid, status, createdate, applymsg, desname, "
                              "applyfrom, answerunread, applyunread) VALUES (?, ?, 0, ?, 'm', '', '', 1, 0)",
                              {from, to, when})
                        .ok);
    };
    stored(kA, kB, "2026-03-01 08:00:00");
    stored(kC, kA, "2026-03-02 09:00:00");
    stored(kA, kC, "2026-03-02 10:00:00");
    // Neither side of this one is kA, so it must be missing from the list: the total is 3, not 4.
    stored(kB, kC, "2026-03-03 10:00:00");
    Value list = friends(kA, "sys_user_getfriendapplylist", Value::record());
    EXPECT_EQ(list["total"], Value(3));
    Value days = list["slist"];
    // The three applications fall on two days, newest day first. March 2 holds one sent by kA and
    // one received, since both sides are grouped together.
    ASSERT_EQ(days.seq_len(), 2u);
    EXPECT_EQ(days[1]["cdate"], Value("2026-03-02"));
    EXPECT_EQ(days[1]["count"], Value(2));
    EXPECT_EQ(days[2]["cdate"], Value("2026-03-01"));
    Value newest = days[1]["datelist"][1];
    EXPECT_EQ(newest["tovyid"], Value(kC));
    EXPECT_EQ(newest["status"], Value(0));
    // The account shown is that of the other user, whichever side applied: kC appears both for the
    // application to kC and for the one from kC.
    EXPECT_EQ(newest["vyidinfo"], getvyidinfo(db(), kC));
    EXPECT_EQ(days[1]["datelist"][2]["vyidinfo"], getvyidinfo(db(), kC));
    EXPECT_EQ(days[2]["datelist"][1]["vyidinfo"], getvyidinfo(db(), kB));
    EXPECT_EQ(friends(kOwner, "sys_user_getfriendapplylist", Value::record()),
              Value::of({{"slist", Value::record()}, {"total", 0}}));
}

TEST_P(FriendsTest, RepliesCarryAtMostTheSetNumberOfRows) {
    // Lowers the row limit to 3 so that a handful of rows is enough to reach it.
    set_setting("messaging", Value::of({{"max_list_rows", 3}}));
    for (int64_t i = 0; i < 5; ++i) add_user(3500 + i, "Sam");
    // The limit cuts the asked pagesize of 10 to 3, and the page count follows the cut size: 5
    // hits at 3 a page make 2 pages.
    Value sams = friends(kA, "sys_user_searchfriend", Value::of({{"swhere", "Sam"}, {"pagesize", 10}}));
    EXPECT_EQ(sams["slist"].seq_len(), 3u);
    EXPECT_EQ(sams["total"], Value(5));
    EXPECT_EQ(sams["totalpage"], Value(2));

    for (int i = 0; i < 4; ++i) apply(kC, kA);
    Value list = friends(kA, "sys_user_getfriendapplylist", Value::record());
    // The total still counts all four applications, while the day's count gives the three rows
    // sent.
    EXPECT_EQ(list["total"], Value(4));
    ASSERT_EQ(list["slist"].seq_len(), 1u);
    EXPECT_EQ(list["slist"][1]["count"], Value(3));
    // The newest application, id 4, comes first, so the limit drops the oldest.
    EXPECT_EQ(list["slist"][1]["datelist"][1]["id"], Value(4));
}

TEST_P(FriendsTest, TenAnswersAtOnceGiveOneAgreement) {
    apply(kA, kB);
    host().forget_sent();
    // Several threads add to this counter, so it has to be atomic.
    std::atomic<int> agreed = 0;
    std::vector<std::thread> answerers;
    for (int i = 0; i < 10; ++i)
        answerers.emplace_back([&] {
            // Result 1 means that this call marked the one pending application; a call that comes
            // later finds none left to answer.
            if (answer(kB, kA, 1)["result"] == Value(1)) ++agreed;
        });
    // The counters and tables are read only after all threads have finished.
    for (std::thread& t : answerers) t.join();
    EXPECT_EQ(agreed, 1);
    EXPECT_EQ(friend_rows(), 2);
    // A direct message is stored as two rows; sendtype 0 picks one of them. The 2 are therefore
    // the applicant's message and the answering user's, sent once each.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 91 AND sendtype = 0"), 2);
}

TEST_P(FriendsTest, TenAddsAtOnceGiveOneRow) {
    std::atomic<int> added = 0;
    std::atomic<int> stood = 0;
    std::vector<std::thread> adders;
    for (int i = 0; i < 10; ++i)
        adders.emplace_back([&] {
            // Result 1 says that this call made the row, and 99 that it was already there.
            Value result = setfriend(kA, kB, 0)["result"];
            if (result == Value(1)) ++added;
            if (result == Value(99)) ++stood;
        });
    for (std::thread& t : adders) t.join();
    EXPECT_EQ(added, 1);
    // Together with the one that added, this accounts for all ten calls, so none failed because of
    // the others.
    EXPECT_EQ(stood, 9);
    EXPECT_EQ(friend_rows(), 1);
}

TEST_P(FriendsTest, TheSocketRoadPairAnswersNothingToClients) {
    // The incoming frame names its function in opname; the frame passed on below carries the same
    // name under op.
    Value frame = Value::of({{"cmd", "friends"},
                             {"opname", "sys_user_checkfriend_result"},
                             {"code", 0},
                             {"info", "i"},
                             {"data", Value::of({{"result", 1}})},
                             {"sessionid", "s1"}});
    // From an ordinary client the result frame is dropped: no reply and nothing sent on.
    EXPECT_TRUE(friends(kA, "funindex_result", frame).is_absent());
    EXPECT_TRUE(host().sent_ws().empty());

    // The same frame from kAdmin is passed on, still without a reply to the caller.
    EXPECT_TRUE(friends(kAdmin, "funindex_result", frame).is_absent());
    ASSERT_EQ(host().sent_ws().size(), 1u);
    // The frame is given to the host without a link, so this checks that none was named.
    EXPECT_TRUE(host().sent_ws()[0].link.is_absent());
    EXPECT_EQ(json_read(host().sent_ws()[0].text).value, Value::of({{"cmd", "friends"},
                                                                    {"op", "sys_user_checkfriend_result"},
                                                                    {"code", 0},
                                                                    {"info", "i"},
                                                                    {"data", Value::of({{"result", 1}})},
                                                                    {"sessionid", "s1"}}));

    // The data asks to add a friend in the name of kB. The call answers false, and the comparison
    // shows that no row was written.
    std::string before = everything();
    EXPECT_EQ(
        friends(
            kA, "parse",
            Value::of(
                {{"cmd", "friends"}, {"op", "sys_user_setfriend"}, {"vyid", kB}, {"friendvyid", kA}, {"edittype", 0}})),
        Value(false));
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(friends(kA, "rely", Value::record()).is_absent());
}

// Application texts, answers and friend names over the client text limit are refused before a
// row is written or a message sent, on every road.
TEST_P(FriendsTest, TextsOverTheClientLimitAreRefusedBeforeAnythingIsWritten) {
    // 64 KiB plus one byte, 65537 in all, the shortest text that is over the limit.
    const std::string too_long(64 * 1024 + 1, 'x');
    ASSERT_EQ(apply(kC, kA)["status"], Value(true));  // a pending application an answer could take
    const std::string before = everything();
    // The application just above has already sent frames, so the test compares the number before
    // and after instead of expecting none.
    const size_t frames_before = messages_on(kALink).size() + messages_on(kBLink).size();
    struct Case {
        const char* module;
        const char* function;
        Value data;
    } cases[] = {
        {"friends", "sys_user_setfriendapply", Value::of({{"tovyid", kB}, {"msg", too_long}})},
        {"friends", "sys_user_setfriendapply", Value::of({{"tovyid", kB}, {"msg", "hi"}, {"desname", too_long}})},
        {"friends", "sys_user_setfriendanswer", Value::of({{"vyid", kC}, {"status", 1}, {"remarkname", too_long}})},
        {"friends", "sys_user_setfriend", Value::of({{"friendvyid", kB}, {"edittype", 0}, {"remarkname", too_long}})},
        {"room", "room_setuserapply", Value::of({{"roomid", kRoom}, {"msg", too_long}})},
        {"room", "room_setroomanswer", Value::of({{"vyid", kC}, {"roomid", kRoom}, {"status", 1}, {"msg", too_long}})},
        // Search texts have a limit of their own, far below.
        {"friends", "sys_user_searchfriend", Value::of({{"swhere", std::string(257, 's')}})},
        {"room", "room_srhroom", Value::of({{"itype", 1}, {"swhere", std::string(257, 's')}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + json_write(c.data).substr(0, 60));
        // Runs each case on both roads, since a limit checked on the gateway road alone would let
        // the node's calls through.
        for (Road road : {Road::Gateway, Road::Internal}) {
            Value data = c.data;
            // The internal road has no token holder, so the data must name a user. A vyid the case
            // already has, such as the applicant in an answer, is kept; otherwise kA is filled in.
            if (road == Road::Internal) data.set("vyid", data.get("vyid", kA));
            Value reply = road == Road::Gateway ? as_client(c.module, kA, c.function, data)
                                                : as_node(c.module, c.function, data);
            // The fixed code and text show that the length was the reason, and not a missing right
            // or a wrong field.
            EXPECT_EQ(reply["result"], Value(-413)) << json_write(reply);
            EXPECT_EQ(reply["msg"], Value("text too long"));
        }
    }
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(messages_on(kALink).size() + messages_on(kBLink).size(), frames_before);
}

// Runs each test of the suite once per configured test database, with the label in the test's
// name.
INSTANTIATE_TEST_SUITE_P(Friends, FriendsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
