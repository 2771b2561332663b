// Likes, votes and comments through the dispatch table, on both databases: who may delete
// what and the recount it leaves, the comment page's paging, authors and avatars, and the
// user card's direct entry.
#include "dapp/comments.h"

#include <gtest/gtest.h>

#include <string>

#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kAdmin = 7300;
constexpr int64_t kAuthor = 7301;
constexpr int64_t kReader = 7302;
// Has no row from SetUp, unlike the author and the reader, so comments by this user have no
// account to take a name from.
constexpr int64_t kNoAccount = 7309;

class CommentsTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        set_setting("auth", Value::of({{"admins", Value::list({kAdmin})}}));
        add_user(kAuthor, "Author");
        add_user(kReader, "Reader");
    }
    Value set(int64_t vyid, Value fields) { return as_user(vyid, "comments_set", std::move(fields)); }
    // Adds a text comment, which is itype 1. The default item is the one that page() and stored()
    // look at.
    Value comment(int64_t vyid, const std::string& text, const std::string& item = "item") {
        return set(vyid, Value::of({{"dappid", "app"}, {"dappuuid", item}, {"itype", 1}, {"stext", text}}));
    }
    Value page(int64_t viewer, Value fields) {
        // Overwrites any item in the given fields, so the page is read for "item" whatever the
        // case holds.
        fields.set("dappuuid", "item");
        return as_user(viewer, "comments_getlist", std::move(fields));
    }
    // Finds the row by its text, so a text must be used only once within a test.
    std::string sid_of(const std::string& text) {
        return db().first("SELECT sid FROM plugin_comments WHERE stext = ?", {text}).row["sid"].as_text();
    }
    // Reads a counter kept for the item, not a fresh count of the comment rows. The column name is
    // joined into the statement because a placeholder can stand only for a value.
    int64_t stored(const char* column) {
        return numint(
            db().first(std::string("SELECT ") + column + " AS n FROM plugin_extension WHERE dappuuid = 'item'")
                .row["n"]);
    }
};

TEST_P(CommentsTest, DeletingRecountsTheDeletedRowsItemAndLeavesRepliesAndVotes) {
    comment(kAuthor, "root");
    const std::string root = sid_of("root");
    set(kReader,
        Value::of({{"dappid", "app"}, {"dappuuid", "item"}, {"itype", 1}, {"stext", "reply"}, {"parentid", root}}));
    set(kReader, Value::of({{"dappid", "app"}, {"dappuuid", "item"}, {"itype", 2}, {"parentid", root}}));
    set(kAuthor, Value::of({{"dappid", "app"}, {"dappuuid", "item"}, {"itype", 0}}));
    // The root and its reply both count as reviews, the like counts as praise, and the vote on the
    // root changes neither number.
    EXPECT_EQ(stored("reviewcount"), 2);
    EXPECT_EQ(stored("praisecount"), 1);

    const std::string like = db().first("SELECT sid FROM plugin_comments WHERE itype = 0").row["sid"].as_text();
    // The delete names only the reaction: the recount finds its item from the stored row.
    EXPECT_EQ(set(kAuthor, Value::of({{"sid", like}, {"edittype", 2}}))["result"], Value(1));
    EXPECT_EQ(stored("praisecount"), 0);
    // Deleting the root does not take its reply along, so the recount drops from 2 to 1, not to 0.
    // Of the four rows stored, the reply and the vote are left.
    EXPECT_EQ(set(kAuthor, Value::of({{"sid", root}, {"edittype", 2}}))["result"], Value(1));
    EXPECT_EQ(stored("reviewcount"), 1);
    EXPECT_EQ(numint(db().first("SELECT COUNT(*) AS n FROM plugin_comments").row["n"]), 2) << "reply and vote stay";

    // An unknown sid is a success that deleted 0 rows. The whole reply is compared, so an extra or
    // missing field fails too; the request's sid and edittype are repeated in it.
    EXPECT_EQ(set(kAuthor, Value::of({{"sid", "no-such-sid"}, {"edittype", 2}})), Value::of({{"result", 0},
                                                                                             {"status", true},
                                                                                             {"sid", "no-such-sid"},
                                                                                             {"edittype", 2},
                                                                                             {"cmd", "fun"},
                                                                                             {"op", "comments_set"}}));
}

TEST_P(CommentsTest, AnotherUsersReactionIsRefusedUnlessForAnAdministrator) {
    comment(kAuthor, "mine");
    const std::string mine = sid_of("mine");
    // The refusal has to come before any change: the counter is still 1 afterwards, and the
    // administrator can then delete the same row.
    EXPECT_EQ(set(kReader, Value::of({{"sid", mine}, {"edittype", 2}}))["result"], Value(-403));
    EXPECT_EQ(stored("reviewcount"), 1);
    EXPECT_EQ(set(kAdmin, Value::of({{"sid", mine}, {"edittype", 2}}))["result"], Value(1));
    EXPECT_EQ(stored("reviewcount"), 0);
}

TEST_P(CommentsTest, TheAuthorIsTheTokenUserAndTextsAreBounded) {
    // The request names the author, but the stored row must carry the reader, whose token was
    // used.
    Value reply =
        set(kReader,
            Value::of({{"dappid", "app"}, {"dappuuid", "item"}, {"itype", 1}, {"stext", "hi"}, {"vyid", kAuthor}}));
    EXPECT_EQ(reply["status"], Value(true));
    EXPECT_EQ(reply["reviewresult"], Value(1));
    EXPECT_EQ(numint(db().first("SELECT vyid FROM plugin_comments").row["vyid"]), kReader);
    // A text of 70000 characters is over the limit. It is refused as a whole and not shortened, so
    // the table still holds only the "hi" row.
    Value huge = set(kReader, Value::of({{"dappuuid", "item"}, {"itype", 1}, {"stext", std::string(70000, 'x')}}));
    EXPECT_EQ(huge["status"], Value(false));
    EXPECT_EQ(numint(db().first("SELECT COUNT(*) AS n FROM plugin_comments").row["n"]), 1);
}

TEST_P(CommentsTest, PagesOfCommentsNewestFirst) {
    for (int i = 0; i < 3; ++i) comment(kAuthor, "c" + std::to_string(i));
    // A comment on another item, which must not enter the total of 3 in the cases below.
    comment(kAuthor, "elsewhere", "other");
    struct Case {
        Value fields;
        size_t rows;
        int64_t pagesize, totalpage;
    };
    // Pages are counted from 0. With three comments and a size of 2 there are two pages, and page
    // 1 holds the one left over. A size of 0 or below gives no rows and 0 pages instead of a
    // division by zero. A negative page has no rows, but the page count stays right.
    for (const Case& c : {Case{Value::record(), 3, 10, 1},  // absent page and size: 0 and 10
                          Case{Value::of({{"page", 1}, {"pagesize", 2}}), 1, 2, 2},
                          Case{Value::of({{"page", 0}, {"pagesize", 0}}), 0, 0, 0},
                          Case{Value::of({{"page", 0}, {"pagesize", -5}}), 0, -5, 0},
                          Case{Value::of({{"page", -1}, {"pagesize", 2}}), 0, 2, 2}}) {
        SCOPED_TRACE(json_write(c.fields));
        Value reply = page(kReader, c.fields);
        EXPECT_EQ(reply["slist"].seq_len(), c.rows) << json_write(reply);
        EXPECT_EQ(reply["total"], Value(3));
        EXPECT_EQ(reply["pagesize"], Value(c.pagesize));
        EXPECT_EQ(reply["totalpage"], Value(c.totalpage));
        EXPECT_EQ(reply["code"], Value(0));
    }
    // The first page of two holds c2 and c1, which leaves c0 for the next.
    Value first = page(kReader, Value::of({{"page", 0}, {"pagesize", 2}}))["slist"];
    EXPECT_EQ(first[1]["stext"], Value("c2"));
    EXPECT_EQ(first[2]["stext"], Value("c1"));
}

TEST_P(CommentsTest, AuthorsShowTheirAvatarOrWechatHeadImage) {
    // The head image is used only when the account has no avatar of its own, so the avatar is
    // emptied first.
    ASSERT_TRUE(db().exec("UPDATE userreg SET avatar = '' WHERE vyid = ?", {kAuthor}).ok);
    // Links the author to two openids, each with its own head image. A plain join over these links
    // would list the author's comment twice.
    for (const char* image : {"/wx/a.png", "/wx/b.png"}) {
        std::string openid = std::string("open-") + image;
        ASSERT_TRUE(db().exec("INSERT INTO wxlogintmp (openid, headimgurl) VALUES (?, ?)", {openid, image}).ok);
        ASSERT_TRUE(
            db().exec("INSERT INTO userauth (vyid, certtype, certitem) VALUES (?, 2, ?)", {kAuthor, openid}).ok);
    }
    comment(kAuthor, "with head image");
    comment(kNoAccount, "from nobody");
    Value list = page(kReader, Value::record())["slist"];
    // Exactly two rows: the author's two links must not repeat a comment, and the comment without
    // an account must not be lost.
    ASSERT_EQ(list.seq_len(), 2u);
    // The newest comment comes first, and its writer has no account. The name and avatar fields
    // are then left out altogether, not sent empty.
    EXPECT_FALSE(list[1].has("svyname")) << json_write(list[1]);
    EXPECT_FALSE(list[1].has("avatar"));
    EXPECT_EQ(list[2]["svyname"], Value("Author"));
    // Both images qualify, and the one greatest in text order is taken, so the choice does not
    // depend on row order.
    EXPECT_EQ(list[2]["avatar"], Value("/wx/b.png")) << "the greatest head image";
}

TEST_P(CommentsTest, TheUserCardReadsThePageForItsViewer) {
    // For a user card the item is the user's own number, written as text.
    comment(kAuthor, "about the reader", std::to_string(kReader));
    set(kAuthor, Value::of({{"dappid", "app"}, {"dappuuid", std::to_string(kReader)}, {"itype", 0}}));
    // Calls the page function without the dispatch table, so there is no token and the viewer is
    // given as vyid.
    Value card = comment_page(node(), Value::of({{"vyid", kAuthor}, {"dappuuid", std::to_string(kReader)}}));
    EXPECT_EQ(card["total"], Value(1));
    EXPECT_EQ(card["praisecount"], Value(1));
    EXPECT_EQ(card["slist"][1]["stext"], Value("about the reader"));
    // The item has one like, given by the author. The reader sees 0 because this praisecount tells
    // whether the viewer liked it, not how many did.
    EXPECT_EQ(
        comment_page(node(), Value::of({{"vyid", kReader}, {"dappuuid", std::to_string(kReader)}}))["praisecount"],
        Value(0));
}

INSTANTIATE_TEST_SUITE_P(Dapp, CommentsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
