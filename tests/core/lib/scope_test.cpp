/*
 * Checks who can see an item, and what is stored about it, by running the scope functions against
 * tables on each test database. A test saves items with setconstraintandmore or with the narrower
 * setconstraintdata, setrelease and setexamine, then either reads the rows back or joins the
 * fragment from getconstraintandmore to an item table. The table plugin_constraint holds an item's
 * audience entries and plugin_extension its release, review and counters, both looked up by
 * dappuuid. ScopeTest supplies the tables and helpers, and several of the suites built on it seed
 * their own rows in SetUp.
 */
#include "core/lib/scope.h"

#include <gtest/gtest.h>

#include "support/value_printer.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounts/schema.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/modules/scope_schema.h"
#include "dapp/plugin_schema.h"
#include "messaging/schema.h"
#include "org/schema.h"
#include "support/test_databases.h"

namespace vy {

// Shows values as JSON in failure messages (the same definition in every test that needs it).
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Items are saved under this app id unless a test names another, and visible_items asks for it, so
// an item saved under app2 must stay out of its lists.
constexpr const char* kApp = "app1";

// The people of the fixture.
constexpr int64_t kCreator = 1001;
// Belongs to room 5002 and to no organisation, so only items open to everyone should reach this
// user.
constexpr int64_t kStranger = 1002;
constexpr int64_t kNamed = 1003;
constexpr int64_t kGroupMember = 1004;
constexpr int64_t kOrgMember = 1005;
constexpr int64_t kDeptMember = 1006;
constexpr int64_t kSubDeptMember = 1007;
constexpr int64_t kIndustryViewer = 1008;
constexpr int64_t kAreaViewer = 1009;
// The seeding loop in ScopeVisibility stops just before this id, which leaves this user without a
// userregsub row. A user added to the fixture with a profile must get a lower id.
constexpr int64_t kNoProfile = 1010;
constexpr int64_t kRoom = 5001;
constexpr int64_t kOrg = 7001;

// A dapp's own item tables: one keyed by sid, one by logid.
const TableSpec kItems{"scope_items", {{"sid", ColumnType::Text, 64}, {"title", ColumnType::Text}}, {{{"sid"}, true}}};
// Keyed by logid, so a join on it works only when the caller passes that column name to
// getconstraintandmore.
const TableSpec kLogs{"scope_logs", {{"logid", ColumnType::Text, 64}, {"title", ColumnType::Text}}, {{{"logid"}, true}}};

// A number column as an integer, absent when the column is empty.
Value number_column(const Value& v) { return v.is_present() ? Value(numint(v)) : Value(); }

// A name or extid that is not given stays absent here and is read back as empty text, as
// ScopeReadBack checks.
Value entry(int64_t type, Value item, Value name = Value(), Value extid = Value()) {
    return Value::of({{"type", type}, {"item", std::move(item)}, {"name", std::move(name)}, {"extid", std::move(extid)}});
}

class ScopeTest : public DatabaseTest {
protected:
    // The base SetUp comes first because the loop already needs db(). Visibility depends on the
    // viewer's profile, rooms and departments, so the accounts, messaging and organisation tables
    // must exist even for tests that put nothing in them.
    void SetUp() override {
        DatabaseTest::SetUp();
        for (const auto& tables : {scope_tables(), accounts_tables(), messaging_tables(), org_tables(),
                                   dapp_plugin_tables(), std::vector<TableSpec>{kItems, kLogs}})
            ensure_tables(db(), tables);
    }

    // ASSERT_TRUE returns from run alone and not from its caller, so statements after a failed one
    // still execute. The test is failed all the same, and a failure during SetUp makes GoogleTest
    // skip the test body.
    void run(std::string_view sql, const std::vector<Value>& params = {}) {
        DbResult result = db().exec(sql, params);
        ASSERT_TRUE(result.ok) << result.error << " in " << sql;
    }

    // An item of the dapp, saved as a dapp saves it.
    Value save_item(const std::string& sid, const Value& constraints, int64_t operid = 0,
                    const std::string& appid = kApp) {
        // The item's row and its scope are tied together only by this sid, which is passed on
        // below as the dappuuid.
        run("INSERT INTO scope_items (sid, title) VALUES (?, ?)", {sid, sid});
        // Returns the record of three codes: constraint, release and examine. An operid of 0 makes
        // this an add, while ScopeEdits passes kOperEdit.
        return setconstraintandmore(db(), sid, kCreator,
                                    Value::of({{"modid", "m1"}, {"appid", appid}, {"operid", operid}}), constraints);
    }

    // The items go in unchecked. A custom range needs a list here, since setconstraintdata answers
    // -4 to a single entry record.
    Value custom(Value items) { return Value::of({{"rangetype", kRangeCustom}, {"rangeitems", std::move(items)}}); }

    // The item's entries as (type, items), in the order they were written.
    std::vector<std::pair<int64_t, std::string>> entries_of(const std::string& dappuuid) {
        // Tests rely on the order by id: the creator's own entry is expected first, then the
        // others in the order of the list that was saved.
        std::vector<std::pair<int64_t, std::string>> found;
        for (const Value& row : db().rowsa("SELECT type, items FROM plugin_constraint WHERE dappuuid = ? ORDER BY id",
                                           {dappuuid}))
            found.emplace_back(numint(row["type"]), row["items"].as_text());
        return found;
    }

    Value extension_of(const std::string& dappuuid) {
        // The row is absent when the item has none, and a column read from an absent row is absent
        // too. SetReleaseCodes depends on that for its refused cases.
        return db().first("SELECT * FROM plugin_extension WHERE dappuuid = ?", {dappuuid}).row;
    }

    // The statement must name its result n, as in COUNT(*) AS n.
    int64_t count(std::string_view sql, const std::vector<Value>& params) {
        return numint(db().first(sql, params).row["n"]);
    }

    // The statement must return a column called sid, through an alias if need be, as in v.dappuuid
    // AS sid. Duplicates are kept, so a join that returned an item twice would show up in the
    // comparison.
    std::vector<std::string> listed(const std::string& sql, const std::vector<Value>& params) {
        std::vector<std::string> sids;
        for (const Value& row : db().rowsa(sql, params)) sids.push_back(row["sid"].as_text());
        return sids;
    }

    // The page and the count of the viewer's visible items, the fragment bound in each.
    std::vector<std::string> visible_items(int64_t viewer, const Value& constraints = "") {
        // The fragment's text goes straight after the item table, which must carry the alias a,
        // and its params are bound in the order the fragment gives them. The empty default for
        // constraints means no release or review filter.
        SqlFragment join = getconstraintandmore(db(), viewer, Value::of({{"appid", kApp}}), constraints);
        std::vector<std::string> page = listed("SELECT a.sid FROM scope_items a" + join.sql + " ORDER BY a.sid",
                                               join.params);
        // A public item holds two entries, (0, 1001) and (1, 0), and both admit its creator. The
        // expected lists name it once, so the fragment has to give one row per item; otherwise
        // page and count would both be too large and still agree with each other.
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM scope_items a" + join.sql, join.params), int64_t(page.size()));
        return page;
    }
};

// Users in groups, an organisation with a department and its sub-department, and profile codes.
class ScopeVisibility : public ScopeTest {
protected:
    void SetUp() override {
        ScopeTest::SetUp();
        // Only vyid is filled in, so the profile codes start at the column defaults. The updates
        // below give the stranger empty codes, 1008 an industry and 1009 an area. Neither an unset
        // nor an empty code may match a prefix such as C39.
        for (int64_t vyid = kCreator; vyid < kNoProfile; ++vyid) run("INSERT INTO userregsub (vyid) VALUES (?)", {vyid});
        run("UPDATE userregsub SET industry_code = '', area_code = '' WHERE vyid = ?", {kStranger});
        run("UPDATE userregsub SET industry_code = 'C3911' WHERE vyid = ?", {kIndustryViewer});
        run("UPDATE userregsub SET area_code = '110105' WHERE vyid = ?", {kAreaViewer});
        // The group member is in the room that the group and mixed items name. The stranger's room
        // 5002 is in no entry, so being in some room must not be enough.
        run("INSERT INTO roomuser (roomid, vyid) VALUES (?, ?), (?, ?)", {kRoom, kGroupMember, 5002, kStranger});
        // The first member has an empty deptno and so belongs to the organisation directly, while
        // the others sit in department 001 and its child 001001. All three get a row in both
        // tables, since membership and department are stored apart.
        for (auto [vyid, deptno] : {std::pair<int64_t, const char*>{kOrgMember, ""},
                                    {kDeptMember, "001"},
                                    {kSubDeptMember, "001001"}}) {
            run("INSERT INTO orguser (orgid, vyid) VALUES (?, ?)", {kOrg, vyid});
            run("INSERT INTO orgdeptuser (orgid, vyid, deptno) VALUES (?, ?, ?)", {kOrg, vyid, deptno});
        }
        run("INSERT INTO orgdept (orgid, deptno, parentno, deptname) VALUES (?, '001', '', 'Sales'), "
            "(?, '001001', '001', 'North')",
            {kOrg, kOrg});

        // Every save_item call here is made as user 1001, so each item also carries the entry (0,
        // 1001). That is why the creator sees items whose other entries name somebody else.
        save_item("private", Value::of({{"rangetype", kRangePrivate}}));
        save_item("public", Value::of({{"rangetype", kRangePublic}}));
        save_item("person", custom(Value::list({entry(kEntryPerson, kNamed)})));
        save_item("group", custom(Value::list({entry(kEntryGroup, kRoom)})));
        save_item("org", custom(Value::list({entry(kEntryOrganisation, std::to_string(kOrg))})));
        // A department entry is the organisation id followed by the department number: 7001 and
        // 001 give 7001001. It admits members of that very department; the member of 001001 below
        // it is not expected to see the item.
        save_item("dept", custom(Value::list({entry(kEntryDepartment, "7001001")})));
        // Industry and area entries are prefixes of the viewer's code: C39 admits C3911, and 1101
        // admits 110105.
        save_item("industry", custom(Value::list({entry(kEntryIndustry, "C39")})));
        save_item("area", custom(Value::list({entry(kEntryArea, "1101")})));
        // One digit longer than the area viewer's 110105. The viewer's code is a prefix of this
        // entry and not the other way round, so a comparison made in the wrong direction would
        // wrongly admit that viewer.
        save_item("longarea", custom(Value::list({entry(kEntryArea, "1101059")})));
        // An empty prefix fits every code, and even the user with no profile row must see this
        // item.
        save_item("anyindustry", custom(Value::list({entry(kEntryIndustry, "")})));
        // Certification and position entries are stored but admit nobody, so the creator alone
        // sees this item.
        save_item("shownonly", custom(Value::list({entry(kEntryCertification, "c1"), entry(kEntryPosition, "boss")})));
        // One matching entry is enough: the named person is not in the room, and the group member
        // is not named, yet both see the item.
        save_item("mixed", custom(Value::list({entry(kEntryPerson, kNamed), entry(kEntryGroup, kRoom)})));
        save_item("otherapp", Value::of({{"rangetype", kRangePublic}}), 0, "app2");
        // Scope written alone: the item has no extension row.
        run("INSERT INTO scope_items (sid, title) VALUES ('bare', 'bare')");
        // This writes audience entries alone, so bare has no plugin_extension row. The join from
        // getconstraintandmore leaves such an item out even for its creator, while the fragment
        // from getconstraintsql returns it.
        EXPECT_EQ(setconstraintdata(db(), kRangePublic, kCreator, kApp, "bare", ""), 1);
    }
};

TEST_P(ScopeVisibility, EachViewerSeesExactlyWhatTheEntriesAdmit) {
    const std::vector<std::string> everyone{"anyindustry", "public"};
    // Adds the items open to everyone and sorts, because visible_items returns sids in order: org
    // alone becomes anyindustry, org, public.
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), everyone.begin(), everyone.end());
        std::sort(more.begin(), more.end());
        return more;
    };
    const std::map<std::string, std::pair<int64_t, std::vector<std::string>>> cases{
        {"creator",
         {kCreator,
          {"anyindustry", "area", "dept", "group", "industry", "longarea", "mixed", "org", "person", "private",
           "public", "shownonly"}}},
        {"stranger", {kStranger, everyone}},
        {"named person", {kNamed, with({"mixed", "person"})}},
        {"group member", {kGroupMember, with({"group", "mixed"})}},
        {"organisation member", {kOrgMember, with({"org"})}},
        {"department member", {kDeptMember, with({"dept", "org"})}},
        {"sub-department member", {kSubDeptMember, with({"org"})}},
        {"industry prefix", {kIndustryViewer, with({"industry"})}},
        {"area prefix", {kAreaViewer, with({"area"})}},
        {"no profile", {kNoProfile, everyone}},
    };
    for (const auto& [name, c] : cases) EXPECT_EQ(visible_items(c.first), c.second) << name;
}

TEST_P(ScopeVisibility, TheVisibilityFragmentAloneNeedsNoExtensionRow) {
    SqlFragment visible = getconstraintsql(db(), kStranger, kApp);
    std::vector<std::string> sids =
        listed("SELECT v.dappuuid AS sid FROM (" + visible.sql + ") v ORDER BY v.dappuuid", visible.params);
    EXPECT_EQ(sids, (std::vector<std::string>{"anyindustry", "bare", "public"}));
    // The app id is the first bound parameter, and a fragment is built even for an app that has no
    // items.
    EXPECT_EQ(getconstraintsql(db(), kStranger, "noapp").params.front(), Value("noapp"));
}

TEST_P(ScopeVisibility, JoinTextFollowsTheCallersKeyColumn) {
    // The log ids repeat the dappuuids of fixture items, so the audiences saved for those items
    // apply to these rows as well. The group member should get public and group but not private.
    run("INSERT INTO scope_logs (logid, title) VALUES ('public', 'a'), ('private', 'b'), ('group', 'c')");
    SqlFragment join = getconstraintandmore(db(), kGroupMember, Value::of({{"appid", kApp}}), "", "logid");
    std::vector<Value> rows =
        db().rowsa("SELECT a.logid FROM scope_logs a" + join.sql + " ORDER BY a.logid", join.params);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["logid"], Value("group"));
    EXPECT_EQ(rows[1]["logid"], Value("public"));
    // A column name cannot be bound as a parameter and becomes part of the SQL text, so
    // getconstraintandmore throws on text like this, which is a condition and not a column name.
    EXPECT_THROW(getconstraintandmore(db(), kCreator, Value::of({{"appid", kApp}}), "", "sid = a.sid OR 1"),
                 std::invalid_argument);
}

// Runs each test of the suite once per database label. A new TEST_P suite needs its own
// instantiation, or its tests do not run.
INSTANTIATE_TEST_SUITE_P(Scope, ScopeVisibility, testing::ValuesIn(test_database_labels()), test_database_name);

class ScopeFilters : public ScopeTest {};

TEST_P(ScopeFilters, ReleaseAndReviewFiltersNarrowTheList) {
    const Value open = Value::of({{"rangetype", kRangePublic}});
    Value by_org = open;
    // The release item is saved as the number 7001, while the filter below asks for the text 7001;
    // the two must still match.
    by_org.set("releasetype", kReleaseOrganisation).set("releaseitem", kOrg);
    Value passed = open;
    passed.set("examinestatus", kReviewPassed).set("examinevyid", 9);
    // This item names no release and no review status, so it is saved as released by its creator
    // as a person and as pending. The cases below count on both defaults, also for orgs, which has
    // no status, and passed, which has no release.
    save_item("mine", open);
    save_item("orgs", by_org);
    save_item("passed", passed);

    struct Case {
        const char* name;
        Value constraints;
        std::vector<std::string> expected;
    };
    // Release type and release item must both match: 7001 under kReleaseGroup finds nothing,
    // although 7001 is stored under kReleaseOrganisation.
    const std::vector<Case> cases{
        {"no filter", "", {"mine", "orgs", "passed"}},
        {"released by the organisation",
         Value::of({{"releasetype", kReleaseOrganisation}, {"releaseitem", "7001"}}),
         {"orgs"}},
        {"released by the creator", Value::of({{"releasetype", kReleasePerson}, {"releaseitem", kCreator}}),
         {"mine", "passed"}},
        {"released by another group", Value::of({{"releasetype", kReleaseGroup}, {"releaseitem", "7001"}}), {}},
        {"passed", Value::of({{"examinestatus", kReviewPassed}}), {"passed"}},
        {"pending", Value::of({{"examinestatus", kReviewPending}}), {"mine", "orgs"}},
    };
    for (const Case& c : cases) EXPECT_EQ(visible_items(kStranger, c.constraints), c.expected) << c.name;

    SqlFragment release = getextensionsql_release(kApp, kReleaseOrganisation, "7001");
    EXPECT_EQ(listed("SELECT a.sid FROM scope_items a INNER JOIN (" + release.sql + ") r ON r.dappuuid = a.sid",
                     release.params),
              (std::vector<std::string>{"orgs"}));
    // kReviewAny keeps items of any status, so the two pending items and the passed one add up to
    // 3.
    SqlFragment examine = getextensionsql_examine(kApp, kReviewAny);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM (" + examine.sql + ") e", examine.params), 3);
}

INSTANTIATE_TEST_SUITE_P(Scope, ScopeFilters, testing::ValuesIn(test_database_labels()), test_database_name);

class ScopeWriters : public ScopeTest {};

TEST_P(ScopeWriters, SetConstraintDataCodes) {
    using Entries = std::vector<std::pair<int64_t, std::string>>;
    // The rows before each case, written by user 42 under another app id. Successful cases replace
    // them while passing app1, so old entries are found by dappuuid and not by app.
    const Entries before{{kEntryPrivate, "42"}, {kEntryPublic, "0"}};
    const Entries private_only{{kEntryPrivate, "1001"}};
    struct Case {
        const char* name;
        int64_t rangetype, creator;
        const char* appid;
        const char* dappuuid;
        // An empty record counts as an empty list and gives 1 for a custom range, while empty text
        // or a single entry record gives -4.
        Value rangeitems;
        int code;
        // Entries are written one by one up to the first bad one. For the list person, public,
        // group the second is refused with -5, which leaves (0, 1001) and (21, 1003) and no group
        // entry. In the case of the long name, 255 characters fit and 256 do not.
        Entries entries;
    };
    // Codes -1 to -3 come before anything is deleted, so the old audience stays. With -4 and -5
    // the old entries are already gone and the creator's own entry is in place. An unknown range
    // type such as 3 gives 1, ignores its items and leaves the item private.
    const std::vector<Case> cases{
        {"empty appid", kRangePublic, kCreator, "", "item", Value::record(), -1, before},
        {"empty dappuuid", kRangePublic, kCreator, kApp, "", Value::record(), -2, before},
        {"creator 0", kRangePublic, 0, kApp, "item", Value::record(), -3, before},
        {"private", kRangePrivate, kCreator, kApp, "item", Value::record(), 1, private_only},
        {"public", kRangePublic, kCreator, kApp, "item", Value::record(), 1, {{0, "1001"}, {1, "0"}}},
        {"custom",
         kRangeCustom,
         kCreator,
         kApp,
         "item",
         Value::list({entry(kEntryPerson, kNamed, "Named", "x1"), entry(kEntryGroup, kRoom), entry(kEntryDepartment, "7001001")}),
         1,
         {{0, "1001"}, {21, "1003"}, {22, "5001"}, {24, "7001001"}}},
        {"custom, empty list", kRangeCustom, kCreator, kApp, "item", Value::record(), 1, private_only},
        {"custom, empty text", kRangeCustom, kCreator, kApp, "item", "", -4, private_only},
        {"custom, not a list", kRangeCustom, kCreator, kApp, "item", entry(kEntryPerson, kNamed), -4, private_only},
        {"custom, an entry of no custom type",
         kRangeCustom,
         kCreator,
         kApp,
         "item",
         Value::list({entry(kEntryPerson, kNamed), entry(kEntryPublic, 0), entry(kEntryGroup, kRoom)}),
         -5,
         {{0, "1001"}, {21, "1003"}}},
        {"custom, a name longer than its column",
         kRangeCustom,
         kCreator,
         kApp,
         "item",
         Value::list({entry(kEntryPerson, kNamed, std::string(255, 'n')), entry(kEntryPerson, 1, std::string(256, 'n'))}),
         -5,
         {{0, "1001"}, {21, "1003"}}},
        {"unknown range type", 3, kCreator, kApp, "item", Value::list({entry(kEntryPerson, kNamed)}), 1, private_only},
    };
    for (const Case& c : cases) {
        // Clearing and saving again gives each case the same starting rows, whatever the one
        // before it left.
        run("DELETE FROM plugin_constraint");
        ASSERT_EQ(setconstraintdata(db(), kRangePublic, 42, "oldapp", "item", ""), 1);
        EXPECT_EQ(setconstraintdata(db(), c.rangetype, c.creator, c.appid, c.dappuuid, c.rangeitems), c.code)
            << c.name;
        EXPECT_EQ(entries_of("item"), c.entries) << c.name;
    }
}

TEST_P(ScopeWriters, OverlappingSavesOfOneItemLeaveOneAudienceWhole) {
    using Entries = std::vector<std::pair<int64_t, std::string>>;
    // Both complete outcomes begin with the creator's entry. Two saves that ran into each other
    // could leave all three entry types, or the first entry alone, and neither of those equals one
    // of these lists.
    const Entries everyone{{kEntryPrivate, "1001"}, {kEntryPublic, "0"}};
    const Entries one_person{{kEntryPrivate, "1001"}, {kEntryPerson, "1003"}};
    const Value person_only = custom(Value::list({entry(kEntryPerson, kNamed)}));
    // Hides the table spec of the same name inside this test.
    constexpr int kItems = 40;
    std::vector<std::thread> savers;
    for (int i = 0; i < kItems; ++i) {
        const std::string item = "raced" + std::to_string(i);
        // The item name is captured by copy because the loop's string is gone while the thread may
        // still be running. What is captured by reference outlives the threads, which are joined
        // below. The return codes are not looked at, only the rows left behind.
        savers.emplace_back([&, item] { setconstraintdata(db(), kRangePublic, kCreator, kApp, item, ""); });
        savers.emplace_back([&, item] { setconstraintdata(db(), kRangeCustom, kCreator, kApp, item, person_only["rangeitems"]); });
    }
    // Rows are read only after every saver has finished, since a save still under way could look
    // like a mixed audience.
    for (std::thread& saver : savers) saver.join();
    for (int i = 0; i < kItems; ++i) {
        Entries found = entries_of("raced" + std::to_string(i));
        EXPECT_TRUE(found == everyone || found == one_person) << "item " << i << " has " << found.size() << " entries";
    }
}

TEST_P(ScopeWriters, SetReleaseCodes) {
    struct Case {
        const char* name;
        const char* appid;
        const char* dappuuid;
        int64_t type;
        Value item;
        int code;
        Value stored_item;  // absent: no row
    };
    // An absent item or empty text is refused with -3, but the number 0 is a value and is stored
    // as the text 0. In the same way the number 7001 comes back as text.
    const std::vector<Case> cases{
        {"empty appid", "", "item", kReleasePerson, "5", -1, Value()},
        {"empty dappuuid", kApp, "", kReleasePerson, "5", -2, Value()},
        {"type 0", kApp, "item", 0, "5", -3, Value()},
        {"empty item", kApp, "item", kReleasePerson, "", -3, Value()},
        {"no item", kApp, "item", kReleasePerson, Value(), -3, Value()},
        {"item 0 as a number", kApp, "item", kReleasePerson, 0, 1, "0"},
        {"organisation", kApp, "item", kReleaseOrganisation, 7001, 1, "7001"},
    };
    for (const Case& c : cases) {
        run("DELETE FROM plugin_extension");
        EXPECT_EQ(setrelease(db(), c.appid, c.dappuuid, c.type, c.item), c.code) << c.name;
        Value row = extension_of("item");
        EXPECT_EQ(row["releaseitem"], c.stored_item) << c.name;
        if (c.code == 1) {
            EXPECT_EQ(numint(row["releasetype"]), c.type) << c.name;
            EXPECT_EQ(row["appid"], Value(kApp)) << c.name;
            EXPECT_TRUE(row["createdate"].is_present()) << c.name;
            // A row made by setrelease leaves the review status empty.
            EXPECT_TRUE(row["examinestatus"].is_absent()) << c.name;
        }
    }

    // The last case of the loop left a row for this item, so the call updates it: type and item
    // change, appid stays app1, and no second row appears. It therefore has to come after the
    // loop.
    ASSERT_EQ(setrelease(db(), "app9", "item", kReleaseDepartment, "7001001"), 1);
    Value row = extension_of("item");
    EXPECT_EQ(numint(row["releasetype"]), kReleaseDepartment);
    EXPECT_EQ(row["releaseitem"], Value("7001001"));
    EXPECT_EQ(row["appid"], Value(kApp)) << "the creating writer's app id stays";
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_extension", {}), 1);
}

TEST_P(ScopeWriters, SetExamineCodes) {
    struct Case {
        const char* name;
        bool existing;  // the item was passed before by examiner 7 with remark "first"
        const char* appid;
        const char* dappuuid;
        // Examiner 0 may fail a new item and is stored as 0, but on an existing row the same call
        // gives -6 and changes nothing. State 3 is likewise accepted for a new row and refused
        // with -7 for an existing one.
        int64_t examiner, state;
        int code;
        // What the row then holds; status absent: no row.
        Value status, examinevyid;
        bool examinetime;
        Value unexaminevyid;
        Value remark;
    };
    // The outcome depends on whether a row exists. Pending stores no examiner on a new row; on an
    // existing one it changes the status and leaves examiner 7 and the first remark. Revoking
    // needs an existing row, else it gives -4; it keeps examiner 7 and puts the revoking user in
    // unexaminevyid.
    const std::vector<Case> cases{
        {"empty appid", false, "", "item", 7, kReviewPassed, -1, Value(), Value(), false, Value(), Value()},
        {"empty dappuuid", false, kApp, "", 7, kReviewPassed, -2, Value(), Value(), false, Value(), Value()},
        {"state 0", false, kApp, "item", 7, kReviewAny, -3, Value(), Value(), false, Value(), Value()},
        {"new, revoked", false, kApp, "item", 7, kReviewRevoked, -4, Value(), Value(), false, Value(), Value()},
        {"new, pending", false, kApp, "item", 7, kReviewPending, 1, 1, Value(), false, Value(), "note"},
        {"new, failed by examiner 0", false, kApp, "item", 0, kReviewFailed, 1, 4, 0, true, Value(), "note"},
        {"new, state 3", false, kApp, "item", 6, 3, 1, 3, 6, true, Value(), "note"},
        {"existing, pending", true, kApp, "item", 8, kReviewPending, 1, 1, 7, true, Value(), "first"},
        {"existing, failed by examiner 0", true, kApp, "item", 0, kReviewFailed, -6, 5, 7, true, Value(), "first"},
        {"existing, failed", true, kApp, "item", 8, kReviewFailed, 1, 4, 8, true, Value(), "note"},
        {"existing, revoked", true, kApp, "item", 9, kReviewRevoked, 1, 2, 7, true, 9, "note"},
        {"existing, state 3", true, kApp, "item", 9, 3, -7, 5, 7, true, Value(), "first"},
    };
    for (const Case& c : cases) {
        run("DELETE FROM plugin_extension");
        if (c.existing) {
            ASSERT_EQ(setexamine(db(), kApp, "item", 7, kReviewPassed, "first"), 1);
        }
        EXPECT_EQ(setexamine(db(), c.appid, c.dappuuid, c.examiner, c.state, "note"), c.code) << c.name;
        Value row = extension_of("item");
        if (c.status.is_absent()) {
            EXPECT_TRUE(row.is_absent()) << c.name;
            continue;
        }
        // number_column leaves an empty column absent, so examiner 0 and no examiner at all remain
        // different results.
        EXPECT_EQ(number_column(row["examinestatus"]), c.status) << c.name;
        EXPECT_EQ(number_column(row["examinevyid"]), c.examinevyid) << c.name;
        EXPECT_EQ(row["examinetime"].is_present(), c.examinetime) << c.name;
        EXPECT_EQ(number_column(row["unexaminevyid"]), c.unexaminevyid) << c.name;
        // The time of a revocation is expected exactly when its user is.
        EXPECT_EQ(row["unexaminetime"].is_present(), c.unexaminevyid.is_present()) << c.name;
        EXPECT_EQ(row["examineinstructions"], c.remark) << c.name;
        EXPECT_TRUE(row["releasetype"].is_absent()) << c.name;
    }
}

TEST_P(ScopeWriters, FailedStatementsGiveTheirCodes) {
    run("DROP TABLE plugin_constraint");
    run("DROP TABLE plugin_extension");
    // With both tables gone every statement below fails. The capture has to start before the
    // calls, because the text they print must turn out not to be empty.
    CaptureStdout();
    EXPECT_EQ(setconstraintdata(db(), kRangePublic, kCreator, kApp, "item", ""), -6);
    EXPECT_EQ(setexamine(db(), kApp, "item", 7, kReviewPassed, ""), -5);
    // setrelease gives 1 here as well: its code covers bad arguments, not the outcome of the
    // statement.
    EXPECT_EQ(setrelease(db(), kApp, "item", kReleasePerson, kCreator), 1);
    EXPECT_NE(GetCapturedStdout(), "");
}

TEST_P(ScopeWriters, SaveWithDefaults) {
    // Empty constraints stand for a private range, a release by the creator as a person and a
    // pending review with no examiner, and all three writes still report 1.
    EXPECT_EQ(save_item("item", ""), Value::of({{"constraint", 1}, {"release", 1}, {"examine", 1}}));
    EXPECT_EQ(entries_of("item"), (std::vector<std::pair<int64_t, std::string>>{{kEntryPrivate, "1001"}}));
    Value row = extension_of("item");
    EXPECT_EQ(numint(row["releasetype"]), kReleasePerson);
    EXPECT_EQ(row["releaseitem"], Value("1001"));
    EXPECT_EQ(numint(row["examinestatus"]), kReviewPending);
    EXPECT_TRUE(row["examinevyid"].is_absent());
}

class ScopeEdits : public ScopeTest {
protected:
    // A public, passed item with a like, a comment and a vote, and its counts.
    void SetUp() override {
        ScopeTest::SetUp();
        save_item("item", Value::of({{"rangetype", kRangePublic}}));
        ASSERT_EQ(setexamine(db(), kApp, "item", 7, kReviewPassed, "fine"), 1);
        for (int64_t itype : {0, 1, 2}) react("item", itype);
        react("other", 1);
        // Stores the counts in the extension row, so the reactions must be inserted first. Three
        // reactions are on the item but praisecount is later expected to be 1, so they are counted
        // by kind and not added up.
        ASSERT_EQ(setcommentscount(db(), kApp, "item"), 1);
    }

    void react(const std::string& dappuuid, int64_t itype) {
        run("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid) VALUES (?, ?, ?, ?, ?)",
            {uuid(), kApp, dappuuid, itype, kStranger});
    }

    int64_t reactions(const std::string& dappuuid) {
        return count("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ?", {dappuuid});
    }

    // Takes the app id and item as they come, so that ARefusedEditTouchesNothing can pass empty
    // ones.
    Value edit(std::string_view appid, std::string_view dappuuid, int64_t user, const Value& constraints) {
        return setconstraintandmore(db(), dappuuid, user, Value::of({{"appid", appid}, {"operid", kOperEdit}}),
                                    constraints);
    }
};

TEST_P(ScopeEdits, AnEditReplacesTheAudienceAndKeepsCommentsAndCounters) {
    // Saving again as an add clears nothing.
    EXPECT_EQ(setconstraintandmore(db(), "item", kCreator, Value::of({{"appid", kApp}, {"operid", 0}}),
                                   Value::of({{"rangetype", kRangePublic}, {"examinestatus", kReviewPassed},
                                              {"examinevyid", 7}})),
              Value::of({{"constraint", 1}, {"release", 1}, {"examine", 1}}));
    EXPECT_EQ(reactions("item"), 3);
    EXPECT_EQ(numint(extension_of("item")["praisecount"]), 1);

    // An edit, by the creator or another editor, keeps them too.
    for (int64_t editor : {kCreator, kStranger}) {
        Value constraints = custom(Value::list({entry(kEntryPerson, kNamed)}));
        // No review status is given, so the edit takes the passed item back to pending. The
        // counters sit in the same plugin_extension row as the review and must survive that write.
        constraints.set("releasetype", kReleaseOrganisation).set("releaseitem", "7001");
        EXPECT_EQ(edit(kApp, "item", editor, constraints),
                  Value::of({{"constraint", 1}, {"release", 1}, {"examine", 1}}));
        EXPECT_EQ(reactions("item"), 3);
        EXPECT_EQ(reactions("other"), 1);
        // The first entry names the user who made the edit, so after the stranger's edit it holds
        // 1002 and no longer the creator.
        EXPECT_EQ(entries_of("item"),
                  (std::vector<std::pair<int64_t, std::string>>{{0, std::to_string(editor)}, {21, "1003"}}));
        Value row = extension_of("item");
        EXPECT_EQ(numint(row["praisecount"]), 1);
        EXPECT_EQ(numint(row["examinestatus"]), kReviewPending);
        EXPECT_EQ(numint(row["releasetype"]), kReleaseOrganisation);
        EXPECT_EQ(request_text(row["releaseitem"]), "7001");
    }
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_extension WHERE dappuuid = ?", {"item"}), 1);
}

TEST_P(ScopeEdits, ARefusedEditTouchesNothing) {
    struct Case {
        const char* name;
        const char* appid;
        const char* dappuuid;
        int64_t user;
        int code;
    };
    // A refusal puts the same code in all three results, whichever argument caused it.
    const std::vector<Case> cases{
        {"empty appid", "", "item", kCreator, -1},
        {"empty dappuuid", kApp, "", kCreator, -2},
        {"user 0", kApp, "item", 0, -3},
    };
    // The cases share one item with no reset between them, since each must leave it as SetUp did:
    // three reactions, the private and public entries, and a passed review.
    for (const Case& c : cases) {
        EXPECT_EQ(edit(c.appid, c.dappuuid, c.user, ""),
                  Value::of({{"constraint", c.code}, {"release", c.code}, {"examine", c.code}}))
            << c.name;
        EXPECT_EQ(reactions("item"), 3) << c.name;
        EXPECT_EQ(entries_of("item").size(), 2u) << c.name;
        Value row = extension_of("item");
        EXPECT_EQ(numint(row["examinestatus"]), kReviewPassed) << c.name;
        EXPECT_EQ(numint(row["praisecount"]), 1) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Scope, ScopeWriters, testing::ValuesIn(test_database_labels()), test_database_name);
INSTANTIATE_TEST_SUITE_P(Scope, ScopeEdits, testing::ValuesIn(test_database_labels()), test_database_name);

class ScopeReadBack : public ScopeTest {};

TEST_P(ScopeReadBack, ReadsTheScopeAnEditorSaved) {
    Value constraints = custom(
        Value::list({entry(kEntryPerson, kNamed, "Named", "x1"), entry(kEntryGroup, kRoom), entry(kEntryArea, "11")}));
    constraints.set("releasetype", kReleaseOrganisation).set("releaseitem", kOrg);
    save_item("custom", constraints);
    // The creator's own entry is left out of rangeitems. Entry types come back as numbers, while
    // the range type, the items and the release item are text, so the 7001 saved as a number
    // returns as text.
    EXPECT_EQ(getconstraintscope(db(), "custom"),
              Value::of({{"rangetype", "2"},
                         {"rangeitems", Value::list({Value::of({{"type", 21}, {"items", "1003"}, {"name", "Named"},
                                                                {"extid", "x1"}}),
                                                     Value::of({{"type", 22}, {"items", "5001"}, {"name", ""},
                                                                {"extid", ""}}),
                                                     Value::of({{"type", 41}, {"items", "11"}, {"name", ""},
                                                                {"extid", ""}})})},
                         {"releasetype", kReleaseOrganisation},
                         {"releaseitem", "7001"}}));

    // Only entries are written here, so with no extension row the result has no release keys. The
    // one public entry is listed without name and extid.
    ASSERT_EQ(setconstraintdata(db(), kRangePublic, kCreator, kApp, "public", ""), 1);
    EXPECT_EQ(getconstraintscope(db(), "public"),
              Value::of({{"rangetype", "1"}, {"rangeitems", Value::list({Value::of({{"type", 1}, {"items", "0"}})})}}));

    // The creator's entry is the only one, and it is not listed, so nothing remains for
    // rangeitems.
    ASSERT_EQ(setconstraintdata(db(), kRangePrivate, kCreator, kApp, "private", ""), 1);
    Value bare = getconstraintscope(db(), "private");
    EXPECT_EQ(bare, Value::of({{"rangetype", "0"}, {"rangeitems", Value::record()}}));
    EXPECT_FALSE(bare.has("releasetype"));

    // setexamine alone makes an extension row with no release and writes no entries. An item
    // without entries reads as private, and a row without a release type adds no release keys.
    ASSERT_EQ(setexamine(db(), kApp, "reviewed", 7, kReviewPassed, ""), 1);
    EXPECT_EQ(getconstraintscope(db(), "reviewed"), Value::of({{"rangetype", "0"}, {"rangeitems", Value::record()}}));
}

INSTANTIATE_TEST_SUITE_P(Scope, ScopeReadBack, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
