/*
 * Seeds the category, module, style, operation and app tables with a few rows, then checks which
 * rows each listing call returns and in what order. SetUp stores rows out of their orderid order,
 * so a reply in insertion order fails. Each test sends its calls as user 5, and column() cuts the
 * returned list down to one field, so one comparison covers both selection and sorting. The tests
 * themselves only read, and each starts from the same seed on each database label.
 */
#include "core/modules/typelist.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/lib/json.h"
#include "core/modules/module_fixture.h"

namespace vy {
namespace {

class TypelistTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // Categories: module m1's defaults (appid empty), one hidden; app a1's own; module m2's.
        insert("INSERT INTO dapp_glisttype (sid, itype, sname, orderid, moduleid, status, appid) VALUES (?, ?, ?, ?, ?, ?, ?)",
               {{"g1", 1, "news", 3, "m1", 0, ""},
                {"g2", 2, "hidden", 1, "m1", 1, ""},
                {"g3", 1, "own", 2, "m1", 0, "a1"},
                {"g4", 1, "other", 1, "m2", 0, ""}});
        // m2 goes in before m1 but has the higher orderid, so the expected m1, m2 can only come
        // from sorting.
        insert("INSERT INTO dapp_module (sid, sname, orderid) VALUES (?, ?, ?)", {{"m2", "second", 2}, {"m1", "first", 1}});
        // Sorted by orderid these are s2, s1, s3. Kind 1 and module m1 overlap in s1 alone, which
        // lets one case tell a combined filter from either single one.
        insert("INSERT INTO dapp_style (sid, sname, orderid, itype, moduleid) VALUES (?, ?, ?, ?, ?)",
               {{"s1", "plain", 2, 1, "m1"}, {"s2", "cards", 1, 2, "m1"}, {"s3", "wide", 3, 1, "m2"}});
        // The orderid may be fractional: 1.5, 2.5 and 3 give getstyle, getfile, getmodfun. Only
        // getstyle has isshow 0, so it is the row a visibility filter drops.
        insert("INSERT INTO operations (opercode, opername, operalias, orderid, isshow) VALUES (?, ?, ?, ?, ?)",
               {{-1, "getfile", "File", 2.5, 1}, {-2, "getstyle", "Styles", 1.5, 0}, {-3, "getmodfun", "Modules", 3, 1}});
        insert("INSERT INTO dapp (sid, appid, itype, title) VALUES (?, ?, ?, ?)",
               {{"d1", "a1", 1, "base"}, {"d2", "a2", 0, "plain"}, {"d3", "a3", 1, "base two"}});
    }

    void insert(const std::string& sql, const std::vector<std::vector<Value>>& rows) {
        // A fatal assertion leaves only this helper, so SetUp still goes on to its next insert;
        // GoogleTest then skips the test body because SetUp has failed.
        for (const auto& row : rows) ASSERT_TRUE(db().exec(sql, row).ok) << sql;
    }

    // The `column` of each listed row, in order.
    static std::vector<std::string> column(const Value& list, const char* name) {
        std::vector<std::string> values;
        // The list is walked as a record of key and row; the keys are dropped and the order is
        // kept.
        for (const auto& [key, row] : list.as_record()) values.push_back(row[name].as_text());
        return values;
    }
    using Texts = std::vector<std::string>;
};

// Hidden rows have status 1. Sending status 1 adds them to the shown ones instead of selecting
// them alone: g2, g3, g1 by orderid 1, 2, 3. Without an appid, app a1's g3 is listed beside the
// module default g1.
TEST_P(TypelistTest, GetglisttypeListsTheModulesCategories) {
    struct Case {
        const char* name;
        Value data;
        Texts sids;
    };
    const std::vector<Case> cases = {
        {"shown ones of every app of the module", Value::of({{"permissions", Value::of({{"modid", "m1"}})}}),
         {"g3", "g1"}},
        {"hidden ones too", Value::of({{"permissions", Value::of({{"modid", "m1"}})}, {"status", 1}}),
         {"g2", "g3", "g1"}},
        {"one app's own", Value::of({{"permissions", Value::of({{"modid", "m1"}, {"appid", "a1"}})}}), {"g3"}},
        {"another module", Value::of({{"permissions", Value::of({{"modid", "m2"}, {"appid", ""}})}}), {"g4"}},
    };
    for (const Case& c : cases) {
        Value reply = as_user(5, "getglisttype", c.data);
        EXPECT_EQ(column(reply["slist"], "sid"), c.sids) << c.name;
        EXPECT_EQ(reply["total"], Value(int64_t(c.sids.size()))) << c.name;
        EXPECT_EQ(reply["result"], Value(1)) << c.name;
    }
    // Permissions without a modid get an ordinary refusal reply, with a total of 0.
    Value no_module = as_user(5, "getglisttype", Value::of({{"permissions", Value::of({{"appid", "a1"}})}}));
    EXPECT_EQ(no_module["result"], Value(-1));
    EXPECT_EQ(no_module["total"], Value(0));
    EXPECT_EQ(no_module["status"], Value(false));
    // With no permissions at all the call throws instead of replying, so callers meet two kinds of
    // failure.
    EXPECT_THROW(as_user(5, "getglisttype", Value::record()), std::runtime_error);
}

TEST_P(TypelistTest, GetmodfunListsEveryModuleByOrder) {
    Value reply = as_user(5, "getmodfun", Value::record());
    EXPECT_EQ(column(reply["dappmodule"], "sid"), (Texts{"m1", "m2"}));
    EXPECT_EQ(reply["status"], Value(true));
}

// The filters are optional and combine: kind 1 leaves s1 and s3, module m1 leaves s2 and s1, both
// leave s1. The last case sends the kind as text, which must match like the number.
TEST_P(TypelistTest, GetstyleFiltersByKindAndModule) {
    struct Case {
        const char* name;
        Value data;
        Texts sids;
    };
    const std::vector<Case> cases = {
        {"every style", Value::record(), {"s2", "s1", "s3"}},
        {"one kind", Value::of({{"itype", 1}}), {"s1", "s3"}},
        {"one module", Value::of({{"modid", "m1"}}), {"s2", "s1"}},
        {"both", Value::of({{"itype", "1"}, {"modid", "m1"}}), {"s1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(column(as_user(5, "getstyle", c.data)["dappstyle"], "sid"), c.sids) << c.name;
}

TEST_P(TypelistTest, GetoperationListsAllOrOneVisibility) {
    EXPECT_EQ(column(as_user(5, "getoperation", Value::record())["operlist"], "opername"),
              (Texts{"getstyle", "getfile", "getmodfun"}));
    EXPECT_EQ(column(as_user(5, "getoperation", Value::of({{"type", 1}}))["operlist"], "opername"),
              (Texts{"getfile", "getmodfun"}));
}

// An absent type selects kind 0, hence d2, and does not mean every kind. A kind with no rows still
// yields an empty list, written as [].
TEST_P(TypelistTest, GetbasedappListsOneKind) {
    EXPECT_EQ(column(as_user(5, "getbasedapp", Value::of({{"type", 1}}))["dapplist"], "sid"), (Texts{"d1", "d3"}));
    EXPECT_EQ(column(as_user(5, "getbasedapp", Value::record())["dapplist"], "sid"), (Texts{"d2"}));
    EXPECT_EQ(json_write(as_user(5, "getbasedapp", Value::of({{"type", 9}}))["dapplist"]), "[]");
}

INSTANTIATE_TEST_SUITE_P(Typelist, TypelistTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
