// Audiences, read counts, verdicts and last-read times through the dispatch table, on both
// databases: who may replace an audience, the scope writer's codes passed on, the display
// fields of each entry kind and the refusals of the counters.
#include "dapp/item_extension.h"

#include <gtest/gtest.h>

#include <string>

#include "core/lib/profile.h"
#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kAdmin = 7400;
constexpr int64_t kCreator = 7401;
constexpr int64_t kOther = 7402;

class ItemExtensionTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        // kAdmin alone is listed as administrator, so kCreator and kOther pass or fail by their
        // relation to the item.
        set_setting("auth", Value::of({{"admins", Value::list({kAdmin})}}));
    }
    // Sends the request as the given user and hands back the result code alone. Without items the
    // field is left out of the request altogether, which is how the tests reach the types that
    // need no list.
    Value scope(int64_t vyid, const std::string& item, int64_t type, Value items = Value()) {
        Value fields = Value::of({{"appid", "app"}, {"dappuuid", item}, {"type", type}});
        if (items.is_present()) fields.set("items", items);
        Value reply = as_user(vyid, "extension_constraint", std::move(fields));
        return reply["result"];
    }
    int64_t entries(const std::string& item) {
        return numint(db().first("SELECT COUNT(*) AS n FROM plugin_constraint WHERE dappuuid = ?", {item}).row["n"]);
    }
};

TEST_P(ItemExtensionTest, TheCreatorThePublisherOrAnAdministratorReplacesAnAudience) {
    // Nobody holds the item yet, so the first caller gets through and counts as its creator from
    // then on. Type 0 leaves one row and type 1 leaves two, although neither request sends items.
    EXPECT_EQ(scope(kCreator, "item", 0), Value(1));
    EXPECT_EQ(scope(kOther, "item", 1), Value(-403));
    // Still the one row of the creator's type 0 call: a refused type 1 call that had written
    // anyway would show as two.
    EXPECT_EQ(entries("item"), 1);
    EXPECT_EQ(scope(kCreator, "item", 1), Value(1));
    EXPECT_EQ(entries("item"), 2);
    EXPECT_EQ(scope(kAdmin, "item", 0), Value(1)) << "an administrator passes";

    // The row goes straight into the table. Its releasetype 1 with kOther's id as releaseitem is
    // what turns the same request from -403 above into 1 below.
    ASSERT_TRUE(db().exec("INSERT INTO plugin_extension (sid, appid, dappuuid, releasetype, releaseitem) "
                          "VALUES ('e1', 'app', 'item', 1, ?)",
                          {std::to_string(kOther)})
                    .ok);
    EXPECT_EQ(scope(kOther, "item", 1), Value(1)) << "the publisher in person";

    struct Case {
        std::string appid, item;
        int64_t type;
        int64_t result;
    };
    // One thing is wrong per case. Type 2 is no bad type in itself: it gets -4 here because no
    // items come with it, and the next test sends it with four.
    for (const Case& c : {Case{"", "x", 0, -1}, Case{"app", "", 0, -2}, Case{"app", "x", 2, -4}}) {
        Value reply = as_user(kCreator, "extension_constraint",
                              Value::of({{"appid", c.appid}, {"dappuuid", c.item}, {"type", c.type}}));
        EXPECT_EQ(reply["result"], Value(c.result)) << json_write(reply);
        EXPECT_EQ(reply["status"], Value(false));
    }
    Value no_user = as_user(0, "extension_constraint", Value::of({{"appid", "app"}, {"dappuuid", "y"}, {"type", 0}}));
    EXPECT_EQ(no_user["result"], Value(-3));
}

TEST_P(ItemExtensionTest, EntriesCarryTheDisplayFieldsOfWhomTheyName) {
    // Rows for room 31 and organisation 41 exist, while no user 999 is added, so the lookup for
    // that entry finds nothing.
    ASSERT_TRUE(db().exec("INSERT INTO room (roomid, roomname, logopath) VALUES (31, 'Team', '/t.png')").ok);
    ASSERT_TRUE(db().exec("INSERT INTO orgreg (orgid, orgname, companylogo) VALUES (41, 'Acme', '/o.png')").ok);
    Value items = Value::list({Value::of({{"type", 22}, {"item", "31"}}), Value::of({{"type", 23}, {"item", "41"}}),
                               Value::of({{"type", 21}, {"item", "999"}}), Value::of({{"type", 31}, {"item", "07"}})});
    ASSERT_EQ(scope(kCreator, "item", 2, items), Value(1));
    // kOther neither created the item nor administers it: reading an audience is open to users who
    // may not replace it.
    Value list = as_user(kOther, "userlist_getconstraint", Value::of({{"dappuuid", "item"}}))["rangelist"];
    // Four items were sent and five entries come back. The extra one has type 0 and stands first,
    // so the sent items begin at position 2.
    ASSERT_EQ(list.seq_len(), 5u) << json_write(list);
    EXPECT_EQ(list[1]["type"], Value(0));
    EXPECT_EQ(list[2], Value::of({{"type", 22}, {"items", "31"}, {"name", "Team"}, {"logopath", "/t.png"}}));
    EXPECT_EQ(list[3], Value::of({{"type", 23}, {"items", "41"}, {"name", "Acme"}, {"companylogo", "/o.png"}}));
    EXPECT_EQ(list[4]["name"], Value(kRemovedName)) << "a missing user shows the removed record";
    // Type 31 gets no display fields at all, and "07" keeps its leading zero because items are
    // held as text.
    EXPECT_EQ(list[5], Value::of({{"type", 31}, {"items", "07"}}));
}

TEST_P(ItemExtensionTest, CountersRefuseWhatTheyCannotCount) {
    struct Case {
        Value fields;
        int64_t result;
    };
    for (const Case& c : {Case{Value::of({{"dappuuid", "i"}, {"readcount", 1}}), -1},
                          Case{Value::of({{"appid", "app"}, {"readcount", 1}}), -2},
                          Case{Value::of({{"appid", "app"}, {"dappuuid", "i"}, {"readcount", "x"}}), -3}}) {
        Value reply = as_user(kOther, "extension_readcount", c.fields);
        EXPECT_EQ(reply["result"], Value(c.result)) << json_write(c.fields);
        EXPECT_EQ(reply["status"], Value(false));
    }
    // None of the three refused counts may leave a row behind, not even one with a zero count.
    EXPECT_EQ(numint(db().first("SELECT COUNT(*) AS n FROM plugin_extension").row["n"]), 0);
    EXPECT_EQ(internal("extension_dapplastreadtime", Value::of({{"appid", "app"}, {"vyid", 0}}))["result"], Value(-2));
    EXPECT_EQ(internal("extension_dapplastreadtime", Value::of({{"appid", "app"}, {"vyid", kOther}}))["result"],
              Value(1));
    // The query needs no condition because the call for user 0 was refused, which leaves kOther's
    // row as the one to find.
    EXPECT_EQ(numint(db().first("SELECT vyid FROM plugin_lastreadtime").row["vyid"]), kOther);
}

TEST_P(ItemExtensionTest, AVerdictNamesTheAdministratorAsReviewer) {
    // The vyid field names kCreator, yet examinevyid must come out as kAdmin: the reviewer is the
    // calling user, whatever the request says. No extension row is made beforehand, so the verdict
    // itself has to create it.
    Value fields = Value::of(
        {{"appid", "app"}, {"dappuuid", "item"}, {"status", 4}, {"vyid", kCreator}, {"examineinstructions", "blurry"}});
    EXPECT_EQ(as_user(kAdmin, "extension_examine", fields)["result"], Value(1));
    Value row = db().first("SELECT examinestatus, examinevyid, examineinstructions FROM plugin_extension").row;
    EXPECT_EQ(numint(row["examinestatus"]), 4);
    EXPECT_EQ(numint(row["examinevyid"]), kAdmin);
    EXPECT_EQ(row["examineinstructions"], Value("blurry"));
    // Status 0 is no verdict and is refused with -3, even from the administrator whose status 4
    // was taken.
    fields.set("status", 0);
    EXPECT_EQ(as_user(kAdmin, "extension_examine", fields)["result"], Value(-3));
}

INSTANTIATE_TEST_SUITE_P(Dapp, ItemExtensionTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
