// Favourites and access history through the dispatch table, on both databases: the refusal
// codes in their order, removal of one's own favourite only, parallel adds, and items read
// through the dapp's item query.
#include "dapp/favorites.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kUser = 7501;

class FavoritesTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        // The first app's query has a %s where the item's id goes, and the news row below answers
        // it for n1. The second app has an empty query, which the history call must refuse.
        ASSERT_TRUE(db().exec("INSERT INTO dapp (sid, appid, dappsql) VALUES "
                              "('d1', 'news-app', 'select newsid, newscaption from news where newsid = %s'), "
                              "('d2', 'empty-app', '')")
                        .ok);
        ASSERT_TRUE(db().exec("INSERT INTO news (newsid, newscaption) VALUES ('n1', 'One')").ok);
    }
    Value set(Value fields) { return as_user(kUser, "favorites_set", std::move(fields)); }
    // Counts the whole table, across users and items, so an unexpected row under another user
    // would show as well.
    int64_t favorites() { return numint(db().first("SELECT COUNT(*) AS n FROM plugin_favorites").row["n"]); }
};

TEST_P(FavoritesTest, RefusalsComeInTheirOrderAndWriteNothing) {
    struct Case {
        const char* op;
        Value fields;
        int64_t vyid, result;
    };
    const Value item = Value::of({{"appid", "news-app"}, {"dappuuid", "n1"}, {"title", "t"}});
    // Copies the complete item and blanks one field, so that a case lacks just that field and its
    // code can be traced to it.
    auto without = [&](const char* field) {
        Value fields = item;
        fields.set(field, Value());
        return fields;
    };
    // Type 2 asks for a removal, but no sid is given, which is the cause of the -5 below.
    Value removal = item;
    removal.set("type", 2);
    // The codes belong to each call and cannot be compared across calls: no user is -4 when
    // setting but -2 in favorites_get. The history call has no -3 case for setting, since it needs
    // no title. When reading history, -3 is an unknown app and -4 an app with an empty query.
    for (const Case& c :
         {Case{"favorites_set", without("appid"), kUser, -1}, Case{"favorites_set", without("dappuuid"), kUser, -2},
          Case{"favorites_set", without("title"), kUser, -3}, Case{"favorites_set", item, 0, -4},
          Case{"favorites_set", removal, kUser, -5}, Case{"accesshistory_set", without("appid"), kUser, -1},
          Case{"accesshistory_set", without("dappuuid"), kUser, -2}, Case{"accesshistory_set", item, 0, -4},
          Case{"favorites_get", Value::record(), kUser, -1}, Case{"favorites_get", item, 0, -2},
          Case{"accesshistory_get", Value::of({{"appid", "no-app"}}), kUser, -3},
          Case{"accesshistory_get", Value::of({{"appid", "empty-app"}}), kUser, -4}}) {
        SCOPED_TRACE(std::string(c.op) + " " + json_write(c.fields));
        Value reply = as_user(c.vyid, c.op, c.fields);
        EXPECT_EQ(reply["result"], Value(c.result)) << json_write(reply);
        EXPECT_EQ(reply["status"], Value(false));
    }
    // Both tables must still be empty, so no refusal came after a write.
    EXPECT_EQ(favorites(), 0);
    EXPECT_EQ(numint(db().first("SELECT COUNT(*) AS n FROM plugin_accesshistory").row["n"]), 0);
}

TEST_P(FavoritesTest, ParallelAddsKeepOneFavourite) {
    std::vector<std::thread> adders;
    // All eight threads add the same item for the same user. The ones that find it already there
    // must also get result 1, not an error.
    for (int i = 0; i < 8; ++i)
        adders.emplace_back([&] {
            Value reply = set(Value::of({{"appid", "news-app"}, {"dappuuid", "n1"}, {"title", "t"}}));
            EXPECT_EQ(reply["result"], Value(1)) << json_write(reply);
        });
    // The count is meaningful only when every add has finished, and the threads use this test's
    // objects by reference.
    for (std::thread& adder : adders) adder.join();
    EXPECT_EQ(favorites(), 1);
}

TEST_P(FavoritesTest, RemovesOnlyTheUsersOwnFavouriteOfTheItem) {
    const std::string sid =
        set(Value::of({{"appid", "news-app"}, {"dappuuid", "n1"}, {"title", "t"}}))["sid"].as_text();
    // The sid is right, but the item is n2 and the favourite is for n1, so nothing may be removed.
    Value other_item =
        Value::of({{"appid", "news-app"}, {"dappuuid", "n2"}, {"title", "t"}, {"type", 2}, {"sid", sid}});
    EXPECT_EQ(set(other_item)["result"], Value(1));
    // Here the sid and item are right and the user is not. The answer is still 1, as for the wrong
    // item, so result does not tell whether a row was removed; only the count below does.
    EXPECT_EQ(
        as_user(kUser + 1, "favorites_set",
                Value::of(
                    {{"appid", "news-app"}, {"dappuuid", "n1"}, {"title", "t"}, {"type", 2}, {"sid", sid}}))["result"],
        Value(1));
    EXPECT_EQ(favorites(), 1);
    // A type of 7 is not refused: it gets the ordinary success reply with the favourite's sid.
    EXPECT_EQ(set(Value::of({{"appid", "news-app"}, {"dappuuid", "n1"}, {"title", "t"}, {"type", 7}, {"sid", sid}})),
              Value::of({{"result", 1}, {"status", true}, {"sid", sid}, {"cmd", "fun"}, {"op", "favorites_set"}}));
    // Now the sid, item and user all match, and only this removal empties the table.
    EXPECT_EQ(
        set(Value::of({{"appid", "news-app"}, {"dappuuid", "n1"}, {"title", "t"}, {"type", 2}, {"sid", sid}}))["sid"],
        Value(sid));
    EXPECT_EQ(favorites(), 0);
}

TEST_P(FavoritesTest, HistoryListsTheItemsOwnRows) {
    EXPECT_EQ(as_user(kUser, "accesshistory_set", Value::of({{"appid", "news-app"}, {"dappuuid", "n1"}}))["result"],
              Value(1));
    // The history was stored with just the app and item ids. The caption can come only from the
    // app's own query run for n1, so the row has exactly the two columns that query selects.
    Value list = as_user(kUser, "accesshistory_get", Value::of({{"appid", "news-app"}}));
    EXPECT_EQ(list["accesshistory"], Value::list({Value::of({{"newsid", "n1"}, {"newscaption", "One"}})}));
    EXPECT_EQ(list["total"], Value(1));
}

INSTANTIATE_TEST_SUITE_P(Dapp, FavoritesTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
