// The directory functions of the "org" module on a recording host, on both databases: the
// directory's hot marks and the hot-city seed.
#include "org/directory.h"

#include <gtest/gtest.h>

#include <string>

#include "core/app/modules.h"
#include "messaging/direct_fixture.h"
#include "org/schema.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kOrg = 800611;
constexpr int64_t kCreator = 6100;
constexpr int64_t kViewer = 6102;

class OrgDirectoryModuleTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        add_user(kCreator, "Cleo");
        add_user(kViewer, "Vera");
        ASSERT_TRUE(db().exec("INSERT INTO orgtype (orgtypeid, orgtypename, orderid) VALUES (1, 'Firms', 1)").ok);
        add_org(kOrg, 0, 5);
    }
    void add_org(int64_t orgid, int64_t orghot, int64_t examinestatus) {
        ASSERT_TRUE(
            db().exec("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid, homepage, orghot, examinestatus) "
                      "VALUES (?, ?, 1, ?, '/old', ?, ?)",
                      {orgid, "org " + std::to_string(orgid), kCreator, orghot, examinestatus})
                .ok);
    }
    Value call(Road road, const std::string& function, Value data, int64_t token_vyid = 0) {
        Value tokenuser = Value::of({{"vyid", token_vyid}});
        Call call{node(),  road,   "org", function, std::move(data), road == Road::Internal ? nullptr : &tokenuser,
                  nullptr, nullptr};
        return modules_.at("org").at(function)(call);
    }

    ModuleTable modules_ = shipped_modules();
};

TEST_P(OrgDirectoryModuleTest, OnlyHotMarksZeroAndOneShowAndOnlyApprovedOnes) {
    add_org(kOrg + 1, 1, 5);
    add_org(kOrg + 2, 2, 5);  // neither hot nor plain
    add_org(kOrg + 3, 1, 4);  // refused
    Value groups = call(Road::Gateway, "sys_org_getorgunion", Value::record(), kViewer)["orgunion"];
    ASSERT_EQ(groups.seq_len(), 2u);
    EXPECT_EQ(groups[1]["title"], Value("热门组织"));
    EXPECT_EQ(groups[1]["type"], Value(0));
    EXPECT_EQ(groups[1]["orglist"].seq_len(), 1u);
    EXPECT_EQ(groups[1]["orglist"][1]["orgid"], Value(kOrg + 1));
    EXPECT_EQ(groups[2], Value::of({{"title", "Firms"},
                                    {"type", 1},
                                    {"orglist", Value::list({Value::of({{"orgid", kOrg},
                                                                        {"orgname", "org 800611"},
                                                                        {"homepage", "/old"},
                                                                        {"companylogo", ""},
                                                                        {"companydesc", ""}})})}}));
}

TEST_P(OrgDirectoryModuleTest, HotCitiesAreSeededOnceAndAnOperatorsListStays) {
    int64_t seeded = count("SELECT COUNT(*) AS n FROM hotcity");
    EXPECT_GT(seeded, 0);
    seed_hot_cities(db());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM hotcity"), seeded);
    ASSERT_TRUE(db().exec("DELETE FROM hotcity WHERE iorder > 1").ok);
    seed_hot_cities(db());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM hotcity"), 1);
}

INSTANTIATE_TEST_SUITE_P(OrgDirectoryModule, OrgDirectoryModuleTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
