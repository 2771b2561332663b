/*
 * Stores, reads, lists, edits and deletes short-URL cards through the module calls, and checks the
 * results mostly by reading the cards back the same way. The sid in a store's reply is the key for
 * the later read, edit and delete. Ownership comes from the token's user, whatever vyid the
 * request names, and decides who may change a card and whose cards are listed. Tests go to the
 * database directly where they need fixed dates, a failing insert or a table with narrow columns.
 */
#include "core/modules/url.h"

#include <gtest/gtest.h>

#include "core/lib/json.h"
#include "core/modules/module_fixture.h"

namespace vy {
namespace {

// Neither of these users is an administrator; the permission cases below depend on that.
constexpr int64_t kOwner = 7;
constexpr int64_t kStranger = 8;

class ShortUrlTest : public ModuleTest {
protected:
    std::string add_card(int64_t owner, const std::string& title) {
        Value reply = as_user(owner, "setshorturl",
                              Value::of({{"title", title}, {"url", "https://example.org/" + title}, {"type", 2}}));
        EXPECT_EQ(reply["result"], Value(1));
        EXPECT_EQ(reply["status"], Value(true));
        return reply["sid"].as_text();
    }
    // Reads as the stranger, so each use also shows that reading is not limited to the owner. For
    // an unknown sid the result is an absent value, which the deletion checks rely on.
    Value card(const std::string& sid) { return as_user(kStranger, "getshorturl", Value::of({{"sid", sid}}))["data"]; }
};

TEST_P(ShortUrlTest, StoresACardOwnedByTheTokenUser) {
    // The request claims vyid 99 and sends the type as text; the stored card must show the token's
    // user and the number 3. The unit is left out on purpose.
    Value reply = as_user(kOwner, "setshorturl",
                          Value::of({{"vyid", 99}, {"title", "t"}, {"logo", "/img/a.png"}, {"content", "c"},
                                     {"indexname", "news"}, {"url", "https://example.org/x"}, {"type", "3"}}));
    std::string sid = reply["sid"].as_text();
    ASSERT_EQ(sid.size(), 36u);
    Value stored = card(sid);
    EXPECT_EQ(numint(stored["vyid"]), kOwner);
    EXPECT_EQ(stored["title"], Value("t"));
    EXPECT_EQ(stored["indexname"], Value("news"));
    EXPECT_EQ(stored["unit"], Value("")) << "absent text is stored empty";
    EXPECT_EQ(numint(stored["type"]), 3);
    // The date is text with seconds, in the form 2024-01-01 00:00:00, which is 19 characters.
    EXPECT_EQ(stored["createdate"].as_text().size(), 19u);
}

TEST_P(ShortUrlTest, LongTextsAreStoredWholeAndAFailedInsertNamesNoCard) {
    // Each length is beyond a narrower column: 300 and 1000 exceed 255, and the url's 20 + 5000 =
    // 5020 characters exceed 2048.
    std::string title(300, 't'), url = "https://example.org/" + std::string(5000, 'u'), unit(1000, 'n');
    Value reply = as_user(kOwner, "setshorturl", Value::of({{"title", title}, {"url", url}, {"logo", url},
                                                            {"indexname", title}, {"unit", unit}}));
    ASSERT_EQ(reply["status"], Value(true)) << json_write(reply);
    Value stored = card(reply["sid"].as_text());
    EXPECT_EQ(stored["title"], Value(title));
    EXPECT_EQ(stored["url"], Value(url));
    EXPECT_EQ(stored["logo"], Value(url));
    EXPECT_EQ(stored["indexname"], Value(title));
    EXPECT_EQ(stored["unit"], Value(unit));

    // Without its table the next insert must fail. The reply then carries a text in result, where
    // a success has a number, and no sid that a caller could take for a stored card.
    ASSERT_TRUE(db().exec("DROP TABLE shorturl").ok);
    Value failed = as_user(kOwner, "setshorturl", Value::of({{"title", "t"}}));
    EXPECT_EQ(failed["status"], Value(false));
    EXPECT_TRUE(failed["result"].is_text());
    EXPECT_FALSE(failed.has("sid"));
}

// A table made by an earlier definition, with 255-character texts, is widened at start-up.
TEST_P(ShortUrlTest, NarrowTextColumnsOfAnExistingTableAreWidened) {
    if (!db().is_mysql()) GTEST_SKIP() << "SQLite texts have no length";
    // The table the fixture made has to go first, so that the narrow one can take its name.
    ASSERT_TRUE(db().exec("DROP TABLE shorturl").ok);
    // `sid` stands wider than its definition: it keeps its width.
    ASSERT_TRUE(db().exec("CREATE TABLE shorturl (sid VARCHAR(64), title VARCHAR(255), logo VARCHAR(2048), "
                          "content LONGTEXT, indexname VARCHAR(255), url VARCHAR(2048), unit VARCHAR(255), "
                          "createdate VARCHAR(19), vyid BIGINT, type BIGINT)")
                    .ok);
    // Runs the start-up step again, now against the narrow table. Only after it can the
    // 300-character title fit a column that was created for 255.
    ensure_tables(db(), core_tables());
    std::string title(300, 't');
    Value reply = as_user(kOwner, "setshorturl", Value::of({{"title", title}}));
    ASSERT_EQ(reply["status"], Value(true)) << json_write(reply);
    EXPECT_EQ(card(reply["sid"].as_text())["title"], Value(title));
    // Asks MySQL's own catalogue for the width of sid. It must still be 64, since shrinking a
    // column could cut stored values.
    DbFirst sid = db().first(
        "SELECT CHARACTER_MAXIMUM_LENGTH AS n FROM information_schema.columns "
        "WHERE table_schema = DATABASE() AND table_name = 'shorturl' AND column_name = 'sid'");
    EXPECT_EQ(numint(sid.row["n"]), 64);
}

TEST_P(ShortUrlTest, GetOfAnUnknownOrEmptyIdHasNoData) {
    // An id with no row, an empty id and an absent one are answered alike: a success without data.
    // Callers must therefore look for data and not at result.
    for (const Value& sid : {Value("nosuch"), Value(""), Value()}) {
        Value reply = as_user(kOwner, "getshorturl", Value::of({{"sid", sid}}));
        EXPECT_EQ(reply["result"], Value(1));
        EXPECT_EQ(reply["status"], Value(true));
        EXPECT_FALSE(reply.has("data"));
    }
}

TEST_P(ShortUrlTest, ListsTheTokenUsersCardsNewestFirst) {
    EXPECT_EQ(json_write(as_user(kOwner, "listshorturl", Value::record())["slist"]), "[]");
    std::string oldest = add_card(kOwner, "a");
    std::string newest = add_card(kOwner, "b");
    std::string middle = add_card(kOwner, "c");
    add_card(kStranger, "d");
    // The dates have only whole seconds, so cards made in quick succession could tie. Fixed dates
    // settle the order and make it differ from the insertion order: a, b, c were added, but b, c,
    // a is newest first.
    db().exec("UPDATE shorturl SET createdate = ? WHERE sid = ?", {"2024-01-01 00:00:00", oldest});
    db().exec("UPDATE shorturl SET createdate = ? WHERE sid = ?", {"2024-03-01 00:00:00", newest});
    db().exec("UPDATE shorturl SET createdate = ? WHERE sid = ?", {"2024-02-01 00:00:00", middle});

    // The request names the stranger, yet the list holds the token user's three cards and not the
    // stranger's "d".
    Value reply = as_user(kOwner, "listshorturl", Value::of({{"vyid", kStranger}}));
    EXPECT_EQ(reply["result"], Value(1));
    // Stops here on a wrong length, because the rows are then read by position, counted from 1.
    ASSERT_EQ(reply["slist"].seq_len(), 3u);
    EXPECT_EQ(reply["slist"][1]["sid"], Value(newest));
    EXPECT_EQ(reply["slist"][2]["sid"], Value(middle));
    EXPECT_EQ(reply["slist"][3]["sid"], Value(oldest));

    // Without a token the vyid in the request does not help and the call is refused. An internal
    // call has no token user either, but there the request's vyid is accepted.
    EXPECT_EQ(without_token("listshorturl", Value::of({{"vyid", kOwner}}))["result"], Value(-1));
    EXPECT_EQ(internal("listshorturl", Value::of({{"vyid", kOwner}}))["slist"].seq_len(), 3u);
}

TEST_P(ShortUrlTest, OnlyTheOwnerOrAnAdministratorEditsOrDeletes) {
    struct Case {
        const char* name;
        int64_t actor;
        bool own_card;  // false: an id no row has
        // Number of rows the edit, and later the delete, must touch; 0 stands for both a refusal
        // and an unknown id.
        int64_t count;
    };
    const std::vector<Case> cases = {
        {"owner", kOwner, true, 1},
        {"administrator", kAdmin, true, 1},
        {"another user", kStranger, true, 0},
        {"unknown id", kOwner, false, 0},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh card, because the owner and administrator cases delete theirs.
        std::string sid = add_card(kOwner, "before");
        std::string target = c.own_card ? sid : "nosuch";
        Value edit = as_user(c.actor, "editshorturl", Value::of({{"sid", target}, {"title", "after"}}));
        // An edit reports its row count in result and keeps status true even when nothing matched,
        // so a refusal shows only as 0. The delete below differs: result stays 1 and the count is
        // in data.
        EXPECT_EQ(edit["result"], Value(c.count)) << c.name;
        EXPECT_EQ(edit["status"], Value(true)) << c.name;
        EXPECT_EQ(edit["sid"], Value(target)) << c.name;
        EXPECT_EQ(card(sid)["title"], Value(c.count ? "after" : "before")) << c.name;
        if (c.count) {
            EXPECT_EQ(card(sid)["url"], Value("")) << "an edit rewrites every field";
            EXPECT_EQ(numint(card(sid)["vyid"]), kOwner) << "the owner never changes";
        }

        Value removal = as_user(c.actor, "delshorturl", Value::of({{"sid", target}}));
        EXPECT_EQ(removal["result"], Value(1)) << c.name;
        EXPECT_EQ(removal["data"], Value(c.count)) << c.name;
        // The card must survive exactly when the count was 0. In the unknown-id case this shows
        // that the owner's real card was left alone.
        EXPECT_EQ(card(sid).is_present(), c.count == 0) << c.name;
    }
}

// A missing id gives -1 and a false status, unlike an unknown id, which counts as a success that
// touched 0 rows.
TEST_P(ShortUrlTest, EditAndDeleteNeedAnId) {
    for (const char* op : {"editshorturl", "delshorturl"}) {
        Value reply = as_user(kOwner, op, Value::of({{"title", "x"}}));
        EXPECT_EQ(reply["result"], Value(-1)) << op;
        EXPECT_EQ(reply["status"], Value(false)) << op;
    }
}

INSTANTIATE_TEST_SUITE_P(ShortUrl, ShortUrlTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
