// The organisations' public face on a running node, on each test database: the directory and
// its type and hot-city lists, home menus, the service desk and the organisation search,
// called through the gateway as logged-in users, over rows written straight into the node's
// database.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/schema.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// These seven accounts are added by SetUp before any test body runs. Logins are made lazily, so an
// account stays without a token until a test first calls the gateway as it.
constexpr int64_t kCreator = 5000601;  // creates every organisation
constexpr int64_t kViewer = 5000602;
constexpr int64_t kStaff = 5000603;
constexpr int64_t kOtherStaff = 5000604;
constexpr int64_t kHiddenStaff = 5000605;
constexpr int64_t kOutsider = 5000606;
constexpr int64_t kAdmin = 5000607;
// The limit reaches the node through settings_for, so the menu test can sit exactly on it with
// three entries and go one over with four.
constexpr int64_t kMaxMenuEntries = 3;

// SetUp stores rows for the first three types with orderid 2, 1 and 3, which puts schools before
// companies in replies. kUnknownType gets no row, so an organisation of type 9 has no group to
// appear in.
constexpr int64_t kCompany = 1, kSchool = 2, kHospital = 3, kUnknownType = 9;

// The node gets the same menu limit, administrator number and database that the tests use, so a
// change to kAdmin or kMaxMenuEntries needs no second edit here.
std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"org-directory-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\nadmins = [" +
           std::to_string(kAdmin) + "]\n\n[org]\nmax_menu_entries = " + std::to_string(kMaxMenuEntries) + "\n\n" +
           toml_database_section(db);
}

// Number and text must both match, so a call turned down for another reason, such as the -3 for
// too many menu entries, does not count as a permission refusal.
bool refused(const Value& reply) {
    return numint(reply["result"]) == -403 && reply["msg"] == Value("permission denied");
}

struct Location {
    std::string province, city, area, street;
};

// Organisations are built by position, so the field order matters: {kHotOrg, "Hot", kCompany,
// yuehai, 5, 1, 0, 1} means status 5, hot 1, parent 0 and order 1. The defaults describe an
// approved, ordinary organisation at the top level.
struct Org {
    int64_t orgid;
    std::string name;
    int64_t orgtype;
    Location where;
    int64_t examinestatus = 5;
    int64_t orghot = 0;
    int64_t parent = 0;
    int64_t orderid = 0;
};

// The links between organisations, as the search reads them; made here when the node's schema
// has no such table.
const TableSpec kLinks{
    "orgrelevance",
    {column::row_id(), column::number("orgid"), column::number("parentorgid"), column::number("orderid")}};

// Runs each test against the database named by its parameter. The fixture holds a node process and
// its own connection to the same database, so rows written by a test are what the node reads, and
// changes made by the node can be checked without going through it.
class OrgDirectoryGateway : public testing::TestWithParam<std::string> {
protected:
    // The node is started before the second connection opens and the rows go in. The inserts rely
    // on tables that nothing in this method creates, so keep this order.
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kCreator, kViewer, kStaff, kOtherStaff, kHiddenStaff, kOutsider, kAdmin})
            add_account(*db_, vyid);
        for (auto [id, name, order] : std::vector<std::tuple<int64_t, std::string, int64_t>>{
                 {kCompany, "企业", 2}, {kSchool, "学校", 1}, {kHospital, "医院", 3}})
            exec("INSERT INTO orgtype (orgtypeid, orgtypename, orderid) VALUES (?, ?, ?)", {id, name, order});
    }
    // The node stops before the connection closes. Left to the destructors the order would be the
    // reverse, because members are destroyed last declared first and db_ is declared after node_.
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    uint16_t port() const { return node_->web_port(); }
    Database& db() { return *db_; }
    // ASSERT_TRUE returns from this helper alone: a failed statement marks the test as failed, but
    // the caller carries on with its next line.
    void exec(const std::string& sql, const std::vector<Value>& params = {}) {
        DbResult result = db_->exec(sql, params);
        ASSERT_TRUE(result.ok) << result.error << " in " << sql;
    }

    // The first call for a user logs in and later calls reuse the token. An empty string means no
    // token yet, so a login that gave none is tried again. The returned reference stays valid as
    // more users are added, since std::map does not move its elements.
    const std::string& login(int64_t vyid) {
        std::string& bearer = bearers_[vyid];
        if (bearer.empty()) bearer = login_reply(port(), vyid)["token"].as_text();
        return bearer;
    }
    // A function of the "org" module as `vyid`: the record it returned.
    Value org(int64_t vyid, const std::string& function, Value fields) {
        fields.set("modulename", "org");
        fields.set("functionname", function);
        Value reply = post_route(port(), fields, login(vyid));
        EXPECT_EQ(reply["cmd"], Value("org")) << json_write(reply);
        // The node echoes the function name with "result" added, so sys_org_getorgtype is answered
        // as sys_org_getorgtyperesult. EXPECT is used because ASSERT cannot appear in a function
        // that returns a value.
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }

    // Home page, logo and description are derived from the number and name, so a test can predict
    // them: 800101 named "Hot" gets /home/800101, /logo/800101.png and "about Hot". The creation
    // date matters to the search, which lists newest first.
    void add_org(const Org& o, const std::string& created = "2026-01-01 00:00:00") {
        exec(
            "INSERT INTO orgreg (orgid, orgname, orgtype, createvyid, createdate, homepage, companylogo, "
            "companydesc, province, city, area, street, orderid, examinestatus, orghot, parentorgid) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {o.orgid, o.name, o.orgtype, kCreator, created, "/home/" + std::to_string(o.orgid),
             "/logo/" + std::to_string(o.orgid) + ".png", "about " + o.name, o.where.province, o.where.city,
             o.where.area, o.where.street, o.orderid, o.examinestatus, o.orghot, o.parent});
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
};

// The directory's groups as (type, the organisations' numbers in order).
using Groups = std::vector<std::pair<int64_t, std::vector<int64_t>>>;
// Lists in a Value count from 1, hence the loops from 1 up to and including seq_len(). The reply's
// order is kept at both levels, so comparing two Groups also checks how groups and organisations
// are sorted. An empty directory gives an empty vector.
Groups groups_of(const Value& reply) {
    Groups groups;
    const Value& list = reply["orgunion"];
    for (size_t i = 1; i <= list.seq_len(); ++i) {
        const Value& group = list[int64_t(i)];
        std::vector<int64_t> orgids;
        for (size_t j = 1; j <= group["orglist"].seq_len(); ++j)
            orgids.push_back(numint(group["orglist"][int64_t(j)]["orgid"]));
        groups.emplace_back(numint(group["type"]), orgids);
    }
    return groups;
}

constexpr int64_t kHotOrg = 800101, kFutian = 800102, kGuangzhou = 800103, kPending = 800104, kChild = 800105,
                  kUntyped = 800106, kBeijing = 800107, kNanshan = 800108;

// Three of the eight organisations must stay out of the top-level groups, each for a reason of its
// own: Pending has status 1, Child sits under Hot, and Untyped has a type without an orgtype row.
// Hot is a company but is listed in the group of type 0 instead.
TEST_P(OrgDirectoryGateway, TheDirectoryGroupsApprovedOrganisationsUnderTheirParentByType) {
    const Location yuehai{"广东省", "深圳市", "南山区", "粤海街道"};
    add_org({kHotOrg, "Hot", kCompany, yuehai, 5, 1, 0, 1});
    add_org({kFutian, "Futian", kCompany, {"广东省", "深圳市", "福田区", ""}, 5, 0, 0, 2});
    add_org({kGuangzhou, "Guangzhou", kSchool, {"广东省", "广州市", "天河区", ""}, 5, 0, 0, 1});
    add_org({kPending, "Pending", kSchool, {"广东省", "深圳市", "", ""}, 1});
    add_org({kChild, "Child", kCompany, yuehai, 5, 0, kHotOrg});
    add_org({kUntyped, "Untyped", kUnknownType, yuehai});
    // Beijing has a higher number than Guangzhou but order 0 against 1, so listing it first shows
    // that orderid decides the order within a group.
    add_org({kBeijing, "Beijing", kSchool, {"北京市", "北京市", "", ""}, 5, 0, 0, 0});
    add_org({kNanshan, "Nanshan", kCompany, {"广东省", "深圳市", "南山区", "科技园街道"}, 5, 0, 0, 3});

    // An orgid of 0 asks for the top level. With no orgunion in the request, orgunioninfo is
    // present but empty.
    Value all = org(kViewer, "sys_org_getorgunion", Value::of({{"orgid", 0}}));
    EXPECT_EQ(all["orgid"], Value(0));
    EXPECT_EQ(all["orgunioninfo"], Value::record());
    EXPECT_EQ(all["orgunion"][1]["title"], Value("热门组织"));
    EXPECT_EQ(all["orgunion"][2]["title"], Value("学校"));
    EXPECT_EQ(all["orgunion"][3]["title"], Value("企业"));
    // The whole entry is compared, so an extra field such as the address or review status would
    // fail here as well as a wrong value.
    EXPECT_EQ(all["orgunion"][1]["orglist"][1], Value::of({{"orgid", kHotOrg},
                                                           {"orgname", "Hot"},
                                                           {"homepage", "/home/800101"},
                                                           {"companylogo", "/logo/800101.png"},
                                                           {"companydesc", "about Hot"}}));

    // Hot organisations come first as type 0, then the types by their own orderid: school 1,
    // company 2. The hospital type has no organisation and so no group.
    const Groups everything{{0, {kHotOrg}}, {kSchool, {kBeijing, kGuangzhou}}, {kCompany, {kFutian, kNanshan}}};
    // Filters narrow from province to street, and a level counts when the ones above it are given.
    // With 广东省, 深圳市 and 南山区, Futian drops out and Nanshan stays; adding 粤海街道 leaves Hot alone. The
    // hot group is filtered by place and type like the others, so it vanishes for 北京市. Naming
    // kNanshan in orgunion swaps in its type and full address, which removes Hot too, because Hot
    // is in another street.
    struct Case {
        const char* what;
        Value fields;
        Groups expected;
    } cases[] = {
        {"no filters", Value::record(), everything},
        {"one type", Value::of({{"orgtype", kCompany}}), {{0, {kHotOrg}}, {kCompany, {kFutian, kNanshan}}}},
        {"a city without its province filters nothing", Value::of({{"city", "深圳市"}}), everything},
        {"a province",
         Value::of({{"province", "广东省"}}),
         {{0, {kHotOrg}}, {kSchool, {kGuangzhou}}, {kCompany, {kFutian, kNanshan}}}},
        {"province and city",
         Value::of({{"province", "广东省"}, {"city", "深圳市"}}),
         {{0, {kHotOrg}}, {kCompany, {kFutian, kNanshan}}}},
        {"down to the area",
         Value::of({{"province", "广东省"}, {"city", "深圳市"}, {"area", "南山区"}}),
         {{0, {kHotOrg}}, {kCompany, {kNanshan}}}},
        {"down to the street",
         Value::of({{"province", "广东省"}, {"city", "深圳市"}, {"area", "南山区"}, {"street", "粤海街道"}}),
         {{0, {kHotOrg}}}},
        {"an area without its city counts for nothing",
         Value::of({{"province", "广东省"}, {"area", "福田区"}}),
         {{0, {kHotOrg}}, {kSchool, {kGuangzhou}}, {kCompany, {kFutian, kNanshan}}}},
        {"a hot city replaces province and city and keeps the area",
         Value::of({{"hotcity", "深圳"}, {"province", "北京市"}, {"city", "北京市"}, {"area", "南山区"}}),
         {{0, {kHotOrg}}, {kCompany, {kNanshan}}}},
        {"an unknown hot city leaves the filters",
         Value::of({{"hotcity", "Atlantis"}, {"province", "北京市"}}),
         {{kSchool, {kBeijing}}}},
        {"an organisation's type and place replace every filter",
         Value::of({{"orgunion", kNanshan}, {"orgtype", kSchool}, {"province", "北京市"}, {"hotcity", "北京"}}),
         {{kCompany, {kNanshan}}}},
        {"a missing organisation leaves the filters",
         Value::of({{"orgunion", 999999}, {"orgtype", kSchool}}),
         {{kSchool, {kBeijing, kGuangzhou}}}},
        {"under a parent", Value::of({{"orgid", kHotOrg}}), {{kCompany, {kChild}}}},
        {"nothing matches", Value::of({{"province", "海南省"}}), {}},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and c.what tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(groups_of(org(kViewer, "sys_org_getorgunion", c.fields)), c.expected) << c.what;

    // The stored row has no hotcity. The node works it out from the address, so 广东省 with 深圳市 gives
    // 深圳, the reverse of what the hotcity filter does.
    Value named = org(kViewer, "sys_org_getorgunion", Value::of({{"orgunion", kNanshan}}));
    EXPECT_EQ(named["orgunioninfo"], Value::of({{"orgtype", kCompany},
                                                {"province", "广东省"},
                                                {"city", "深圳市"},
                                                {"area", "南山区"},
                                                {"street", "科技园街道"},
                                                {"hotcity", "深圳"}}));
    // An unknown organisation leaves the field out altogether, unlike the empty record sent when
    // none was asked for.
    EXPECT_FALSE(org(kViewer, "sys_org_getorgunion", Value::of({{"orgunion", 999999}})).has("orgunioninfo"));

    // Back under review, an organisation leaves the directory.
    exec("UPDATE orgreg SET examinestatus = 1 WHERE orgid = ?", {kFutian});
    // This is the "one type" request from the table again, now without Futian, so the node must
    // take the status from the current row and not from its earlier answer.
    EXPECT_EQ(groups_of(org(kViewer, "sys_org_getorgunion", Value::of({{"orgtype", kCompany}}))),
              (Groups{{0, {kHotOrg}}, {kCompany, {kNanshan}}}));
}

// SetUp inserts company, school and hospital in that sequence, while the reply must follow orderid
// and start with school. No organisation exists in this test, so types are listed even when
// nothing belongs to them.
TEST_P(OrgDirectoryGateway, TypesAndHotCitiesListInTheirOrder) {
    Value types = org(kViewer, "sys_org_getorgtype", Value::record());
    EXPECT_EQ(
        types,
        Value::of({{"typelist", Value::list({
                                    Value::of({{"orgtypeid", kSchool}, {"orgtypename", "学校"}, {"orderid", 1}}),
                                    Value::of({{"orgtypeid", kCompany}, {"orgtypename", "企业"}, {"orderid", 2}}),
                                    Value::of({{"orgtypeid", kHospital}, {"orgtypename", "医院"}, {"orderid", 3}}),
                                })}}));
    // The fixture inserts no cities; the list is the node's own. The test therefore fixes the
    // first entry and the ordering, and leaves the length open.
    Value cities = org(kViewer, "sys_org_gethotcity", Value::record());
    EXPECT_EQ(cities["result"], Value(0));
    EXPECT_EQ(cities["status"], Value(true));
    // The checks below need at least one city, so an empty list ends the test here.
    ASSERT_GT(cities["total"].as_integer(), 0);
    EXPECT_EQ(size_t(cities["total"].as_integer()), cities["citylist"].seq_len());
    EXPECT_EQ(cities["citylist"][1],
              Value::of({{"name", "北京"}, {"s_province", "北京市"}, {"s_city", "北京市"}, {"iorder", 1}}));
    // Neighbours are compared from the second entry on, and the strict comparison also rejects two
    // cities with the same iorder.
    for (size_t i = 2; i <= cities["citylist"].seq_len(); ++i)
        EXPECT_LT(numint(cities["citylist"][int64_t(i - 1)]["iorder"]),
                  numint(cities["citylist"][int64_t(i)]["iorder"]));
}

TEST_P(OrgDirectoryGateway, AManagerReplacesTheHomeMenuAndAddressAsOneStep) {
    constexpr int64_t kOrg = 800201;
    add_org({kOrg, "Menu org", kCompany, {}});
    // The viewer becomes a manager with usertype 1 and the outsider a plain member with usertype
    // 2. The creator gets no row here, so its right to edit rests on createvyid in orgreg.
    exec("INSERT INTO orguser (orgid, vyid, usertype) VALUES (?, ?, 1), (?, ?, 2)", {kOrg, kViewer, kOrg, kOutsider});
    // itype is taken as a Value so that a test can send it as a number or as text. The other
    // fields are built from the name: "news" gives /u/news, d-news and a-news.
    auto entry = [](const char* name, Value itype) {
        return Value::of({{"sname", name},
                          {"itype", std::move(itype)},
                          {"surl", std::string("/u/") + name},
                          {"dappid", std::string("d-") + name},
                          {"appid", std::string("a-") + name}});
    };
    auto replace = [&](int64_t vyid, const std::string& homepage, Value list) {
        return org(vyid, "sys_org_setorgdapp",
                   Value::of({{"orgid", kOrg}, {"homepage", homepage}, {"dapplist", std::move(list)}}));
    };
    auto menu = [&] { return org(kOutsider, "sys_org_getorgunionmenu", Value::of({{"orgid", kOrg}})); };
    // The address is read from the table directly, since the checks on the menu reply do not cover
    // it.
    auto homepage = [&] { return db().first("SELECT homepage FROM orgreg WHERE orgid = ?", {kOrg}).row["homepage"]; };
    auto names = [&] {
        std::vector<std::string> found;
        Value list = menu()["menulist"];
        for (size_t i = 1; i <= list.seq_len(); ++i) found.push_back(list[int64_t(i)]["sname"].as_text());
        return found;
    };

    const Value success = Value::of({{"result", 0}, {"status", true}, {"orgid", kOrg}});
    // Three entries are exactly the configured limit and must be accepted.
    EXPECT_EQ(replace(kCreator, "/site/one", Value::list({entry("news", 3), entry("shop", "7"), entry("link", 1)})),
              success);
    EXPECT_EQ(homepage(), Value("/site/one"));
    Value read = menu();
    EXPECT_EQ(read["orgid"], Value(kOrg));
    EXPECT_EQ(read["orgname"], Value("Menu org"));
    EXPECT_EQ(read["orglogo"], Value("/logo/800201.png"));
    // The following lines index into the list, so a wrong length stops the test first.
    ASSERT_EQ(read["menulist"].seq_len(), 3u);
    Value first = read["menulist"][1];
    EXPECT_EQ(first["sname"], Value("news"));
    EXPECT_EQ(first["itype"], Value(3));
    EXPECT_EQ(first["surl"], Value("/u/news"));
    EXPECT_EQ(first["dappid"], Value("d-news"));
    EXPECT_EQ(first["appid"], Value("a-news"));
    EXPECT_EQ(first["orgid"], Value(kOrg));
    // The entries were sent without an orderid. The node numbers them from 0, although positions
    // in a Value start at 1.
    EXPECT_EQ(first["orderid"], Value(0));
    // This entry was sent with the text "7" and must come back as a number.
    EXPECT_EQ(read["menulist"][2]["itype"], Value(7));
    EXPECT_EQ(names(), (std::vector<std::string>{"news", "shop", "link"}));

    // A manager member replaces the whole menu.
    EXPECT_EQ(replace(kViewer, "/site/two", Value::list({entry("only", 2)})), success);
    EXPECT_EQ(names(), std::vector<std::string>{"only"});
    EXPECT_EQ(homepage(), Value("/site/two"));

    // The callers are a plain member, an account without membership, and the creator with four
    // entries. The creator has the right to edit, so in the last row it is the limit of three that
    // stops the call.
    struct Case {
        const char* what;
        int64_t vyid;
        Value list;
        Value expected;  // absent: the permission refusal
    } refusals[] = {
        {"a plain member", kOutsider, Value::list({entry("x", 1)}), Value()},
        {"no member", kStaff, Value::record(), Value()},
        {"too many entries", kCreator, Value::list({entry("a", 1), entry("b", 1), entry("c", 1), entry("d", 1)}),
         Value::of({{"result", -3}, {"status", false}, {"orgid", kOrg}, {"msg", "too many menu entries"}})},
    };
    for (const Case& c : refusals) {
        Value reply = replace(c.vyid, "/site/refused", c.list);
        if (c.expected.is_absent()) {
            EXPECT_TRUE(refused(reply)) << c.what << ": " << json_write(reply);
        } else {
            EXPECT_EQ(reply, c.expected) << c.what;
        }
        // A refused call must change nothing: the menu and address still hold what the manager's
        // last successful call stored, and /site/refused never shows up.
        EXPECT_EQ(names(), std::vector<std::string>{"only"}) << c.what;
        EXPECT_EQ(homepage(), Value("/site/two")) << c.what;
    }

    // An entry the database refuses undoes the address and the delete too.
    if (test_db_.options.dialect == Dialect::MySql) {
        // MySQL has no RAISE function, so the trigger signals SQLSTATE 45000 to make the insert
        // fail.
        exec(
            "CREATE TRIGGER refuse_menu_entry BEFORE INSERT ON orgdapp FOR EACH ROW BEGIN "
            "IF NEW.sname = 'boom' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
    } else {
        // ABORT in SQLite undoes the failing statement but keeps the transaction open with its
        // earlier changes. The old menu and address therefore return only if the node itself rolls
        // back.
        exec(
            "CREATE TRIGGER refuse_menu_entry BEFORE INSERT ON orgdapp WHEN NEW.sname = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // A valid entry stands before the failing one, so the test would notice if "fine" or the new
    // address were kept after "boom" fails. The reply is -2 without a message, distinct from the
    // -3 for too many entries.
    EXPECT_EQ(replace(kCreator, "/site/three", Value::list({entry("fine", 1), entry("boom", 1)})),
              Value::of({{"result", -2}, {"status", false}, {"orgid", kOrg}}));
    EXPECT_EQ(names(), std::vector<std::string>{"only"});
    EXPECT_EQ(homepage(), Value("/site/two"));

    // An unknown organisation is answered with its number, empty texts and an empty menu rather
    // than with an error.
    EXPECT_EQ(org(kOutsider, "sys_org_getorgunionmenu", Value::of({{"orgid", 999999}})),
              Value::of({{"menulist", Value::record()}, {"orgid", 999999}, {"orglogo", ""}, {"orgname", ""}}));
}

// Staff visibility, online state and unread counts come from three sources: the orgservice rows,
// the links bound to the node, and the message_list rows of the user whose token made the call.
TEST_P(OrgDirectoryGateway, TheServiceDeskShowsStaffOnlineAndTheViewersOwnUnreadCount) {
    constexpr int64_t kOrg = 800301;
    add_org({kOrg, "Desk org", kCompany, {}});
    // Hidden has the lowest orderid, so it would head the list if status 1 did not keep it out.
    // The fractional orders 0.5 and 1.5 also check that the column is not cut to whole numbers.
    for (auto [sid, vyid, name, order, status] :
         std::vector<std::tuple<const char*, int64_t, const char*, double, int64_t>>{
             {"s-hidden", kHiddenStaff, "Hidden", 0.5, 1},
             {"s-one", kStaff, "First", 1.5, 0},
             {"s-two", kOtherStaff, "Second", 2, 0}})
        exec("INSERT INTO orgservice (sid, orgid, vyid, sname, orderid, type, status) VALUES (?, ?, ?, ?, ?, 4, ?)",
             {sid, kOrg, vyid, name, order, status});
    // This row belongs to organisation 800302 but to the same staff member, and order 0 would put
    // it first if the desk did not select by organisation.
    exec(
        "INSERT INTO orgservice (sid, orgid, vyid, sname, orderid, type, status) VALUES ('s-else', 800302, ?, 'Else', "
        "0, 0, 0)",
        {kStaff});
    // The viewer's own row toward the first staff member, the member's own row back, and a
    // notice row that counts for nothing.
    for (auto [from, to, type, unread] : std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>>{
             {kViewer, kStaff, 0, 2}, {kStaff, kViewer, 0, 5}, {kViewer, kOtherStaff, 121, 9}})
        exec("INSERT INTO message_list (msglistid, sendvyid, tovyid, type, unreaded) VALUES (?, ?, ?, ?, ?)",
             {std::to_string(from) + ">" + std::to_string(to), from, to, type, unread});

    Link online = bind_link(port(), login(kStaff), "staff-phone");
    // Held by pointer so that the link can be closed in the middle of the test, while the other
    // one stays open until the end.
    std::unique_ptr<Link> left = std::make_unique<Link>(bind_link(port(), login(kOtherStaff), "staff-pc"));
    auto desk = [&](int64_t viewer, Value fields) {
        fields.set("orgid", kOrg);
        return org(viewer, "sys_org_getorgservice", std::move(fields));
    };

    // Had the vyid in the request been used, the unread count below would be 0, because the
    // outsider has no message rows.
    Value shown = desk(kViewer, Value::of({{"vyid", kOutsider}}));  // the token names the viewer
    EXPECT_EQ(shown["result"], Value(0));
    EXPECT_EQ(shown["status"], Value(true));
    EXPECT_EQ(shown["total"], Value(2));
    ASSERT_EQ(shown["slist"].seq_len(), 2u);
    Value first = shown["slist"][1];
    EXPECT_EQ(first["sid"], Value("s-one"));
    EXPECT_EQ(first["orgid"], Value(kOrg));
    EXPECT_EQ(first["vyid"], Value(kStaff));
    EXPECT_EQ(first["sname"], Value("First"));
    EXPECT_EQ(first["orderid"], Value(1.5));
    EXPECT_EQ(first["type"], Value(4));
    EXPECT_EQ(first["status"], Value(0));
    // The users record comes from the account, so it shows "user 5000603" and not the desk name
    // "First".
    EXPECT_EQ(first["users"]["svyname"], Value("user " + std::to_string(kStaff)));
    EXPECT_EQ(first["online"], Value(1));
    // The answer is the 2 from the viewer's row toward this member. The 5 stands in the row for
    // the opposite direction.
    EXPECT_EQ(first["unreaded"], Value(2));
    EXPECT_EQ(shown["slist"][2]["sid"], Value("s-two"));
    EXPECT_EQ(shown["slist"][2]["online"], Value(1));
    // The viewer's row toward this member has type 121 and an unread value of 9, which must not be
    // counted.
    EXPECT_EQ(shown["slist"][2]["unreaded"], Value(0));

    // Status 1 in the request widens the list to all three rows instead of selecting those with
    // status 1. Hidden now comes first, which moves "s-one" to position 2.
    Value all = desk(kOutsider, Value::of({{"status", 1}}));
    EXPECT_EQ(all["total"], Value(3));
    ASSERT_EQ(all["slist"].seq_len(), 3u);
    EXPECT_EQ(all["slist"][1]["sid"], Value("s-hidden"));
    EXPECT_EQ(all["slist"][1]["online"], Value(0));    // never bound a link
    EXPECT_EQ(all["slist"][2]["unreaded"], Value(0));  // another viewer's count

    // A staff member whose last link closed keeps an empty device list: offline.
    left.reset();
    Value after;
    // The node learns of the closed link at its own pace, so the desk is polled up to 100 times
    // with 50 ms between tries, about five seconds plus the calls. If the change never comes, the
    // check after the loop fails.
    for (int i = 0; i < 100; ++i) {
        after = desk(kViewer, Value::record());
        if (after["slist"][2]["online"] == Value(0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(after["slist"][2]["online"], Value(0));
    // Closing one member's link must not affect another member who is still connected.
    EXPECT_EQ(after["slist"][1]["online"], Value(1));
}

// The search covers organisations under review too, unlike the directory. It matches text against
// name and number, pages the result, and marks how each hit relates to the organisation given in
// orgid and to the caller.
TEST_P(OrgDirectoryGateway, TheSearchFindsByNameOrNumberAndMarksTheViewersRelations) {
    ensure_tables(db(), {kLinks});
    // The number 800188 is this organisation's own, while the next two carry it inside their
    // names. "Other" has it in neither place and must not be found.
    constexpr int64_t kNumbered = 800188;
    add_org({kNumbered, "Alpha", kCompany, {}}, "2026-02-01 00:00:00");
    add_org({800401, "Team 800188 east", kCompany, {}, 1}, "2026-02-02 00:00:00");
    add_org({800402, "x800188y", kCompany, {}}, "2026-02-03 00:00:00");
    add_org({800403, "Other", kCompany, {}}, "2026-02-04 00:00:00");
    constexpr int64_t kFirstHike = 800501;  // "hike 0" .. "hike 8", each newer than the one before
    // Odd numbers get status 1 and even ones status 5, yet all nine are expected in the results.
    // The date is built with a single digit, 2026-03-01 to 2026-03-09, so the loop cannot grow
    // past nine rows as written.
    for (int i = 0; i < 9; ++i)
        add_org({kFirstHike + i, "hike " + std::to_string(i), kSchool, {}, i % 2 ? 1 : 5},
                "2026-03-0" + std::to_string(i + 1) + " 00:00:00");
    auto search = [&](Value fields) { return org(kViewer, "org_srhorg", std::move(fields)); };
    auto orgids = [](const Value& reply) {
        std::vector<int64_t> found;
        for (size_t i = 1; i <= reply["slist"].seq_len(); ++i)
            found.push_back(numint(reply["slist"][int64_t(i)]["orgid"]));
        return found;
    };

    // Hits are sorted by creation date, newest first. The exact number match is the oldest of the
    // three and therefore comes last.
    Value numbered = search(Value::of({{"itype", 1}, {"swhere", "800188"}}));
    EXPECT_EQ(orgids(numbered), (std::vector<int64_t>{800402, 800401, kNumbered}));
    EXPECT_EQ(numbered["totalrecord"], Value(3));
    // vyidinfo is taken from the reply itself so that the comparison fixes the other fields; the
    // creator's name inside it is checked separately below. Without an orgid in the request, tag
    // is 0.
    EXPECT_EQ(numbered["slist"][3], Value::of({{"orgid", kNumbered},
                                               {"orgname", "Alpha"},
                                               {"companydesc", "about Alpha"},
                                               {"companylogo", "/logo/800188.png"},
                                               {"createvyid", kCreator},
                                               {"inorg", 0},
                                               {"vyidinfo", numbered["slist"][3]["vyidinfo"]},
                                               {"tag", 0}}));
    EXPECT_EQ(numbered["slist"][3]["vyidinfo"]["svyname"], Value("user " + std::to_string(kCreator)));

    // Pages count from 0, so page 1 holds the ninth match alone and totalpage is 1 for nine
    // matches at eight a page. A limit of 0 or a negative page lists nothing but still reports
    // nine matches. A "%" acting as a wildcard would match all thirteen organisations. With itype
    // 0 the text is ignored and both totals stay 0, even though rows are listed.
    struct Case {
        const char* what;
        Value fields;
        std::vector<int64_t> listed;
        int64_t totalrecord, totalpage;
    } cases[] = {
        {"nine matches, eight a page",
         Value::of({{"itype", 1}, {"swhere", "hike"}, {"pagelimit", 8}}),
         {kFirstHike + 8, kFirstHike + 7, kFirstHike + 6, kFirstHike + 5, kFirstHike + 4, kFirstHike + 3,
          kFirstHike + 2, kFirstHike + 1},
         9,
         1},
        {"eight a page by default, the second page",
         Value::of({{"itype", 1}, {"swhere", "hike"}, {"page", 1}}),
         {kFirstHike},
         9,
         1},
        {"page limit 0", Value::of({{"itype", 1}, {"swhere", "hike"}, {"pagelimit", 0}}), {}, 9, 0},
        {"a negative page", Value::of({{"itype", 1}, {"swhere", "hike"}, {"page", -1}}), {}, 9, 1},
        {"wildcards taken literally", Value::of({{"itype", 1}, {"swhere", "%"}}), {}, 0, 0},
        {"the newest, whatever the text",
         Value::of({{"itype", 0}, {"swhere", "Alpha"}, {"pagelimit", 2}}),
         {kFirstHike + 8, kFirstHike + 7},
         0,
         0},
    };
    for (const Case& c : cases) {
        Value reply = search(c.fields);
        EXPECT_EQ(orgids(reply), c.listed) << c.what;
        EXPECT_EQ(reply["totalrecord"], Value(c.totalrecord)) << c.what;
        EXPECT_EQ(reply["totalpage"], Value(c.totalpage)) << c.what;
        EXPECT_EQ(reply["status"], Value(true)) << c.what;
    }
    // An empty search text is an error with itype 1, while a text that matches nothing succeeds
    // with an empty list.
    EXPECT_EQ(search(Value::of({{"itype", 1}, {"swhere", ""}})), Value::of({{"result", -1}, {"status", false}}));

    // The viewer's organisation is "hike 0": "hike 1" its child, "hike 2" its parent, "hike 3"
    // both; the viewer belongs to "hike 4".
    constexpr int64_t kOwn = kFirstHike;
    for (auto [child, parent] : std::vector<std::pair<int64_t, int64_t>>{
             {kFirstHike + 1, kOwn}, {kOwn, kFirstHike + 2}, {kFirstHike + 3, kOwn}, {kOwn, kFirstHike + 3}})
        exec("INSERT INTO orgrelevance (orgid, parentorgid, orderid) VALUES (?, ?, 0)", {child, parent});
    exec("INSERT INTO orguser (orgid, vyid, usertype) VALUES (?, ?, 2)", {kFirstHike + 4, kViewer});
    // A page limit of 9 brings all nine into one reply. The request names the outsider, so the
    // membership mark on "hike 4" shows that the token decides whose memberships count.
    Value marked =
        search(Value::of({{"itype", 1}, {"swhere", "hike"}, {"orgid", kOwn}, {"pagelimit", 9}, {"vyid", kOutsider}}));
    std::map<int64_t, std::pair<int64_t, int64_t>> marks;  // orgid -> (tag, inorg)
    for (size_t i = 1; i <= marked["slist"].seq_len(); ++i) {
        const Value& entry = marked["slist"][int64_t(i)];
        marks[numint(entry["orgid"])] = {numint(entry["tag"]), numint(entry["inorg"])};
    }
    // The tag is seen from the organisation in the request: -1 for itself, 2 for a child, 1 for a
    // parent and 0 for no link.
    EXPECT_EQ(marks[kOwn], std::make_pair(int64_t(-1), int64_t(0)));
    EXPECT_EQ(marks[kFirstHike + 1], std::make_pair(int64_t(2), int64_t(0)));
    EXPECT_EQ(marks[kFirstHike + 2], std::make_pair(int64_t(1), int64_t(0)));
    // Links run both ways between these two, and the child's mark wins over the parent's.
    EXPECT_EQ(marks[kFirstHike + 3], std::make_pair(int64_t(2), int64_t(0)));
    // Membership is reported in inorg and leaves the tag at 0, as no link joins this organisation
    // to "hike 0".
    EXPECT_EQ(marks[kFirstHike + 4], std::make_pair(int64_t(0), int64_t(1)));
    EXPECT_EQ(marks[kFirstHike + 5], std::make_pair(int64_t(0), int64_t(0)));
}

// The suite is repeated for each label that test_database_labels returns, and SetUp turns the
// label into a database.
INSTANTIATE_TEST_SUITE_P(OrgDirectory, OrgDirectoryGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
