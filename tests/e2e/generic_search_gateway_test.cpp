// The search box on a running node, on each test database: messages, contacts, profiles and
// dapps are written straight into the node's database and searched through the gateway's
// `generic_srh` with a signed token.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Goes into the node's settings and into each bearer token, so the two always agree.
constexpr const char* kKey = "generic-search-e2e-key";
// The user who searches unless a test passes another id.
constexpr int64_t kUser = 6300001;
constexpr int64_t kPeer = 6300010;  // kPeer + 1 ... + 6: more peers
constexpr int64_t kStranger = 6300030;
// Registered, but with empty area and industry codes.
constexpr int64_t kNoCodes = 6300031;

// Gives each test its own database and its own node, once per database label. The helpers insert
// rows directly through db_, search() asks the node over HTTP, and ids() and keys() reduce the
// answers to lists that are easy to compare. Nothing goes through the node's own write operations,
// so the helpers have to store rows in the form the search expects.
class GenericSearchGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        // The settings point the node at the same database that db_ opens next. This fixture
        // creates no tables, so the inserts below count on them being there once the node's
        // constructor has returned.
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
                                                                 "\"\nurl = \"localhost\"\n\n" +
                                                                 toml_database_section(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        // kUser alone gets codes here. The peers follow at minutes 2 to 8, and the strangers
        // register after them.
        account(kUser, "3301050", "IT", 1);
        for (int64_t i = 0; i <= 6; ++i) account(kPeer + i, "", "", 2 + i);
        account(kStranger, "", "", 20);
        account(kNoCodes, "", "", 21);
    }
    void TearDown() override {
        // The node goes first, so it no longer uses the database when this connection closes.
        node_.reset();
        db_.reset();
    }

    void run(const std::string& sql, const std::vector<Value>& params = {}) {
        // ASSERT leaves only this function. The calling test goes on after a failed statement,
        // though it is already marked as failed.
        DbResult result = db_->exec(sql, params);
        ASSERT_TRUE(result.ok) << result.error << " in " << sql;
    }
    // Later `minute`s registered later.
    void account(int64_t vyid, const std::string& area, const std::string& industry, int minute) {
        // Adding 10 keeps the minute at two digits, so the times also sort correctly as text:
        // minute 2 becomes 00:12:00. Values from 0 to 49 give a valid time.
        std::string when = "2026-02-10 00:" + std::to_string(10 + minute) + ":00";
        run("INSERT INTO userreg (vyid, svyname, createdate) VALUES (?, ?, ?)",
            {vyid, "user " + std::to_string(vyid), when});
        run("INSERT INTO userregsub (vyid, area_code, industry_code, regdate) VALUES (?, ?, ?, ?)",
            {vyid, area, industry, when});
    }
    // Both copies of a direct message, as sending stores them.
    void direct(int64_t from, int64_t to, const std::string& text, int64_t type = 0) {
        // Both rows share one msgid and differ only in sendtype, so a search that counted rows
        // would report each message twice. The counter also serves said(), which keeps the numbers
        // unique within a test.
        const std::string msgid = "m" + std::to_string(++messages_);
        for (int64_t copy : {0, 1})
            run("INSERT INTO message (msgid, sendvyid, tovyid, message, type, sendtype) VALUES (?, ?, ?, ?, ?, ?)",
                {msgid, from, to, text, type, copy});
    }
    // The first member is stored as the creator, so the list must not be empty.
    void room(int64_t roomid, const std::string& name, const std::vector<int64_t>& members) {
        run("INSERT INTO room (roomid, roomname, createvyid) VALUES (?, ?, ?)", {roomid, name, members.front()});
        // Members join one second apart, starting from a second that depends on the room. Room 801
        // gives 10 + 1 + 1 = 12 for its first member and 13 for its second. With at most ten
        // members the value stays below 60.
        int second = 0;
        for (int64_t member : members)
            run("INSERT INTO roomuser (roomid, vyid, createdate) VALUES (?, ?, ?)",
                {roomid, member, "2026-03-01 00:00:" + std::to_string(10 + roomid % 40 + ++second)});
    }
    // A room message is a single row, unlike the two copies of a direct one.
    void said(int64_t roomid, int64_t from, const std::string& text) {
        run("INSERT INTO roommessage (msgid, roomid, sendvyid, message, type) VALUES (?, ?, ?, ?, 0)",
            {"r" + std::to_string(++messages_), roomid, from, text});
    }

    // The searching user is passed only through the signed token, not as a field. The op check
    // makes an error reply fail here, before a test reads the result. Tests go on to slist
    // themselves.
    Value search(Value fields, int64_t vyid = kUser) {
        fields.set("functionname", "generic_srh");
        Value reply = post_route(node_->web_port(), fields, bearer_for(kKey, vyid));
        EXPECT_EQ(reply["op"], Value("generic_srh")) << json_write(reply);
        return reply;
    }
    static std::vector<int64_t> ids(const Value& list, const char* key) {
        std::vector<int64_t> found;
        // A list that is no record counts as empty, so the tests can compare it with {}.
        if (!list.is_record()) return found;
        for (const auto& [at, entry] : list.as_record()) found.push_back(numint(entry[key]));
        return found;
    }
    // Keeps the order of the record, so comparing the result also checks the order of the groups.
    // Unlike ids() it has no guard, so the value must be a record.
    static std::vector<std::string> keys(const Value& record) {
        std::vector<std::string> found;
        for (const auto& [key, value] : record.as_record()) found.push_back(key.as_text());
        return found;
    }

    // Starts at 0 for each test, since every test runs on a new fixture object.
    int messages_ = 0;
    // Declared before node_ and db_, so it is destroyed after both of them.
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(GenericSearchGateway, RefusalsAndKinds) {
    struct Case {
        int64_t itype;
        std::string text;
        int64_t result;
        std::vector<std::string> groups;
    };
    // Kinds 0, 1 and 4 refuse an empty text with -2, while 2 and 3 accept it. Kind 0 returns the
    // groups of all the others together. The unknown kind 5 is no error: it succeeds with no
    // groups.
    const std::vector<Case> cases{
        {0, "", -2, {}},
        {1, "", -2, {}},
        {4, "", -2, {}},
        {2, "", 1, {"friends", "rooms", "orgs"}},
        {3, "", 1, {"jobs", "areas"}},
        {5, "x", 1, {}},
        {1, "x", 1, {"messages", "roommessages"}},
        {4, "x", 1, {"dapps"}},
        {0, "x", 1, {"messages", "roommessages", "friends", "rooms", "orgs", "jobs", "areas", "dapps"}},
    };
    for (const Case& c : cases) {
        Value reply = search(Value::of({{"itype", c.itype}, {"swhere", c.text}}));
        EXPECT_EQ(reply["result"], Value(c.result)) << c.itype << " '" << c.text << "'";
        EXPECT_EQ(reply["status"], Value(c.result == 1));
        if (c.result == 1) {
            EXPECT_EQ(keys(reply["slist"]), c.groups) << c.itype;
        }
    }
    Value orgs = search(Value::of({{"itype", 2}}))["slist"]["orgs"];
    // The number of organisations is returned under the name roomcount, which the contacts test
    // reads as well.
    EXPECT_EQ(keys(orgs), (std::vector<std::string>{"roomcount", "orglist"}));
}

TEST_P(GenericSearchGateway, DirectMessagesShowPeersOnceAndCountEveryMatch) {
    direct(kUser, kPeer, "lunch at noon?");
    direct(kPeer, kUser, "yes, lunch");
    direct(kPeer, kUser, "lunch", 5);           // not a text message
    direct(kPeer, kStranger, "lunch for two");  // other users' conversation
    direct(kUser, kPeer, "dinner");
    // Of the five messages only the first two count. The others are not text, belong to other
    // users or lack the word.
    Value both = search(Value::of({{"itype", 1}, {"swhere", "lunch"}}))["slist"]["messages"];
    EXPECT_EQ(both["messagecount"], Value(2));
    ASSERT_EQ(ids(both["messagelist"], "vyid"), std::vector<int64_t>{kPeer});
    // Result lists are numbered from 1. The entry shows the newest match with that peer, and
    // icount counts the matches in both directions.
    EXPECT_EQ(both["messagelist"][1]["message"], Value("yes, lunch"));
    EXPECT_EQ(both["messagelist"][1]["icount"], Value(2));
    EXPECT_EQ(both["messagelist"][1]["svyname"], Value("user 6300010"));

    for (int64_t i = 1; i <= 6; ++i) direct(kUser, kPeer + i, "ping " + std::to_string(i));
    // The list stops at three peers although pagesize asks for ten, while messagecount still
    // covers all six matches.
    Value six = search(Value::of({{"itype", 1}, {"swhere", "ping"}, {"pagesize", 10}}))["slist"]["messages"];
    EXPECT_EQ(ids(six["messagelist"], "vyid"), (std::vector<int64_t>{kPeer + 6, kPeer + 5, kPeer + 4}));
    EXPECT_EQ(six["messagecount"], Value(6));

    // Two peers holding the four newest groups, both ways; the fifth group, an older one,
    // gives the third peer, and older ones are never reached.
    direct(kPeer + 1, kUser, "ping back 1");
    direct(kPeer + 2, kUser, "ping back 2");
    direct(kUser, kPeer + 2, "ping again 2");
    direct(kUser, kPeer + 1, "ping again 1");
    // A group is one sender and one receiver. From the newest back they are: user to peer 1, user
    // to peer 2, peer 2 to user, peer 1 to user, and then user to peer 6.
    Value newest = search(Value::of({{"itype", 1}, {"swhere", "ping"}}))["slist"]["messages"];
    EXPECT_EQ(ids(newest["messagelist"], "vyid"), (std::vector<int64_t>{kPeer + 1, kPeer + 2, kPeer + 6}));
    // Peer 1 has "ping 1", "ping back 1" and "ping again 1". In total the six first pings and the
    // four later ones make 10.
    EXPECT_EQ(newest["messagelist"][1]["icount"], Value(3));
    EXPECT_EQ(newest["messagecount"], Value(10));

    direct(kUser, kPeer, "100% sure");
    Value literal = search(Value::of({{"itype", 1}, {"swhere", "0%"}}))["slist"]["messages"];
    EXPECT_EQ(literal["messagecount"], Value(1));
    // As an SQL wildcard the underscore would match any message of at least one character. A count
    // of 0 shows that it is taken literally.
    EXPECT_EQ(search(Value::of({{"itype", 1}, {"swhere", "_"}}))["slist"]["messages"]["messagecount"], Value(0));
}

TEST_P(GenericSearchGateway, RoomMessagesByGroupNewestFirst) {
    room(801, "team", {kUser, kPeer});
    room(802, "family", {kPeer + 1, kUser});
    room(803, "elsewhere", {kPeer, kStranger});
    said(801, kPeer, "match one");
    said(802, kPeer + 1, "match two");
    said(801, kUser, "a match again");
    said(801, kPeer, "no hit");
    // kUser is not a member of room 803, so these four matches must not be counted.
    for (int i = 0; i < 4; ++i) said(803, kPeer, "match outside");
    Value found = search(Value::of({{"itype", 1}, {"swhere", "match"}}))["slist"]["roommessages"];
    EXPECT_EQ(found["roommessagecount"], Value(3));
    // Room 801 comes first because its last match is newer than the one in 802. The later "no hit"
    // does not match and so is not the message shown.
    ASSERT_EQ(ids(found["roommessagelist"], "roomid"), (std::vector<int64_t>{801, 802}));
    EXPECT_EQ(found["roommessagelist"][1]["message"], Value("a match again"));
    EXPECT_EQ(found["roommessagelist"][1]["icount"], Value(2));
    EXPECT_EQ(found["roommessagelist"][1]["sendvyidinfo"]["vyid"], Value(kUser));
    EXPECT_EQ(found["roommessagelist"][1]["roomname"], Value("team"));
    // Pages count from 0, so page 1 with one entry per page is the second room.
    Value second = search(Value::of({{"itype", 1}, {"swhere", "match"}, {"page", 1}, {"pagesize", 1}}));
    EXPECT_EQ(ids(second["slist"]["roommessages"]["roommessagelist"], "roomid"), std::vector<int64_t>{802});
}

TEST_P(GenericSearchGateway, ContactsAreTheUsersOwn) {
    run("INSERT INTO userfriend (vyid, friendvyid, remarkname) VALUES (?, ?, 'buddy')", {kUser, kPeer});
    run("INSERT INTO userfriend (vyid, friendvyid) VALUES (?, ?)", {kUser, kPeer + 1});
    // Points the other way: kStranger has kUser as a friend. It must not appear among kUser's own
    // contacts, even for "buddy".
    run("INSERT INTO userfriend (vyid, friendvyid, remarkname) VALUES (?, ?, 'buddy')", {kStranger, kUser});
    room(811, "chess club", {kPeer, kUser});
    room(812, "running", {kUser});
    room(813, "chess elsewhere", {kStranger});
    run("INSERT INTO orgreg (orgid, orgname) VALUES (900001, 'chess union'), (900002, 'other org')");
    run("INSERT INTO orguser (orgid, vyid, createdate) VALUES (900001, ?, '2026-03-01 00:00:00'), "
        "(900002, ?, '2026-03-02 00:00:00')",
        {kUser, kUser});

    struct Case {
        std::string text;
        int64_t pagesize;
        std::vector<int64_t> friends;
        int64_t friendcount;
        std::vector<int64_t> rooms;
        int64_t roomcount;
        std::vector<int64_t> orgs;
        int64_t orgcount;
    };
    // The counts cover all matches whatever the page size. With pagesize 0 the lists are empty and
    // the counts stay at 2. "6300011" is kPeer + 1, a friend without a remark name, and is found
    // by that number.
    const std::vector<Case> cases{
        {"", 3, {kPeer + 1, kPeer}, 2, {812, 811}, 2, {900002, 900001}, 2},
        {"", 1, {kPeer + 1}, 2, {812}, 2, {900002}, 2},
        {"", 0, {}, 2, {}, 2, {}, 2},
        {"buddy", 3, {kPeer}, 1, {}, 0, {}, 0},
        {"6300011", 3, {kPeer + 1}, 1, {}, 0, {}, 0},
        {"chess", 3, {}, 0, {811}, 1, {900001}, 1},
    };
    for (const Case& c : cases) {
        Value slist = search(Value::of({{"itype", 2}, {"swhere", c.text}, {"pagesize", c.pagesize}}))["slist"];
        EXPECT_EQ(ids(slist["friends"]["friendlist"], "vyid"), c.friends) << c.text << " " << c.pagesize;
        EXPECT_EQ(slist["friends"]["friendcount"], Value(c.friendcount)) << c.text;
        EXPECT_EQ(ids(slist["rooms"]["roomlist"], "roomid"), c.rooms) << c.text;
        EXPECT_EQ(slist["rooms"]["roomcount"], Value(c.roomcount)) << c.text;
        EXPECT_EQ(ids(slist["orgs"]["orglist"], "orgid"), c.orgs) << c.text;
        EXPECT_EQ(slist["orgs"]["roomcount"], Value(c.orgcount)) << c.text;
    }
}

TEST_P(GenericSearchGateway, ConnectionsIgnoreTheTextAndMatchFourCharacters) {
    // kUser has area 3301050 and industry IT. The first account shares both, the second only the
    // industry, since 3302 differs in the fourth character, and the third only the area.
    account(6300040, "3301999", "IT", 30);
    account(6300041, "3302050", "IT", 31);
    account(6300042, "3301", "", 32);
    Value slist = search(Value::of({{"itype", 3}, {"swhere", "nothing like it"}, {"pagesize", 5}}))["slist"];
    // The latest registration comes first: minute 32 before minute 30. kUser shares the codes too
    // but is not listed.
    EXPECT_EQ(ids(slist["areas"]["arealist"], "vyid"), (std::vector<int64_t>{6300042, 6300040}));
    EXPECT_EQ(slist["areas"]["areacount"], Value(2));
    EXPECT_EQ(ids(slist["jobs"]["joblist"], "vyid"), (std::vector<int64_t>{6300041, 6300040}));
    EXPECT_EQ(slist["jobs"]["jobcount"], Value(2));
    Value paged = search(Value::of({{"itype", 3}, {"pagesize", 1}, {"page", 1}}))["slist"];
    EXPECT_EQ(ids(paged["jobs"]["joblist"], "vyid"), std::vector<int64_t>{6300040});

    // One user has empty codes and the other, 6300131, has no account at all. The peers have empty
    // codes as well, so empty must not be treated as matching empty.
    for (int64_t vyid : {kNoCodes, kStranger + 100}) {
        Value none = search(Value::of({{"itype", 3}}), vyid)["slist"];
        EXPECT_EQ(none["jobs"], Value::record()) << vyid;
        EXPECT_EQ(none["areas"], Value::record()) << vyid;
    }
}

TEST_P(GenericSearchGateway, DappsVisibleUnderTheRegistryAppId) {
    struct Dapp {
        const char* sid;
        const char* title;
        bool open;
        const char* when;
    };
    // The titles and the open flag decide what is found: g4 lacks the word, and g3 is limited to
    // its owner.
    for (const Dapp& d : std::vector<Dapp>{{"g1", "weather now", true, "2026-04-01 00:00:01"},
                                           {"g2", "weather later", true, "2026-04-01 00:00:02"},
                                           {"g3", "weather secret", false, "2026-04-01 00:00:03"},
                                           {"g4", "news", true, "2026-04-01 00:00:04"}}) {
        // The dapp row has an appid of its own, such as app-g1. The constraint and extension rows
        // below use the fixed 'dapplist' instead and refer to the dapp through its sid in
        // dappuuid.
        run("INSERT INTO dapp (sid, appid, vyid, title, createdate) VALUES (?, ?, ?, ?, ?)",
            {d.sid, std::string("app-") + d.sid, kStranger, d.title, d.when});
        // An open dapp gets type 1 with items "0", a restricted one type 0 with the id of the user
        // who may see it.
        run("INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items) VALUES (?, 'dapplist', ?, ?, ?)",
            {std::string("c-") + d.sid, d.sid, d.open ? 1 : 0, d.open ? "0" : std::to_string(kStranger)});
        run("INSERT INTO plugin_extension (sid, appid, dappuuid, releasetype, examinestatus) "
            "VALUES (?, 'dapplist', ?, 1, 1)",
            {std::string("e-") + d.sid, d.sid});
    }
    // kUser can see g1 and g2. The page size of 1 leaves only the newer g2 in the list, while the
    // count stays at 2.
    Value dapps = search(Value::of({{"itype", 4}, {"swhere", "weather"}, {"pagesize", 1}}))["slist"]["dapps"];
    EXPECT_EQ(dapps["dappcount"], Value(2));
    ASSERT_EQ(dapps["dapplist"].size(), 1u);
    EXPECT_EQ(dapps["dapplist"][1]["sid"], Value("g2"));
    EXPECT_EQ(dapps["dapplist"][1]["vyid"], Value(kStranger));
    // The same search as kStranger also finds g3, whose constraint names that user.
    Value owner = search(Value::of({{"itype", 4}, {"swhere", "weather"}}), kStranger)["slist"]["dapps"];
    EXPECT_EQ(owner["dappcount"], Value(3));
}

// Runs every test above once for each database label.
INSTANTIATE_TEST_SUITE_P(Dapp, GenericSearchGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
