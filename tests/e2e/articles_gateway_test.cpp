// The article search through the gateway on each test database: collected articles written
// straight into the node's database and paged and filtered as generic list items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/content_node.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Checks the getdata operation's default page, filters and page arithmetic against a fixed stock
// of 14 articles. SetUp writes the stock through article(), search() sends one request as kReader,
// and sids() reduces the reply to its ids in reply order, so a single vector comparison covers
// both selection and sorting. The expected lists are worked out from that stock, so a change to
// SetUp shifts ids and counts in both tests.
constexpr int64_t kReader = 6100201;

class ArticlesGateway : public ContentNode {
protected:
    void SetUp() override {
        ContentNode::SetUp();
        // Article i was published on day i of March: the highest number is the newest.
        for (int i = 1; i <= 12; ++i) {
            std::string n = std::to_string(i);
            // Article 5 gets "odd" and "one" (5 % 4 is 1), article 7 gets "odd" and "three" (7 % 4
            // is 3). Even numbers never leave 1, so "one" marks just articles 1, 5 and 9.
            article("h" + n, "Title " + n, "Sub " + n, i % 2 ? "odd" : "even", i % 4 == 1 ? "one" : "three", "x", i);
        }
        // "Tea" stands in this title but only in the subtitle of h21, so the title and subtitle
        // filters have to return different rows.
        article("h20", "Tea and 50% off_", "plain", "drinks", "hot", "green", 20);
        article("h21", "Coffee", "with tea", "drinks", "cold", "", 21);
    }
    void article(const std::string& hash, const std::string& title, const std::string& subtitle, const std::string& c1,
                 const std::string& c2, const std::string& c3, int day) {
        run("INSERT INTO bnnews_articles (HASH_ID, TITLE, SUBTITLE, CATEGORY_1, CATEGORY_2, CATEGORY_3, PUBTIME) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {hash, title, subtitle, c1, c2, c3,
             "2026-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 08:00:00"});
    }
    Value search(Value fields) { return call("bnnews_articles", "getdata", kReader, std::move(fields)); }
    static std::vector<std::string> sids(const Value& reply) {
        std::vector<std::string> found;
        for (const auto& [at, item] : reply["glist"].as_record()) found.push_back(item["sid"].as_text());
        return found;
    }
};

TEST_P(ArticlesGateway, NoFieldsGiveTheTenNewestAsListItems) {
    Value reply = search(Value::record());
    EXPECT_EQ(reply["page"], Value(0));
    EXPECT_EQ(reply["pagesize"], Value(10));
    EXPECT_EQ(reply["recordcount"], Value(14));
    EXPECT_EQ(reply["total"], Value(2));
    EXPECT_EQ(sids(reply), (std::vector<std::string>{"h21", "h20", "h12", "h11", "h10", "h9", "h8", "h7", "h6", "h5"}));
    // glist is keyed from 1, so entry 2 is the second newest article. The whole record is
    // compared, so an added or renamed field fails here too.
    EXPECT_EQ(reply["glist"][2], Value::of({{"sid", "h20"},
                                            {"appid", "bnnews_articles"},
                                            {"cmd", "bnnews_articles"},
                                            {"sname", "master"},
                                            {"avatar", ""},
                                            {"typename", "drinks"},
                                            {"caption", "Tea and 50% off_"},
                                            {"createdate", "2026-03-20 08:00:00"},
                                            {"abstract", "plain"},
                                            {"itype", 0}}));
}

// The wildcard case works because "50% off_" does not contain the literal text "50%_": the row is
// found only if % and _ act as wildcards. A lower category without the one above it is ignored, so
// category3 "nothing" still returns both drinks.
TEST_P(ArticlesGateway, FiltersAndPages) {
    struct Case {
        const char* what;
        Value fields;
        std::vector<std::string> expected;
        // Matches before paging, hence 14 even where the page itself is empty. Pages count from 0:
        // page 1 at ten a page skips 10 of 14 and leaves four.
        int64_t records;
    } cases[] = {
        {"title anywhere, not the subtitle", Value::of({{"title", "tea"}}), {"h20"}, 1},
        {"subtitle", Value::of({{"subtitle", "tea"}}), {"h21"}, 1},
        {"a wildcard keeps its meaning", Value::of({{"title", "50%_"}}), {"h20"}, 1},
        {"category", Value::of({{"category1", "drinks"}}), {"h21", "h20"}, 2},
        {"sub-category under its category",
         Value::of({{"category1", "odd"}, {"category2", "one"}}),
         {"h9", "h5", "h1"},
         3},
        {"sub-sub-category",
         Value::of({{"category1", "drinks"}, {"category2", "hot"}, {"category3", "green"}}),
         {"h20"},
         1},
        {"category3 without category2",
         Value::of({{"category1", "drinks"}, {"category3", "nothing"}}),
         {"h21", "h20"},
         2},
        {"category2 without category1",
         Value::of({{"category2", "hot"}, {"pagesize", 20}}),
         {"h21", "h20", "h12", "h11", "h10", "h9", "h8", "h7", "h6", "h5", "h4", "h3", "h2", "h1"},
         14},
        {"second page", Value::of({{"page", 1}, {"pagesize", 10}}), {"h4", "h3", "h2", "h1"}, 14},
        {"beyond the last page", Value::of({{"page", 2}}), {}, 14},
        {"negative page", Value::of({{"page", -1}}), {}, 14},
        {"negative size", Value::of({{"pagesize", -5}}), {}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value reply = search(c.fields);
        EXPECT_EQ(sids(reply), c.expected);
        EXPECT_EQ(reply["recordcount"], Value(c.records));
    }
    EXPECT_EQ(search(Value::of({{"pagesize", 3}}))["total"], Value(5)) << "14 at 3 a page, rounded up";
    // A size of zero is refused outright, unlike the negative size above, which gives an empty
    // list with the full count.
    expect_error_reply("bnnews_articles", "getdata", kReader, Value::of({{"pagesize", 0}}));
}

INSTANTIATE_TEST_SUITE_P(ArticlesGateway, ArticlesGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
