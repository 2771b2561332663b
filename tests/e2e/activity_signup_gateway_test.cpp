// Sign-ups, sign-in and prize draws of activities on a running node, on each test database:
// the organiser's activity has its chat group; guests sign up through the gateway, the
// organiser signs them in and draws winners; the replies, the group and the join rows are
// what is checked.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/activity_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Each test starts a node through the base fixture, and SetUp adds a chat group and one activity
// row under this id. Tests act through the gateway as a chosen account, then read the tables over
// the fixture's own database connection, so replies and stored rows are checked separately. Calls
// that must change nothing are bracketed by two snapshot() texts. Several tests count all of
// activities_join, so they depend on that table starting without sign-ups.
constexpr const char* kActivityId = "a1b2c3d4-0000-4000-8000-000000000034";

class ActivitySignUp : public ActivityGateway {
protected:
    // The base SetUp must run first: port(), login() and db_ all need the node and the database it
    // creates.
    void SetUp() override {
        ActivityGateway::SetUp();
        Value room = post_route(port(),
                                Value::of({{"modulename", "room"},
                                           {"functionname", "room_create"},
                                           {"roomname", "Spring run"},
                                           {"roomproperty", 1}}),
                                login(kOrganiser));
        roomid_ = numint(room["data"]["roomid"]);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with room id 0.
        ASSERT_GT(roomid_, 0) << json_write(room);
        // The activity is written straight into the table, after the room because it stores
        // roomid_. Its vyid column is what makes kOrganiser the creator whose rights the tests
        // exercise.
        ASSERT_TRUE(db_->exec("INSERT INTO activities (sid, vyid, actcaption, actstart, actend, createdate, status, "
                              "roomid) VALUES (?, ?, 'Spring run', '2030-01-01 09:00:00', '2030-01-01 12:00:00', ?, 0, ?)",
                              {kActivityId, kOrganiser, now_text(), roomid_})
                        .ok);
    }

    // The three named fields are set last and replace any of the same name in `more`. No edittype
    // is sent, which makes the call a sign-up rather than an edit (1) or a cancellation (2).
    Value sign_up(int64_t vyid, const std::string& name, const std::string& phone, Value more = Value::record()) {
        more.set("actid", kActivityId);
        more.set("sname", name);
        more.set("stel", phone);
        return activity(vyid, "activities_join_set", more);
    }
    // Looks the row up by sid, the text id that replies carry.
    Value join_row(const std::string& joinid) {
        return db_->first("SELECT * FROM activities_join WHERE sid = ?", {joinid}).row;
    }
    // Matches sender and full text exactly, so any change to the welcome wording on the node makes
    // this count 0.
    int64_t welcomes(const std::string& name) {
        return count("SELECT COUNT(*) AS n FROM roommessage WHERE roomid = ? AND sendvyid = ? AND message = ?",
                     {roomid_, kOrganiser, "欢迎 " + name + " 加入！"});
    }
    // Counts rows instead of testing for one, so a second join of the same account shows up as 2.
    int64_t memberships(int64_t vyid) {
        return count("SELECT COUNT(*) AS n FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid_, vyid});
    }
    // Signs up `phones` as the guest and has the organiser sign them all in.
    std::vector<std::string> signed_in_guests(const std::vector<std::string>& phones) {
        std::vector<std::string> ids;
        std::string list = "(";
        // Phones must be distinct: a repeat by the same account is answered with -2 and no sid.
        // For ids A and B the text grows from "(" to "('A'" to "('A','B'", with the comma added
        // once the list is longer than its opening bracket.
        for (const std::string& phone : phones) {
            ids.push_back(sign_up(kGuest, "guest " + phone, phone)["sid"].as_text());
            list += (list.size() > 1 ? "," : "") + ("'" + ids.back() + "'");
        }
        // The closing bracket is added here. An empty `phones` would send "()", which the node
        // answers with an error reply.
        Value signed_in = activity(kOrganiser, "activities_signin", Value::of({{"sidlist", list + ")"}}));
        EXPECT_EQ(numint(signed_in["result"]), int64_t(phones.size())) << json_write(signed_in);
        return ids;
    }
    // `rounds` is the number of the round to draw, not how many to hold; `wanted` is an upper
    // limit on winners. The caller is a parameter so that a refusal can be tested too.
    Value draw(int64_t caller, int64_t wanted, int64_t rounds, const std::string& name) {
        return activity(caller, "activities_lottery",
                        Value::of({{"sid", kActivityId}, {"lotterysum", wanted}, {"rounds", rounds}, {"roundname", name}}));
    }
    // Maps each phone to its drawn round, 0 meaning not drawn. Rows that share a phone collapse
    // into one entry, so use it where phones are distinct.
    std::map<std::string, int64_t> rounds_by_phone() {
        std::map<std::string, int64_t> out;
        for (const Value& row : db_->rowsa("SELECT stel, lotterystatus FROM activities_join WHERE actid = ?", {kActivityId}))
            out[row["stel"].as_text()] = numint(row["lotterystatus"]);
        return out;
    }

    int64_t roomid_ = 0;
};

TEST_P(ActivitySignUp, FirstSignUpJoinsTheGroupOnceAndIsWelcomedByTheCreator) {
    // The request names kStranger as the participant, but the row must carry the caller's account:
    // a guest cannot sign up someone else this way.
    Value first = sign_up(kGuest, "Gina", "13700000001", Value::of({{"joinvyid", kStranger}, {"company", "Acme"}}));
    std::string joinid = first["sid"].as_text();
    EXPECT_EQ(numint(first["result"]), 1) << json_write(first);
    EXPECT_EQ(first["status"], Value(true));
    EXPECT_EQ(first["actid"], Value(kActivityId));
    // The id is 15 decimal digits, kept as text.
    ASSERT_EQ(joinid.size(), 15u);
    EXPECT_EQ(joinid.find_first_not_of("0123456789"), std::string::npos);
    Value row = join_row(joinid);
    EXPECT_EQ(numint(row["joinvyid"]), kGuest) << "the token names who signs up";
    EXPECT_EQ(numint(row["signup"]), 1);
    EXPECT_EQ(numint(row["signin"]), 0);
    EXPECT_EQ(numint(row["lotterystatus"]), 0);
    EXPECT_EQ(row["company"], Value("Acme"));
    EXPECT_EQ(memberships(kGuest), 1);
    EXPECT_EQ(welcomes("Gina"), 1);

    std::string before = snapshot();
    Value again = sign_up(kGuest, "Gina", "13700000001");
    // The whole record is compared, so an extra field such as a sid in the repeat's reply would
    // fail here.
    EXPECT_EQ(again, Value::of({{"result", -2}, {"status", false}, {"actid", kActivityId}, {"edittype", 0}}));
    EXPECT_EQ(snapshot(), before);

    // Cancelling keeps the row and moves signup from 1 to 2. Signing up again with the same phone
    // revives that row under its old id, so the table still holds one row.
    Value cancelled = activity(kGuest, "activities_join_set", Value::of({{"edittype", 2}, {"sid", joinid}}));
    EXPECT_EQ(numint(cancelled["result"]), 1) << json_write(cancelled);
    EXPECT_EQ(numint(join_row(joinid)["signup"]), 2);
    Value back = sign_up(kGuest, "Gina", "13700000001");
    EXPECT_EQ(back["sid"], Value(joinid)) << json_write(back);
    EXPECT_EQ(numint(join_row(joinid)["signup"]), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities_join", {}), 1);
    EXPECT_EQ(welcomes("Gina"), 1) << "no second welcome";
    EXPECT_EQ(memberships(kGuest), 1);
}

TEST_P(ActivitySignUp, ASignUpForNoActivityWritesNoRow) {
    // This local hides the fixture header's refused() inside the test body.
    Value refused = activity(kGuest, "activities_join_set",
                             Value::of({{"actid", "no-such-activity"}, {"sname", "Gina"}, {"stel", "13700000009"}}));
    EXPECT_EQ(refused["status"], Value(false)) << json_write(refused);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities_join WHERE actid = 'no-such-activity'"), 0);
}

TEST_P(ActivitySignUp, OnlyTheParticipantOrTheCreatorChangesASignUp) {
    std::string joinid = sign_up(kGuest, "Gina", "13700000001")["sid"].as_text();
    std::string before = snapshot();
    // Tries both an edit (1) and a cancellation (2), each of which must leave the tables as they
    // were.
    for (int64_t edittype : {1, 2})
        EXPECT_TRUE(refused(activity(kStranger, "activities_join_set",
                                     Value::of({{"edittype", edittype}, {"sid", joinid}, {"sname", "Mallory"}}))));
    EXPECT_EQ(snapshot(), before);

    // No actid is sent, yet the reply must name the activity the sign-up belongs to.
    Value edited = activity(kOrganiser, "activities_join_set",
                            Value::of({{"edittype", 1}, {"sid", joinid}, {"sname", "Gina R."}, {"stel", "13700000009"}}));
    EXPECT_EQ(numint(edited["result"]), 1) << json_write(edited);
    EXPECT_EQ(edited["actid"], Value(kActivityId));
    EXPECT_EQ(join_row(joinid)["sname"], Value("Gina R."));
    EXPECT_TRUE(join_row(joinid)["editdate"].is_present());

    Value missing = activity(kGuest, "activities_join_set", Value::of({{"edittype", 2}, {"sid", "999"}}));
    // For an unknown id, result is false and status is 0, whereas a repeated sign-up answers with
    // result -2 and status false.
    EXPECT_EQ(missing, Value::of({{"result", false}, {"status", 0}, {"sid", "999"}, {"edittype", 2}}));
}

TEST_P(ActivitySignUp, TheDeskSignsInByPhoneAndEntersWalkIns) {
    std::string guest = sign_up(kGuest, "Gina", "13700000001")["sid"].as_text();
    std::string before = snapshot();
    EXPECT_TRUE(refused(sign_up(kStranger, "Walt", "13700000002", Value::of({{"signin", 1}}))));
    EXPECT_EQ(snapshot(), before) << "the desk is the organiser's";

    // No row has this phone yet, so the desk creates one with signup 0 and signin 1. Here joinvyid
    // is honoured, because the caller is the organiser, and the walker joins the group.
    Value walk_in = sign_up(kOrganiser, "Walt", "13700000002", Value::of({{"signin", 1}, {"joinvyid", kWalker}}));
    Value row = join_row(walk_in["sid"].as_text());
    EXPECT_EQ(numint(row["joinvyid"]), kWalker) << json_write(walk_in);
    EXPECT_EQ(numint(row["signup"]), 0);
    EXPECT_EQ(numint(row["signin"]), 1);
    EXPECT_EQ(memberships(kWalker), 1);

    // This phone already has a row, so the desk marks that row as signed in and stores the extra
    // job field, though another account made the sign-up. The count stays at two rows.
    Value at_desk = sign_up(kOrganiser, "Gina", "13700000001", Value::of({{"signin", 1}, {"job", "runner"}}));
    EXPECT_EQ(at_desk["sid"], Value(guest)) << json_write(at_desk);
    EXPECT_EQ(at_desk["stel"], Value("13700000001"));
    EXPECT_EQ(numint(join_row(guest)["signin"]), 1);
    EXPECT_EQ(join_row(guest)["job"], Value("runner"));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities_join", {}), 2);

    Value list = activity(kOrganiser, "activities_getsigninlist", Value::of({{"sid", kActivityId}}));
    EXPECT_EQ(list["actcaption"], Value("Spring run"));
    std::vector<Value> signed_in = elements(list["slist"]);
    ASSERT_EQ(signed_in.size(), 2u) << json_write(list);
    for (const Value& entry : signed_in) {
        Value stored = db_->first("SELECT signindate FROM activities_join WHERE stel = ?", {entry["stel"]}).row;
        // Characters 5 to 15 of the stored text: "2030-01-01 09:00:00" would give "01-01 09:00".
        EXPECT_EQ(entry["signindate"], Value(stored["signindate"].as_text().substr(5, 11))) << "month-day hour:minute";
    }
}

TEST_P(ActivitySignUp, ParallelSignUpsGetDistinctIds) {
    std::vector<std::future<Value>> replies;
    // login() fills bearers_ without a lock. Logging in before the threads start means they find
    // the token present instead of each inserting one.
    login(kGuest);
    for (int i = 0; i < 50; ++i)
        replies.push_back(std::async(std::launch::async, [this, i] {
            // Phones run from 13800001000 to 13800001049, all different, so none of the fifty is
            // taken for a repeated sign-up.
            return sign_up(kGuest, "guest " + std::to_string(i), "1380000" + std::to_string(1000 + i));
        }));
    std::set<std::string> ids;
    for (std::future<Value>& reply : replies) {
        Value answer = reply.get();
        EXPECT_EQ(numint(answer["result"]), 1) << json_write(answer);
        ids.insert(answer["sid"].as_text());
    }
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT sid) AS n FROM activities_join", {}), 50);
    // Fifty sign-ups racing for the same account must still leave a single group membership.
    EXPECT_EQ(memberships(kGuest), 1);
}

TEST_P(ActivitySignUp, TheOrganiserSignsInListedIdsOnly) {
    std::string guest = sign_up(kGuest, "Gina", "13700000001")["sid"].as_text();
    std::string other = sign_up(kGuest, "Gil", "13700000002")["sid"].as_text();
    std::string before = snapshot();
    // The list is well formed, so the refusal is due to the caller and not to the text.
    EXPECT_TRUE(refused(activity(kStranger, "activities_signin", Value::of({{"sidlist", "(" + guest + ")"}}))));
    // Covers trailing SQL, missing brackets, an empty list, an unclosed quote, a trailing comma
    // and a wrong separator. Each must give an error reply and sign nobody in.
    for (const char* list : {"('1') OR 1=1 --", "1, 2", "()", "('12)", "(12,)", "(1;2)"})
        expect_error_reply(kOrganiser, "activities_signin", Value::of({{"sidlist", list}}));
    EXPECT_EQ(snapshot(), before);

    activity(kGuest, "activities_join_set", Value::of({{"edittype", 2}, {"sid", guest}}));
    // Spaces inside the brackets and quotes around the id are accepted, just as the bare digits
    // above are well formed.
    Value signed_in = activity(kOrganiser, "activities_signin", Value::of({{"sidlist", "( '" + guest + "' )"}}));
    EXPECT_EQ(numint(signed_in["result"]), 1) << json_write(signed_in);
    EXPECT_EQ(numint(join_row(guest)["signin"]), 1) << "a cancelled sign-up too";
    EXPECT_EQ(numint(join_row(other)["signin"]), 0);
}

TEST_P(ActivitySignUp, TheOrganiserReadsParticipantsAndAParticipantOnlyThemselves) {
    std::string guest = sign_up(kGuest, "Gina", "13700000001")["sid"].as_text();
    Value list = activity(kOrganiser, "activities_join_get", Value::of({{"sid", kActivityId}}));
    ASSERT_EQ(list["actuserlist"].seq_len(), 1u) << json_write(list);
    EXPECT_EQ(list["actuserlist"][1]["sid"], Value(guest));
    EXPECT_TRUE(list["actuserlist"][1]["avatar"].is_absent()) << "the account has no picture";

    Value by_phone = activity(kOrganiser, "activities_getuserinfo", Value::of({{"sid", kActivityId}, {"stel", "13700000001"}}));
    EXPECT_EQ(by_phone["userinfo"]["sid"], Value(guest)) << json_write(by_phone);
    EXPECT_EQ(by_phone["actcaption"], Value("Spring run"));
    EXPECT_EQ(by_phone["actinfo"]["sid"], Value(kActivityId));
    Value by_id = activity(kOrganiser, "activities_getuserinfobysid", Value::of({{"sid", kActivityId}, {"userid", guest}}));
    EXPECT_EQ(by_id["userinfo"]["sname"], Value("Gina"));
    Value own = activity(kGuest, "activities_getuserinfobyvyid", Value::of({{"sid", kActivityId}, {"vyid", kGuest}}));
    EXPECT_EQ(own["userinfo"]["sid"], Value(guest)) << json_write(own);
    // The organiser may ask about an account that has no sign-up; the answer is a record without
    // userinfo, not a refusal.
    EXPECT_TRUE(activity(kOrganiser, "activities_getuserinfobyvyid", Value::of({{"sid", kActivityId}, {"vyid", kStranger}}))
                    ["userinfo"]
                    .is_absent());

    // The stranger tries all five reads, then the guest asks for the full list, and last the
    // stranger asks about their own account, which is refused because they have no sign-up here.
    Value reads[] = {
        activity(kStranger, "activities_join_get", Value::of({{"sid", kActivityId}})),
        activity(kStranger, "activities_getsigninlist", Value::of({{"sid", kActivityId}})),
        activity(kStranger, "activities_getuserinfo", Value::of({{"sid", kActivityId}, {"stel", "13700000001"}})),
        activity(kStranger, "activities_getuserinfobysid", Value::of({{"sid", kActivityId}, {"userid", guest}})),
        activity(kStranger, "activities_getuserinfobyvyid", Value::of({{"sid", kActivityId}, {"vyid", kGuest}})),
        activity(kGuest, "activities_join_get", Value::of({{"sid", kActivityId}})),
        activity(kStranger, "activities_getuserinfobyvyid", Value::of({{"sid", kActivityId}, {"vyid", kStranger}})),
    };
    for (const Value& read : reads) EXPECT_TRUE(refused(read)) << json_write(read);
    // This account is listed under `admins` in the node's settings and reads the list without
    // being the creator.
    EXPECT_EQ(activity(kActivityAdmin, "activities_join_get", Value::of({{"sid", kActivityId}}))["actuserlist"].seq_len(),
              1u);
    expect_error_reply(kOrganiser, "activities_getsigninlist", Value::of({{"sid", "no-such-activity"}}));
}

TEST_P(ActivitySignUp, DrawsTakeTheSignedInRoundByRound) {
    signed_in_guests({"13700000001", "13700000002", "13700000003"});
    sign_up(kGuest, "not signed in", "13700000004");

    std::string before = snapshot();
    EXPECT_TRUE(refused(draw(kStranger, 1, 1, "stranger's round")));
    EXPECT_EQ(snapshot(), before);

    // Five are wanted but three are signed in, so lotterysum reports the number actually drawn.
    // The fourth phone stays at 0.
    Value first = draw(kOrganiser, 5, 1, "first prize");
    EXPECT_EQ(first["lotterysum"], Value(3)) << json_write(first);
    EXPECT_EQ(first["status"], Value(true));
    EXPECT_EQ(first["slist"].seq_len(), 3u);
    EXPECT_EQ(rounds_by_phone(), (std::map<std::string, int64_t>{
                                     {"13700000001", 1}, {"13700000002", 1}, {"13700000003", 1}, {"13700000004", 0}}));
    // All three already carry round 1, so nobody is left: a later round does not draw earlier
    // winners again.
    Value none = draw(kOrganiser, 2, 2, "second prize");
    EXPECT_EQ(none["lotterysum"], Value(0)) << json_write(none);
    EXPECT_EQ(none["slist"].seq_len(), 0u);

    // edittype 2 resets instead of drawing, and rounds 0 clears every round. Without it the next
    // draws would find nobody.
    EXPECT_EQ(activity(kOrganiser, "activities_lottery",
                       Value::of({{"sid", kActivityId}, {"edittype", 2}, {"rounds", 0}}))["status"],
              Value(true));
    // A draw for round 0 returns a winner but leaves the stored round at 0, so that person can be
    // drawn again.
    Value kept = draw(kOrganiser, 1, 0, "consolation");
    EXPECT_EQ(kept["lotterysum"], Value(1)) << json_write(kept);
    for (const auto& [phone, round] : rounds_by_phone()) EXPECT_EQ(round, 0) << phone << " stays eligible";

    draw(kOrganiser, 1, 1, "first prize");
    draw(kOrganiser, 1, 2, "second prize");
    // Round 3 reuses the name of round 1. Results are grouped by name, so "first prize" covers two
    // winners and shows the later round, 3. The round 0 draw does not appear.
    draw(kOrganiser, 1, 3, "first prize");
    Value grouped = activity(kOrganiser, "activities_getlottery", Value::of({{"sid", kActivityId}}));
    std::vector<Value> entries = elements(grouped["lotlist"]);
    ASSERT_EQ(entries.size(), 2u) << json_write(grouped);
    EXPECT_EQ(entries[0]["roundname"], Value("first prize"));
    EXPECT_EQ(entries[0]["rounds"], Value(3));
    EXPECT_EQ(entries[0]["len"], Value(2));
    EXPECT_EQ(entries[1]["roundname"], Value("second prize"));
    EXPECT_EQ(entries[1]["len"], Value(1));
    EXPECT_TRUE(entries[1]["items"][1]["stel"].is_text());

    // Resetting one round frees its winner and leaves the others: of three drawn, two remain.
    activity(kOrganiser, "activities_lottery", Value::of({{"sid", kActivityId}, {"edittype", 2}, {"rounds", 2}}));
    std::map<std::string, int64_t> after_reset = rounds_by_phone();
    int64_t second = 0, drawn = 0;
    for (const auto& [phone, round] : after_reset) {
        second += round == 2;
        drawn += round > 0;
    }
    EXPECT_EQ(second, 0);
    EXPECT_EQ(drawn, 2) << "rounds 1 and 3 stay drawn";
    activity(kOrganiser, "activities_lottery", Value::of({{"sid", kActivityId}, {"edittype", 2}, {"rounds", 0}}));
    EXPECT_EQ(activity(kOrganiser, "activities_getlottery", Value::of({{"sid", kActivityId}})),
              Value::of({{"result", -1}, {"status", false}, {"sid", kActivityId}}));
}

TEST_P(ActivitySignUp, RowsSharingAPhoneAreDrawnAsOne) {
    // The same phone signed up by two accounts.
    signed_in_guests({"13700000001", "13700000002"});
    // Another account may use a phone that is already signed up; this creates a third row instead
    // of counting as a repeat.
    std::string again = sign_up(kOrganiser, "Gina again", "13700000001")["sid"].as_text();
    activity(kOrganiser, "activities_signin", Value::of({{"sidlist", "(" + again + ")"}}));
    // Repeating the draw gives a varying pick several chances to return both rows of the shared
    // phone.
    for (int attempt = 0; attempt < 5; ++attempt) {
        Value drawn = draw(kOrganiser, 3, 1, "prize");
        std::set<std::string> phones;
        for (const Value& winner : elements(drawn["slist"])) phones.insert(winner["stel"].as_text());
        EXPECT_EQ(phones.size(), drawn["slist"].seq_len()) << json_write(drawn);
        // Three are wanted and three rows are signed in, but they hold two phones, so there are
        // two winners. All three rows are still marked, which keeps the twin row out of later
        // rounds.
        EXPECT_EQ(drawn["lotterysum"], Value(2)) << json_write(drawn);
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities_join WHERE lotterystatus = 1", {}), 3);
        // Clears the marks so that the next attempt has the same candidates.
        activity(kOrganiser, "activities_lottery", Value::of({{"sid", kActivityId}, {"edittype", 2}, {"rounds", 0}}));
    }
}

// Runs every test above once per database label; the label reaches the base SetUp through
// GetParam().
INSTANTIATE_TEST_SUITE_P(Databases, ActivitySignUp, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
