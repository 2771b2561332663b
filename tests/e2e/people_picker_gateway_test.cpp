// The people picker and the scope tree on a running node, on each test database: the rows are
// written straight into the node's database, the calls go through the gateway with signed
// tokens (so nobody is logged in until a test logs someone in), and the replies are checked.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"
#include "core/lib/token.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Checks the people picker's levels, the visibility rule, the department chain, the scope tree and
// the managed ranges by comparing gateway replies with rows seeded beforehand. SetUp builds a
// fresh database, starts a node on it and writes the same small organisation, friends and groups
// for each test. A test then goes through call(), which signs a token for the chosen user and
// posts the operation, while sids() and node_with() pull ids or single nodes out of the reply's
// `slist`. Some tests change the state midway, by a login or by an extra row, so the order of
// their statements matters: what is expected before the change no longer holds after it.
constexpr const char* kKey = "people-picker-e2e-key";
constexpr int64_t kUser = 7000101;
constexpr int64_t kAlly = 7000102;  // a friend with a remark name
constexpr int64_t kBram = 7000103;
constexpr int64_t kCleo = 7000104;
constexpr int64_t kDora = 7000105;  // member of D
constexpr int64_t kEvan = 7000106;  // member of D and E
constexpr int64_t kFinn = 7000107;  // member of F
constexpr int64_t kGwen = 7000108;  // attached to the organisation itself
constexpr int64_t kOrg = 800301;
constexpr int64_t kOther = 800302;
constexpr int64_t kGroup = 900401;
constexpr int64_t kOwnGroup = 900402;
// The organisation id as text, because department ids in the replies are built by joining it with
// the department number: "800301" and "001" give "800301001".
const std::string kO = std::to_string(kOrg);

// The node gets the same key that call() signs with, so a token made inside the test is accepted
// without a login. That keeps the online state untouched until a test logs somebody in on purpose.
std::string settings_for(const TestDatabase& db) {
    return std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
           "\"\nurl = \"localhost\"\nexempt = [\"fun_loginfortype\"]\n\n" + toml_database_section(db);
}

class PeoplePickerGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        // The node is created before any row is inserted, so whatever the replies show was read
        // from the database after that point. The test's own connection opens on the same options.
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        // The accounts come first, since the friend, group and organisation rows below refer to
        // these ids. An account's own name reads "user 7000103", which the tests use to tell it
        // from a remark or a member name.
        for (int64_t vyid : {kUser, kAlly, kBram, kCleo, kDora, kEvan, kFinn, kGwen}) add_account(*db_, vyid);
        run("UPDATE userreg SET company = 'Acme', job = 'pilot' WHERE vyid = ?", {kAlly});
        run("INSERT INTO userfriend (vyid, friendvyid, remarkname, adddate) VALUES (?, ?, 'Ally', '2026-01-01 00:00:00')",
            {kUser, kAlly});
        // No remark name for these two, so the picker has to fall back to the account's name for
        // them.
        for (int64_t friend_vyid : {kBram, kCleo})
            run("INSERT INTO userfriend (vyid, friendvyid, adddate) VALUES (?, ?, '2026-01-02 00:00:00')",
                {kUser, friend_vyid});
        run("INSERT INTO room (roomid, roomname, createvyid, logopath) VALUES (?, 'Pilots', ?, '/img/p.png')",
            {kGroup, kAlly});
        // The room's own gagorder is 1 and the user's in it, set below, is 2. The values differ so
        // that a reply which swapped `roomgagorder` and `gagorder` would not match.
        run("INSERT INTO room (roomid, roomname, createvyid, logopath, gagorder) VALUES (?, 'Mine', ?, '/img/m.png', 1)",
            {kOwnGroup, kUser});
        // Shield and disturbing are 1 and 0 here and 0 and 1 in the next row, so neither flag can
        // be taken for the other.
        run("INSERT INTO roomuser (roomid, vyid, usertype, shield, disturbing) VALUES (?, ?, 2, 1, 0)", {kGroup, kUser});
        run("INSERT INTO roomuser (roomid, vyid, usertype, shield, disturbing, gagorder) VALUES (?, ?, 0, 0, 1, 2)",
            {kOwnGroup, kUser});
        run("INSERT INTO orgreg (orgid, orgname, createvyid, companylogo, homepage, province, city, area, street) "
            "VALUES (?, 'Orbit', ?, '/img/o.png', 'orbit.example', 'P', 'C', 'A', 'S')",
            {kOrg, kUser});
        // Ally creates this one and kUser is an ordinary row in it, which makes it the
        // organisation that must stay out of kUser's managed range.
        run("INSERT INTO orgreg (orgid, orgname, createvyid) VALUES (?, 'Other', ?)", {kOther, kAlly});
        // Design has the lower number but the higher orderid, so a list sorted by number would put
        // it before Finance and fail the order check.
        department("001", "", "Design", 2);
        department("002", "", "Finance", 1);
        department("001001", "001", "Engines", 0);
        department("009001", "009", "Orphans", 0);  // its parent is gone
        // The order values in Design are 1 for Dora, 2 for Evan and 3 for kUser, so kUser comes
        // last in that level although this row is written first and the id is the lowest.
        member(kOrg, kUser, 0, 3, {"001"});
        member(kOrg, kDora, 2, 1, {"001"});
        // Two department rows but one member row: Evan is the case that shows whether a count
        // takes people or attachments.
        member(kOrg, kEvan, 2, 2, {"001", "001001"});
        member(kOrg, kFinn, 2, 0, {"002"});
        // An empty department number is still one row, and it attaches the member to the
        // organisation itself. A list without entries would write no attachment.
        member(kOrg, kGwen, 2, 0, {""});
        member(kOther, kUser, 2, 0, {""});
        // Evan is the one friend who is also in Design, which gives the `isfriend` flag a 1 to set
        // against Dora's 0. It also makes him the fourth entry of the friends level.
        run("INSERT INTO userfriend (vyid, friendvyid, adddate) VALUES (?, ?, '2026-01-03 00:00:00')", {kUser, kEvan});
        // Managing 001 alone is what sets `deptmaster` to 1 for Design and leaves it 0 for
        // Finance.
        run("INSERT INTO orgdeptmanage (orgid, deptno, vyid) VALUES (?, '001', ?)", {kOrg, kUser});
    }
    void TearDown() override {
        // The node goes before the connection. Left to the destructors, the members would be
        // destroyed in reverse order of declaration, the connection first.
        node_.reset();
        db_.reset();
    }

    void run(const std::string& sql, const std::vector<Value>& params) {
        // A fatal assertion leaves only the function it stands in, so after a failed statement the
        // caller carries on with the failure already recorded; the message names the statement to
        // look for.
        DbResult result = db_->exec(sql, params);
        ASSERT_TRUE(result.ok) << result.error << " in " << sql;
    }
    void department(const std::string& deptno, const std::string& parentno, const std::string& name, double orderid) {
        run("INSERT INTO orgdept (orgid, deptno, parentno, deptname, orderid) VALUES (?, ?, ?, ?, ?)",
            {kOrg, deptno, parentno, name, orderid});
    }
    // The member name is "m" and the id, unlike the account name "user" and the id, so a reply
    // reveals which of the two tables its name was taken from.
    void member(int64_t orgid, int64_t vyid, int64_t usertype, double orderid, std::vector<std::string> deptnos) {
        run("INSERT INTO orguser (orgid, vyid, vyname, usertype, orderid, job) VALUES (?, ?, ?, ?, ?, 'crew')",
            {orgid, vyid, "m" + std::to_string(vyid), usertype, orderid});
        for (const std::string& deptno : deptnos)
            run("INSERT INTO orgdeptuser (orgid, vyid, deptno) VALUES (?, ?, ?)", {orgid, vyid, deptno});
    }
    // Without this row the organisation is open to its members. Tests that need the restriction
    // call this themselves, so that the others see the open state.
    void restrict_visibility() { run("INSERT INTO plugin_orgpurview (orgid, status) VALUES (?, 1)", {kOrg}); }

    // The reply of a dispatch-table operation called as `vyid` (whatever `vyid` the fields hold).
    Value call(const std::string& op, Value fields, int64_t vyid = kUser) {
        // `fields` is a copy, so setting the operation name leaves the caller's record as it was.
        // The user goes into the token alone, which lets a test put a different `vyid` in the
        // fields and see that it has no effect.
        fields.set("functionname", op);
        Value user = Value::of({{"vyid", vyid}});
        std::string token = "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
        Value reply = post_route(node_->web_port(), fields, token);
        // An operation that ran answers with `cmd` "fun" and refused input with "error". Tests of
        // bad input therefore post on their own and do not come through here.
        EXPECT_EQ(reply["cmd"], Value("fun")) << json_write(reply);
        return reply;
    }
    Value level(Value fields) { return call("userlist_get", std::move(fields)); }
    std::vector<std::string> sids(const Value& reply, const char* key = "sid") {
        std::vector<std::string> found;
        // Ids arrive as numbers for people and as text for departments. Turning both into text
        // lets one list of strings describe a mixed level, and the order of the reply is kept
        // because order is part of what is tested.
        for (const auto& [at, node] : reply["slist"].as_record()) found.push_back(request_text(node[key]));
        return found;
    }
    // Returns the first match. With no match the result is an absent value, so the comparison in
    // the test fails instead of reading a wrong node.
    Value node_with(const Value& reply, const char* key, const Value& value) {
        for (const auto& [at, node] : reply["slist"].as_record())
            if (node[key] == value) return node;
        return Value();
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(PeoplePickerGateway, RootsFriendsGroupsAndOrganisations) {
    // The request asks with `lv` 4, yet the three roots carry `lv` 0: the requested level has no
    // influence here. `itype` comes back as text.
    Value roots = level(Value::of({{"itype", 0}, {"lv", 4}}));
    EXPECT_EQ(roots["itype"], Value("0"));
    EXPECT_EQ(roots["slist"], Value::list({Value::of({{"id", "1"}, {"name", "好友"}, {"itype", "1"}, {"type", "0"}, {"lv", 0}}),
                                           Value::of({{"id", "2"}, {"name", "群"}, {"itype", "2"}, {"type", "0"}, {"lv", 0}}),
                                           Value::of({{"id", "3"}, {"name", "组织"}, {"itype", "3"}, {"type", "0"}, {"lv", 0}})}));

    // The fields name Gwen, who has no friends in the seeded rows, but the token is kUser's. The
    // four ids prove that the token decides whose friends are listed.
    Value friends = level(Value::of({{"itype", 1}, {"lv", 1}, {"vyid", kGwen}}));
    EXPECT_EQ(sids(friends), (std::vector<std::string>{"1_7000102", "1_7000103", "1_7000104", "1_7000106"}));
    // `slist` counts from 1, so this is Ally. The name is the remark and not the account's name,
    // and `lv` is the requested 1 plus 1. The whole record is compared, so a key that should be
    // missing fails the check as much as a wrong value does.
    EXPECT_EQ(friends["slist"][1],
              Value::of({{"sid", "1_7000102"}, {"id", kAlly}, {"vyid", kAlly}, {"name", "Ally"}, {"type", 1},
                         {"itype", 1}, {"sphone", phone_of(kAlly)}, {"company", "Acme"}, {"job", "pilot"},
                         {"serverip", ""}, {"serverport", 0}, {"servertype", 0}, {"parentno", ""}, {"lv", 2}}))
        << "no online flag while nobody has logged in; no avatar stored";
    EXPECT_EQ(friends["slist"][2]["name"], Value("user 7000103"));

    // A single login makes the `online` key appear on friends who are offline too: Ally now has 0
    // and Bram 1, where before the key was missing.
    login_reply(node_->web_port(), kBram);
    friends = level(Value::of({{"itype", 1}}));
    EXPECT_EQ(friends["slist"][1]["online"], Value(0));
    EXPECT_EQ(friends["slist"][2]["online"], Value(1));

    // Groups belong to no organisation here, but the `orgid` from the request is still echoed, as
    // text. No `lv` is sent and the nodes come back with 1.
    Value groups = level(Value::of({{"itype", 2}, {"orgid", 5}}));
    EXPECT_EQ(groups["orgid"], Value("5"));
    EXPECT_EQ(groups["slist"],
              Value::list({Value::of({{"sid", "2_900401"}, {"id", kGroup}, {"name", "Pilots"}, {"type", 1}, {"itype", 2},
                                      {"avatar", "/img/p.png"}, {"createvyid", kAlly}, {"roomgagorder", 0},
                                      {"gagorder", 0}, {"shield", 1}, {"disturbing", 0}, {"lv", 1}}),
                           Value::of({{"sid", "2_900402"}, {"id", kOwnGroup}, {"name", "Mine"}, {"type", 1}, {"itype", 2},
                                      {"avatar", "/img/m.png"}, {"createvyid", kUser}, {"roomgagorder", 1},
                                      {"gagorder", 2}, {"shield", 0}, {"disturbing", 1}, {"lv", 1}})}));

    // An `orgid` of 0 asks for the organisations themselves and not for a level inside one. Here
    // `disabled` 3 marks these nodes of type 3 as disabled, while the request with 1 further down
    // leaves the key out altogether. The `usercount` of 5 is kUser, Dora, Evan, Finn and Gwen,
    // with Evan's two departments counted once.
    Value orgs = level(Value::of({{"itype", 3}, {"orgid", 0}, {"disabled", 3}, {"lv", 1}}));
    EXPECT_EQ(orgs["lv"], Value(2));
    EXPECT_EQ(orgs["slist"][1],
              Value::of({{"sid", "3_800301"}, {"id", kOrg}, {"orgid", kOrg}, {"name", "Orbit"}, {"type", 3},
                         {"itype", 3}, {"avatar", "/img/o.png"}, {"createvyid", kUser}, {"homepage", "orbit.example"},
                         {"province", "P"}, {"city", "C"}, {"area", "A"}, {"street", "S"}, {"usertype", 0},
                         {"usercount", 5}, {"parentno", ""}, {"isopen", false}, {"lv", 2}, {"disabled", true}}));
    EXPECT_EQ(orgs["slist"][2]["usercount"], Value(1));
    Value enabled = level(Value::of({{"itype", 3}, {"disabled", 1}}));
    EXPECT_FALSE(enabled["slist"][1].has("disabled"));
}

TEST_P(PeoplePickerGateway, ADepartmentLevelCarriesCountsFlagsAndOrder) {
    // With an `orgid` and no department this is the organisation's top level. The orphan 009001 is
    // not among the three nodes, since its parent number is 009 and not empty. A `sid` here is
    // "4_", the organisation, the department if there is one, and the member if there is one: Gwen
    // has no department, so hers is "4_800301" followed directly by "7000108".
    Value top = level(Value::of({{"itype", 3}, {"orgid", kOrg}, {"lv", 1}}));
    EXPECT_EQ(top["orgid"], Value(kO));
    // By orderid: Gwen 0, Finance 1, Design 2.
    EXPECT_EQ(sids(top), (std::vector<std::string>{"4_" + kO + "7000108", "4_" + kO + "002", "4_" + kO + "001"}));
    EXPECT_EQ(top["slist"][3],
              Value::of({{"sid", "4_" + kO + "001"}, {"id", kO + "001"}, {"deptno", "001"}, {"vyid", 0},
                         {"name", "Design"}, {"type", 2}, {"itype", 3}, {"orgid", kOrg}, {"sphone", ""},
                         {"company", ""}, {"job", ""}, {"avatar", ""}, {"serverip", ""}, {"serverport", 0},
                         {"servertype", 0}, {"firstlogin", 0}, {"orderid", 2.0}, {"usertype", 2}, {"parentno", kO},
                         {"usercount", 3}, {"deptmaster", 1}, {"parentdeptname", "Orbit"}, {"isopen", false},
                         {"lv", 2}}))
        << "U, Dora and Evan (in D and E) count once each";
    EXPECT_EQ(top["slist"][2]["deptmaster"], Value(0));

    // Departments and members share one ordering: Engines with 0, then Dora 1, Evan 2 and kUser 3.
    // A member's `sid` now holds the department as well, as in "4_800301" "001" "7000105".
    Value design = level(Value::of({{"itype", 3}, {"orgid", kOrg}, {"deptno", "001"}}));
    EXPECT_EQ(sids(design), (std::vector<std::string>{"4_" + kO + "001001", "4_" + kO + "0017000105",
                                                      "4_" + kO + "0017000106", "4_" + kO + "0017000101"}));
    // The name comes from the member row and not from the account. There is no `online` key yet,
    // because nobody has logged in; the login further down changes that.
    Value evan = node_with(design, "vyid", Value(kEvan));
    EXPECT_EQ(evan, Value::of({{"sid", "4_" + kO + "0017000106"}, {"id", kEvan}, {"vyid", kEvan}, {"deptno", "001"},
                               {"name", "m7000106"}, {"type", 1}, {"itype", 3}, {"orgid", kOrg},
                               {"sphone", phone_of(kEvan)}, {"firstlogin", 1}, {"job", "crew"}, {"servertype", 0},
                               {"orderid", 2.0}, {"usertype", 2}, {"avatar", "/img/default/user/defaultIcon1.png"},
                               {"parentno", kO + "001"}, {"isfriend", 1}, {"lv", 1}}));
    EXPECT_EQ(node_with(design, "vyid", Value(kDora))["isfriend"], Value(0));
    // Engines holds Evan alone, so its count is 1, while the level above it counts him together
    // with the two others.
    EXPECT_EQ(design["slist"][1]["parentdeptname"], Value("Design"));
    EXPECT_EQ(design["slist"][1]["usercount"], Value(1));

    // The department 009 does not exist, but asking for it still lists the child that names it as
    // parent. The parent's name is then replaced by a fixed text saying the department was
    // removed.
    Value orphans = level(Value::of({{"itype", 3}, {"orgid", kOrg}, {"deptno", "009"}}));
    EXPECT_EQ(orphans["slist"][1]["parentdeptname"], Value("部门已注销"));

    // The level has to be read again after the login. Dora's flag turns to 1 and Evan, who never
    // logged in, gets an explicit 0.
    login_reply(node_->web_port(), kDora);
    design = level(Value::of({{"itype", 3}, {"orgid", kOrg}, {"deptno", "001"}}));
    EXPECT_EQ(node_with(design, "vyid", Value(kDora))["online"], Value(1));
    EXPECT_EQ(node_with(design, "vyid", Value(kEvan))["online"], Value(0));
    EXPECT_FALSE(design["slist"][1].has("online")) << "departments carry no online flag";
}

TEST_P(PeoplePickerGateway, RestrictedVisibilityListsMembersOnlyWithinTheUsersDepartments) {
    // Asked before the restriction is switched on: `isin` is 1 for Finance although kUser is not
    // in it, and both lists are empty.
    Value open = call("getorgpurview", Value::of({{"orgid", kOrg}, {"deptno", "002"}}));
    EXPECT_EQ(open["isin"], Value(1));
    EXPECT_EQ(open["srclist"], Value::record());
    EXPECT_EQ(open["deptlist"], Value::record());

    restrict_visibility();
    // kUser is attached to 001 only. That covers 001 and also 001001 below it, but not Finance,
    // whose one member disappears from the list. At the top level both departments stay visible
    // and Gwen, a member, is left out.
    struct Case {
        const char* deptno;
        int64_t isin;
        std::vector<std::string> ids;
    } cases[] = {
        {"001", 1, {kO + "001001", "7000105", "7000106", "7000101"}},
        {"001001", 1, {"7000106"}},
        {"002", 0, {}},
        {"", 0, {kO + "002", kO + "001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deptno);
        // Both operations are asked about the same department, so the flag and the filtered list
        // are held to one rule: where `isin` is 0 no member is listed.
        EXPECT_EQ(call("getorgpurview", Value::of({{"orgid", kOrg}, {"deptno", c.deptno}}))["isin"], Value(c.isin));
        EXPECT_EQ(sids(level(Value::of({{"itype", 3}, {"orgid", kOrg}, {"deptno", c.deptno}})), "id"), c.ids);
    }
    // The question is about 001001, yet the department returned is 001, the one kUser is attached
    // to in this organisation.
    Value purview = call("getorgpurview", Value::of({{"orgid", kOrg}, {"deptno", "001001"}}));
    EXPECT_EQ(purview["deptlist"], Value::list({"001"}));
    EXPECT_EQ(purview["srclist"].size(), 3u);

    // The empty department number again stands for the organisation itself. This one row reverses
    // two results of the table above: the top level now shows Gwen, and Finance, which was empty,
    // shows Finn.
    run("INSERT INTO plugin_orgpurviewext (orgid, vyid, deptno, status) VALUES (?, ?, '', 1)", {kOrg, kUser});
    EXPECT_EQ(sids(level(Value::of({{"itype", 3}, {"orgid", kOrg}})), "id"),
              (std::vector<std::string>{"7000108", kO + "002", kO + "001"}))
        << "an exception for the organisation itself shows its own level";
    EXPECT_EQ(sids(call("range_get", Value::of({{"itype", 33}, {"orgid", kOrg}, {"deptno", "002"}})), "id"),
              (std::vector<std::string>{"7000107"}))
        << "the scope tree lists members whatever the visibility";
    EXPECT_EQ(sids(level(Value::of({{"itype", 3}, {"orgid", kOrg}, {"deptno", "002"}})), "id"),
              (std::vector<std::string>{"7000107"}))
        << "and every level below it";
}

TEST_P(PeoplePickerGateway, TheChainRunsFromTheOrganisationDown) {
    // The organisation opens the chain and has no `parentno` key, unlike the departments after it.
    // Each department's `parentno` is the number of the entry before it, so Design has the empty
    // one and Engines has 001.
    Value organisation = Value::of({{"orgid", kOrg}, {"name", "Orbit"}, {"sid", kO}, {"deptno", ""}});
    Value design = Value::of({{"orgid", kOrg}, {"sid", kO + "001"}, {"deptno", "001"}, {"name", "Design"}, {"parentno", ""}});
    Value engines =
        Value::of({{"orgid", kOrg}, {"sid", kO + "001001"}, {"deptno", "001001"}, {"name", "Engines"}, {"parentno", "001"}});
    // An unknown department in a known organisation still yields the organisation, the same as an
    // empty number does. Only an unknown organisation gives an empty chain.
    struct Case {
        int64_t orgid;
        const char* deptno;
        Value chain;
    } cases[] = {
        {kOrg, "001001", Value::list({organisation, design, engines})},
        {kOrg, "777", Value::list({organisation})},
        {kOrg, "", Value::list({organisation})},
        {123, "777", Value::record()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deptno);
        Value reply = call("checkalltdept", Value::of({{"orgid", c.orgid}, {"deptno", c.deptno}}));
        // Success is reported even for the organisation that does not exist, so a caller learns
        // that from the empty `deptlist` and not from `result`.
        EXPECT_EQ(reply["result"], Value(1));
        EXPECT_EQ(reply["status"], Value(true));
        EXPECT_EQ(reply["deptlist"], c.chain);
    }
}

TEST_P(PeoplePickerGateway, TheScopeTreeAndTheManagedRanges) {
    auto ids = [&](Value fields) { return sids(call("range_get", std::move(fields)), "id"); };
    // The scope tree has its own three roots (public, private, partial), and its nodes carry no
    // `lv`, in contrast to the picker's roots.
    EXPECT_EQ(call("range_get", Value::of({{"itype", 0}}))["slist"],
              Value::list({Value::of({{"id", "1"}, {"name", "公开"}, {"itype", "1"}, {"type", "0"}}),
                           Value::of({{"id", "2"}, {"name", "私有"}, {"itype", "2"}, {"type", "0"}}),
                           Value::of({{"id", "3"}, {"name", "部分"}, {"itype", "3"}, {"type", "0"}})}));
    // The third root, the partial scope, opens into eight kinds numbered 31 to 38. Ids and names
    // are compared as two lists in the same order, so 33 has to line up with the organisations.
    Value kinds = call("range_get", Value::of({{"itype", 3}}));
    EXPECT_EQ(sids(kinds, "id"), (std::vector<std::string>{"31", "32", "33", "34", "35", "36", "37", "38"}));
    EXPECT_EQ(sids(kinds, "name"),
              (std::vector<std::string>{"好友", "群", "组织", "区域", "认证", "标签", "职业", "行业"}));
    // The same friend is called "Ally" in the picker. Here the account's name is expected, without
    // the remark.
    Value friends = call("range_get", Value::of({{"itype", 31}}));
    EXPECT_EQ(friends["slist"][1], Value::of({{"id", kAlly}, {"vyid", kAlly}, {"name", "user 7000102"}, {"type", 1},
                                              {"itype", 31}, {"parentno", ""}}));
    // kUser is in two groups, yet this kind answers with success and no `slist` key at all, which
    // is different from an empty list.
    Value none = call("range_get", Value::of({{"itype", 32}}));
    EXPECT_EQ(none["result"], Value(1));
    EXPECT_EQ(none["itype"], Value("32"));
    EXPECT_FALSE(none.has("slist"));
    Value orgs = call("range_get", Value::of({{"itype", 33}}));
    EXPECT_EQ(orgs["slist"][1], Value::of({{"id", kOrg}, {"orgid", kOrg}, {"name", "Orbit"}, {"type", 3}, {"itype", 33},
                                           {"usercount", 5}, {"parentno", ""}}));
    Value top = call("range_get", Value::of({{"itype", 33}, {"orgid", kOrg}}));
    EXPECT_EQ(top["orgid"], Value(kO));
    // Counting works as in the picker: three people in Design, Evan once. The node is slimmer,
    // without `sid`, order or level.
    EXPECT_EQ(node_with(top, "deptno", Value("001")),
              Value::of({{"id", kO + "001"}, {"deptno", "001"}, {"vyid", 0}, {"name", "Design"}, {"type", 2},
                         {"itype", 33}, {"orgid", kOrg}, {"parentno", kO}, {"usercount", 3}}));
    EXPECT_EQ(node_with(top, "vyid", Value(kGwen)),
              Value::of({{"id", kGwen}, {"vyid", kGwen}, {"deptno", ""}, {"name", "m7000108"}, {"type", 1},
                         {"itype", 33}, {"orgid", kOrg}, {"parentno", kO}}));
    EXPECT_EQ(ids(Value::of({{"itype", 33}, {"orgid", kOrg}, {"deptno", "001001"}})), std::vector<std::string>{"7000106"});

    // Mine and Orbit are the two that kUser created and holds with usertype 0. Pilots and Other,
    // created by Ally and held with usertype 2, must not appear.
    Value room = Value::list({Value::of({{"roomid", kOwnGroup}, {"roomname", "Mine"}})});
    Value org = Value::list({Value::of({{"orgid", kOrg}, {"orgname", "Orbit"}})});
    // Type 0 asks for both lists, 2 for rooms and 3 for organisations. A type outside these gives
    // an empty record and still counts as a success, with `result` 0.
    struct Case {
        int64_t type;
        Value mangerlist;
    } cases[] = {
        {0, Value::of({{"roomlist", room}, {"orglist", org}})},
        {2, Value::of({{"roomlist", room}})},
        {3, Value::of({{"orglist", org}})},
        {4, Value::record()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Value reply = call("userlist_getusermangerrange", Value::of({{"type", c.type}}));
        EXPECT_EQ(reply["result"], Value(0));
        EXPECT_EQ(reply["mangerlist"], c.mangerlist);
    }
    // Gwen manages nothing, but for type 0 both keys are present with empty lists, so a reader of
    // the reply need not test for them.
    EXPECT_EQ(call("userlist_getusermangerrange", Value::of({{"type", 0}}), kGwen)["mangerlist"],
              Value::of({{"roomlist", Value::record()}, {"orglist", Value::record()}}));
}

TEST_P(PeoplePickerGateway, BadInputIsTheErrorReply) {
    // A record in the place where a department number belongs. It is sent to each of the four
    // operations that take one, beside a picker request with an `itype` past the last root.
    Value record = Value::of({{"a", "001"}});
    struct Case {
        const char* op;
        Value fields;
    } cases[] = {
        {"userlist_get", Value::of({{"itype", 4}})},
        {"userlist_get", Value::of({{"itype", 3}, {"orgid", kOrg}, {"deptno", record}})},
        {"range_get", Value::of({{"itype", 33}, {"orgid", kOrg}, {"deptno", record}})},
        {"getorgpurview", Value::of({{"orgid", kOrg}, {"deptno", record}})},
        {"checkalltdept", Value::of({{"orgid", kOrg}, {"deptno", record}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(json_write(c.fields));
        Value fields = c.fields;
        fields.set("functionname", c.op);
        Value user = Value::of({{"vyid", kUser}});
        std::string token = "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
        // Posted directly, because call() would record a failure for the "error" reply that is
        // expected here.
        Value reply = post_route(node_->web_port(), fields, token);
        EXPECT_EQ(reply["cmd"], Value("error")) << json_write(reply);
    }
    // One ordinary request after all the bad ones shows that the same node process is still
    // serving.
    EXPECT_EQ(level(Value::of({{"itype", 0}}))["result"], Value(0)) << "the node answers on";
}

// Each test runs once for each database label, with a database and a node of its own each time.
INSTANTIATE_TEST_SUITE_P(PeoplePickerGateway, PeoplePickerGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
