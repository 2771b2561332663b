// The directory functions of the "org" module on a recording host, on both databases: the
// service desk's internal entry, the menu replace on the node's own road and its bounds, the
// directory's hot marks and the hot-city seed.
#include "org/directory.h"

#include <gtest/gtest.h>

#include <string>

#include "core/app/modules.h"
#include "core/lib/text_limits.h"
#include "messaging/direct_fixture.h"
#include "org/schema.h"
#include "org/service_desk.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kOrg = 800611;
constexpr int64_t kCreator = 6100;
constexpr int64_t kStaff = 6101;
constexpr int64_t kViewer = 6102;

// Each test starts with three users, one organisation type and kOrg, which is approved, not hot
// and created by kCreator. Tests add further rows to that and call functions by name through
// call().
class OrgDirectoryModuleTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        add_user(kCreator, "Cleo");
        add_user(kStaff, "Stan");
        add_user(kViewer, "Vera");
        ASSERT_TRUE(db().exec("INSERT INTO orgtype (orgtypeid, orgtypename, orderid) VALUES (1, 'Firms', 1)").ok);
        add_org(kOrg, 0, 5);
    }
    // The fixed '/old' homepage lets a test see whether a call replaced the address, and the name
    // is built from the id, as in "org 800611".
    void add_org(int64_t orgid, int64_t orghot, int64_t examinestatus) {
        ASSERT_TRUE(
            db().exec("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid, homepage, orghot, examinestatus) "
                      "VALUES (?, ?, 1, ?, '/old', ?, ?)",
                      {orgid, "org " + std::to_string(orgid), kCreator, orghot, examinestatus})
                .ok);
    }
    // On the internal road there is no token user, so token_vyid has no effect there. On the other
    // roads the token is a local value that lives only as long as this call.
    Value call(Road road, const std::string& function, Value data, int64_t token_vyid = 0) {
        Value tokenuser = Value::of({{"vyid", token_vyid}});
        Call call{node(),  road,   "org", function, std::move(data), road == Road::Internal ? nullptr : &tokenuser,
                  nullptr, nullptr};
        // Going through the shipped table also proves that the function is registered under this
        // module and name.
        return modules_.at("org").at(function)(call);
    }
    // Names come in the order of their ids, each closed by ";", so an empty menu gives "" and an
    // entry with an empty name would still show.
    std::string menu_names() {
        std::string names;
        for (const Value& row : rows("SELECT sname FROM orgdapp WHERE orgid = ? ORDER BY id", {kOrg}))
            names += row["sname"].as_text() + ";";
        return names;
    }

    ModuleTable modules_ = shipped_modules();
};

TEST_P(OrgDirectoryModuleTest, TheHomepageAssemblyAsksWithTheOrganisationAlone) {
    // Two desk entries that differ in status: 'a' with 0 is expected in the answer, 'b' with 1 is
    // left out, which gives the total of 1.
    ASSERT_TRUE(db().exec("INSERT INTO orgservice (sid, orgid, vyid, sname, orderid, type, status) VALUES "
                          "('a', ?, ?, 'Desk', 1, 0, 0), ('b', ?, ?, 'Back', 2, 0, 1)",
                          {kOrg, kStaff, kOrg, kViewer})
                    .ok);
    // The sender is 0 on purpose. If an absent viewer were taken as user 0, the desk would show 4
    // unread instead of 0.
    ASSERT_TRUE(
        db().exec("INSERT INTO message_list (msglistid, sendvyid, tovyid, type, unreaded) VALUES ('x', 0, ?, 0, 4)",
                  {kStaff})
            .ok);
    bind(kStaff, {{"desk-pc", 41}});
    Value desk = org_service_desk_internal(node(), Value::of({{"orgid", kOrg}}));
    EXPECT_EQ(desk["total"], Value(1));
    ASSERT_EQ(desk["slist"].seq_len(), 1u);
    // Lists are read from 1, so this is the first entry.
    EXPECT_EQ(desk["slist"][1]["sid"], Value("a"));
    EXPECT_EQ(desk["slist"][1]["online"], Value(1));
    EXPECT_EQ(desk["slist"][1]["unreaded"], Value(0)) << "no viewer, no count";
    EXPECT_EQ(desk["slist"][1]["users"]["svyname"], Value("Stan"));
    EXPECT_FALSE(desk["slist"][1].has("viewer_unread"));

    // The internal road names its viewer in the request.
    ASSERT_TRUE(
        db().exec("INSERT INTO message_list (msglistid, sendvyid, tovyid, type, unreaded) VALUES ('y', ?, ?, 0, 3)",
                  {kViewer, kStaff})
            .ok);
    // Only the 3 messages from kViewer to the staff member count; the 4 from sender 0 stay out.
    EXPECT_EQ(
        org_service_desk_internal(node(), Value::of({{"orgid", kOrg}, {"vyid", kViewer}}))["slist"][1]["unreaded"],
        Value(3));
}

TEST_P(OrgDirectoryModuleTest, TheMenuReplaceOnTheNodesOwnRoadAndItsBounds) {
    // One entry has an itype that is no number and the other has none. Both must be stored, the
    // bad one with 0.
    Value entries =
        Value::list({Value::of({{"sname", "one"}, {"itype", "not a number"}}), Value::of({{"sname", "two"}})});
    // The request names no user and is accepted on this road. Success is result 0 here, and since
    // no homepage is sent, the '/old' from the fixture is cleared too.
    EXPECT_EQ(call(Road::Internal, "sys_org_setorgdapp", Value::of({{"orgid", kOrg}, {"dapplist", entries}})),
              Value::of({{"result", 0}, {"status", true}, {"orgid", kOrg}}));
    EXPECT_EQ(menu_names(), "one;two;");
    EXPECT_EQ(numint(db().first("SELECT itype FROM orgdapp WHERE sname = 'one'").row["itype"]), 0);
    EXPECT_EQ(db().first("SELECT homepage FROM orgreg WHERE orgid = ?", {kOrg}).row["homepage"], Value(""))
        << "an absent address is empty";

    // An administrator needs no role; a list that is no list empties the menu.
    set_setting("auth", Value::of({{"admins", Value::list({kViewer})}}));
    // The text is not split at its comma into two entries; the call succeeds and the rows of the
    // first replace are gone.
    EXPECT_EQ(call(Road::Gateway, "sys_org_setorgdapp", Value::of({{"orgid", kOrg}, {"dapplist", "one,two"}}),
                   kViewer)["result"],
              Value(0));
    EXPECT_EQ(menu_names(), "");

    // One character over the limit, the shortest text that must be refused. 'x' is a single byte,
    // so counting bytes or characters gives the same length.
    std::string long_text(size_t(client_text_limit(node().settings)) + 1, 'x');
    EXPECT_EQ(call(Road::Internal, "sys_org_setorgdapp",
                   Value::of({{"orgid", kOrg},
                              {"homepage", "/new"},
                              {"dapplist", Value::list({Value::of({{"surl", long_text}})})}})),
              text_too_long());
    // Still the empty address of the first replace and not "/new": the length of the entries is
    // checked before anything is written.
    EXPECT_EQ(db().first("SELECT homepage FROM orgreg WHERE orgid = ?", {kOrg}).row["homepage"], Value(""));
}

TEST_P(OrgDirectoryModuleTest, OnlyHotMarksZeroAndOneShowAndOnlyApprovedOnes) {
    add_org(kOrg + 1, 1, 5);
    add_org(kOrg + 2, 2, 5);  // neither hot nor plain
    add_org(kOrg + 3, 1, 4);  // refused
    // Four organisations exist by now, but just two may show. kOrg + 2 is approved and still falls
    // out of both groups because its mark is 2.
    Value groups = call(Road::Gateway, "sys_org_getorgunion", Value::record(), kViewer)["orgunion"];
    ASSERT_EQ(groups.seq_len(), 2u);
    EXPECT_EQ(groups[1]["title"], Value("热门组织"));
    EXPECT_EQ(groups[1]["type"], Value(0));
    EXPECT_EQ(groups[1]["orglist"].seq_len(), 1u);
    EXPECT_EQ(groups[1]["orglist"][1]["orgid"], Value(kOrg + 1));
    // Comparing the whole group fixes its fields as well, so an extra key would fail. It also
    // shows that kOrg + 1, though of type 1, is listed among the hot ones and not repeated here.
    EXPECT_EQ(groups[2], Value::of({{"title", "Firms"},
                                    {"type", 1},
                                    {"orglist", Value::list({Value::of({{"orgid", kOrg},
                                                                        {"orgname", "org 800611"},
                                                                        {"homepage", "/old"},
                                                                        {"companylogo", ""},
                                                                        {"companydesc", ""}})})}}));
}

TEST_P(OrgDirectoryModuleTest, HotCitiesAreSeededOnceAndAnOperatorsListStays) {
    // The test has not seeded anything itself yet, so these rows come from the setup.
    int64_t seeded = count("SELECT COUNT(*) AS n FROM hotcity");
    EXPECT_GT(seeded, 0);
    seed_hot_cities(db());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM hotcity"), seeded);
    // Cuts the list down to a single city, as an operator might.
    ASSERT_TRUE(db().exec("DELETE FROM hotcity WHERE iorder > 1").ok);
    // A table that holds any row is left alone. A seed that filled in missing cities would bring
    // the count back up to the first number.
    seed_hot_cities(db());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM hotcity"), 1);
}

INSTANTIATE_TEST_SUITE_P(OrgDirectoryModule, OrgDirectoryModuleTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
