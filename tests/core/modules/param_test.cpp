/*
 * Exercises the operations on sys_parameter and the counters kept in the same table, for each test
 * database label. Requests pass through the fixture's road helpers into the dispatch table, and
 * effects are read back with getparameter or plain SQL, while the counter tests call raise_counter
 * on the database directly. The tests build on three rows seeded by the fixture: maxroomid and
 * maxorgid at 100000 and maxvyid at 10000. A row count of 3, 4 or 5 therefore means the seed plus
 * what the test added.
 */
#include "core/modules/param.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/lib/counter.h"
#include "core/modules/module_fixture.h"

namespace vy {
namespace {

class ParamTest : public ModuleTest {
protected:
    std::string add(const std::string& name, const std::string& value, int64_t type = 1) {
        Value reply = as_admin("setparameter",
                               Value::of({{"parametername", name}, {"parametervalue", value}, {"parametertype", type}}));
        // EXPECT is used because ASSERT cannot return from a function that yields a value. After a
        // failure the returned sid is not usable.
        EXPECT_EQ(reply["result"], Value(1)) << name;
        return reply["sid"].as_text();
    }
    // Reads as an ordinary user. An unknown name gives a null value here, so a test that cares
    // about absence checks result instead.
    Value value_of(const std::string& name) {
        return as_user(5, "getparameter", Value::of({{"parametername", name}}))["parametervalue"];
    }
};

TEST_P(ParamTest, GetparameterAnswersEachCase) {
    struct Case {
        const char* name;
        Value data;
        Value result;
        Value value;
    };
    // A missing name and an empty one are the same case, -1, while a name without a row is -2.
    // Counters come back as text, "100000", not as a number.
    const std::vector<Case> cases = {
        {"no name", Value::record(), Value(-1), Value()},
        {"empty name", Value::of({{"parametername", ""}}), Value(-1), Value()},
        {"unknown name", Value::of({{"parametername", "nosuch"}}), Value(-2), Value()},
        {"seeded counter", Value::of({{"parametername", "maxroomid"}}), Value(1), Value("100000")},
    };
    for (const Case& c : cases) {
        Value reply = as_user(5, "getparameter", c.data);
        EXPECT_EQ(reply["result"], c.result) << c.name;
        EXPECT_EQ(reply["status"], Value(c.result == Value(1))) << c.name;
        EXPECT_EQ(reply["parametervalue"], c.value) << c.name;
    }
}

TEST_P(ParamTest, SetparameterRefusesInTheOrderOfItsChecks) {
    std::string sid = add("homepageapp", "{}");
    struct Case {
        const char* name;
        Value data;
        int result;
    };
    // Some requests break two rules, and the code returned shows which check runs first: edittype
    // 5 without a name gives -1, not -2. A delete needs neither name nor value, so it gets as far
    // as -4 for its sid. An absent type is accepted, which is why the add of an existing name
    // reaches -7 rather than -5.
    const std::vector<Case> cases = {
        {"bad edittype and no name", Value::of({{"edittype", 5}}), -1},
        {"edittype above 2", Value::of({{"edittype", 5}, {"parametername", "a"}, {"parametervalue", "v"}}), -2},
        {"edittype below 0", Value::of({{"edittype", -1}, {"parametername", "a"}, {"parametervalue", "v"}}), -2},
        {"no value", Value::of({{"parametername", "a"}}), -3},
        {"edit without sid", Value::of({{"edittype", 1}, {"parametername", "a"}, {"parametervalue", "v"}}), -4},
        {"delete without sid", Value::of({{"edittype", 2}}), -4},
        {"add with type 0 text",
         Value::of({{"parametername", "a"}, {"parametervalue", "v"}, {"parametertype", "0"}}), -5},
        {"edit with non-numeric type",
         Value::of({{"edittype", 1}, {"sid", sid}, {"parametername", "a"}, {"parametervalue", "v"}, {"parametertype", "x"}}),
         -5},
        {"add of an existing name", Value::of({{"parametername", "homepageapp"}, {"parametervalue", "v"}}), -7},
        {"edit of an unknown sid",
         Value::of({{"edittype", 1}, {"sid", "nosuch"}, {"parametername", "a"}, {"parametervalue", "v"}}), -8},
        {"delete of an unknown sid", Value::of({{"edittype", 2}, {"sid", "nosuch"}}), -9},
    };
    for (const Case& c : cases) {
        Value reply = as_admin("setparameter", c.data);
        EXPECT_EQ(reply["result"], Value(c.result)) << c.name;
        EXPECT_EQ(reply["status"], Value(false)) << c.name;
    }
    // Three seeded rows and homepageapp: no refused request added or removed one.
    EXPECT_EQ(count_rows("sys_parameter"), 4);
    EXPECT_EQ(value_of("homepageapp"), Value("{}"));
}

TEST_P(ParamTest, SetparameterAddsEditsAndDeletesByRow) {
    std::string sid = add("dynamicappid", "{\"dappid\":\"a\"}", 3);
    ASSERT_EQ(sid.size(), 36u);
    EXPECT_EQ(value_of("dynamicappid"), Value("{\"dappid\":\"a\"}"));

    // An edit naming another row's name changes only the row of `sid`, and never its name.
    Value edit = Value::of({{"edittype", 1}, {"sid", sid}, {"parametername", "maxroomid"}, {"parametervalue", "b"},
                            {"parametertype", 4}, {"parameteralias", "moments"}});
    EXPECT_EQ(as_admin("setparameter", edit),
              Value::of({{"result", 1}, {"status", true}, {"edittype", 1}, {"sid", sid}, {"cmd", "fun"},
                         {"op", "setparameter"}}));
    EXPECT_EQ(value_of("dynamicappid"), Value("b"));
    EXPECT_EQ(value_of("maxroomid"), Value("100000"));
    DbFirst row = db().first("SELECT paramtype, paramalias FROM sys_parameter WHERE sid = ?", {sid});
    EXPECT_EQ(numint(row.row["paramtype"]), 4);
    EXPECT_EQ(row.row["paramalias"], Value("moments"));

    // MySQL can report only the rows whose values really changed, so a repeated edit may count 0.
    // That must not be mistaken for an unknown sid, which answers -8.
    EXPECT_EQ(as_admin("setparameter", edit)["result"], Value(1)) << "an edit that changes nothing succeeds";

    // The type "0" would refuse an add with -5; a delete does not look at it.
    Value removal = Value::of({{"edittype", 2}, {"sid", sid}, {"parametertype", "0"}});
    EXPECT_EQ(as_admin("setparameter", removal)["result"], Value(1));
    EXPECT_EQ(as_user(5, "getparameter", Value::of({{"parametername", "dynamicappid"}}))["result"], Value(-2));
}

TEST_P(ParamTest, SetparameterIsForAdministratorsOnly) {
    Value add_request = Value::of({{"parametername", "homepageapp"}, {"parametervalue", "{}"}});
    Value refusal = as_user(5, "setparameter", add_request);
    EXPECT_EQ(refusal["result"], Value(-403));
    EXPECT_EQ(refusal["status"], Value(false));
    EXPECT_EQ(refusal["msg"], Value("permission denied"));
    // A gateway call without a token user is refused like one from an ordinary user. The internal
    // road, tried at the end of this test, also has no user but is allowed.
    EXPECT_EQ(without_token("setparameter", add_request)["result"], Value(-403));
    EXPECT_EQ(count_rows("sys_parameter"), 3);

    EXPECT_EQ(as_admin("setparameter", add_request)["result"], Value(1));
    EXPECT_EQ(internal("setparameter", Value::of({{"parametername", "b"}, {"parametervalue", "1"}}))["result"], Value(1));
}

TEST_P(ParamTest, GetparameterlistListsAllRowsOrOneType) {
    add("homepageapp", "{}", 2);
    add("dynamicappid", "{}", 2);
    Value all = as_user(5, "getparameterlist", Value::record());
    EXPECT_EQ(all["total"], Value(5));
    ASSERT_EQ(all["parameterlist"].seq_len(), 5u);
    std::vector<std::string> names;
    for (const auto& [key, row] : all["parameterlist"].as_record()) names.push_back(row["paramname"].as_text());
    EXPECT_NE(std::find(names.begin(), names.end(), "maxvyid"), names.end());
    // Lists are numbered from 1, so index 1 is the first row.
    for (const char* column : {"sid", "paramname", "paramtype", "paramalias", "paramvalue"})
        EXPECT_TRUE(all["parameterlist"][1].has(column)) << column;

    // The type may be given as text. A type of -1 means no filter and lists the 5 rows, as leaving
    // it out does, while 8 matches no row and gives an empty list.
    Value of_type = as_user(5, "getparameterlist", Value::of({{"parametertype", "2"}}));
    EXPECT_EQ(of_type["total"], Value(2));
    EXPECT_EQ(as_user(5, "getparameterlist", Value::of({{"parametertype", -1}}))["total"], Value(5));
    EXPECT_EQ(as_user(5, "getparameterlist", Value::of({{"parametertype", 8}}))["parameterlist"], Value::record());
}

TEST_P(ParamTest, CounterRaisesAreAtomicPerCounter) {
    constexpr int kThreads = 16;
    constexpr int kRaises = 50;
    // Sized before the threads start, so the outer vector never moves. Each thread appends only to
    // its own inner vector, and therefore no lock is needed.
    std::vector<std::vector<int64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRaises; ++i) seen[t].push_back(raise_counter(db(), "maxroomid"));
        });
    // The results may be read only after the joins.
    for (auto& thread : threads) thread.join();

    std::vector<int64_t> all;
    for (const auto& values : seen) all.insert(all.end(), values.begin(), values.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kThreads * kRaises));
    // 16 threads with 50 raises each make 800 values, which sorted must run from 100001 to 100800.
    // A value handed out twice would make a later index fall short, and a lost one would leave a
    // gap.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 100001 + int64_t(i));
    EXPECT_EQ(value_of("maxroomid"), Value("100800"));
    EXPECT_EQ(value_of("maxorgid"), Value("100000")) << "other counters stay";
}

TEST_P(ParamTest, MissingCounterRaisesNothing) {
    // The answer 0 marks a counter without a row; it lies below the seeded starting values, so it
    // cannot be confused with a raised one.
    EXPECT_EQ(raise_counter(db(), "nosuchcounter"), 0);
    EXPECT_EQ(raise_counter(db(), "maxvyid"), 10001);
}

TEST_P(ParamTest, SeedingAgainKeepsRaisedCounters) {
    raise_counter(db(), "maxorgid");
    // The fixture has already seeded once. Seeding must add only absent rows: setting maxorgid
    // back to 100000 would hand out 100001 a second time.
    seed_core_tables(db());
    EXPECT_EQ(value_of("maxorgid"), Value("100001"));
    EXPECT_EQ(count_rows("sys_parameter"), 3);
}

INSTANTIATE_TEST_SUITE_P(Param, ParamTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
