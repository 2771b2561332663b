// Item queries: the one form accepted, over item tables and their keys, and the statement
// the node builds from it.
#include "core/lib/item_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vy {
namespace {

using namespace column;

const std::vector<TableSpec> kTables = {
    {"news", {row_id(), text("newsid"), text("newscaption"), long_text("newscontent")}, {}, "newsid"},
    {"smscode", {row_id(), text("sid"), text("code")}, {}, ""},
};

TEST(ItemQuery, AcceptedFormsBecomeTheNodesOwnStatement) {
    struct Case {
        const char* query;
        const char* statement;
    };
    const std::vector<Case> cases = {
        {"SELECT * FROM news WHERE newsid = %s", "SELECT * FROM news WHERE newsid = ? LIMIT 1"},
        {"SELECT * FROM news WHERE newsid = '%s'", "SELECT * FROM news WHERE newsid = ? LIMIT 1"},
        {"SELECT * FROM news WHERE newsid = \"%s\" LIMIT 1", "SELECT * FROM news WHERE newsid = ? LIMIT 1"},
        {"select newsid,newscaption from News where NEWSID='%s' limit 1",
         "SELECT newsid, newscaption FROM news WHERE newsid = ? LIMIT 1"},
        {"  SELECT newscaption , newscontent\n FROM news WHERE newsid=%s ",
         "SELECT newscaption, newscontent FROM news WHERE newsid = ? LIMIT 1"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> statement = item_query_statement(c.query, kTables);
        ASSERT_TRUE(statement.has_value()) << c.query;
        EXPECT_EQ(*statement, c.statement) << c.query;
    }
}

TEST(ItemQuery, AnythingElseIsNoItemQuery) {
    for (const char* query : {
             "", "nil",
             "SELECT * FROM smscode WHERE sid = %s",                                   // no item table
             "SELECT * FROM news WHERE id = %s",                                       // not the item key
             "SELECT * FROM news WHERE newscaption = %s",                              // not the item key
             "SELECT secret FROM news WHERE newsid = %s",                              // unknown column
             "SELECT * FROM news WHERE newsid = %s; DELETE FROM news",                 // two statements
             "SELECT * FROM news WHERE newsid = %s;",                                  // a statement end
             "SELECT * FROM news WHERE newsid = %s UNION SELECT * FROM smscode",       // a union
             "SELECT * FROM news WHERE newsid = (SELECT code FROM smscode)",           // a subquery
             "SELECT * FROM news WHERE newsid IN (SELECT sid FROM smscode) AND 1=%s",  // a subquery
             "SELECT * FROM news WHERE newsid = %s OR 1 = 1",                          // more conditions
             "SELECT * FROM news WHERE newsid = %s LIMIT 100",                         // another limit
             "SELECT * FROM news WHERE newsid = 'x%s'",                                // a longer literal
             "SELECT * FROM news, smscode WHERE newsid = %s",                          // two tables
             "SELECT * FROM news WHERE newsid = %s -- comment",                        // a comment
             "DELETE FROM news WHERE newsid = %s",                                     // a write
             "SELECT *, code FROM news WHERE newsid = %s",                             // star and columns
         })
        EXPECT_FALSE(item_query_statement(query, kTables).has_value()) << query;
}

}  // namespace
}  // namespace vy
