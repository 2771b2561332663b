/*
 * Serves a paged, filtered list of articles, newest first, in the item shape shared with other
 * lists. getdata checks the search texts, reads the page, and lets article_filter turn the request
 * into SQL tests with bound values; read_item_page fetches the rows and the total, and
 * article_item maps each row to a list entry.
 */
#include "content/articles.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/list_item.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr const char* kCommand = "bnnews_articles";
constexpr int64_t kDefaultPageSize = 10;

const ItemTable kArticles{"bnnews_articles", "HASH_ID"};

// Each test must hold exactly one placeholder, because one value is added per test and the values
// are bound in that order. With no tests the fragment stays empty.
void add_test(SqlFragment& where, const std::string& test, Value value) {
    where.sql += (where.sql.empty() ? "" : " AND ") + test;
    where.params.push_back(std::move(value));
}

// The contains-tests take the sent text as a pattern between two wildcards; each category
// counts only under the one above it.
SqlFragment article_filter(const Value& data) {
    SqlFragment where;
    std::string title = request_text(data["title"]), subtitle = request_text(data["subtitle"]);
    if (!title.empty()) add_test(where, "a.TITLE LIKE ?", "%" + title + "%");
    if (!subtitle.empty()) add_test(where, "a.SUBTITLE LIKE ?", "%" + subtitle + "%");
    const char* const columns[] = {"CATEGORY_1", "CATEGORY_2", "CATEGORY_3"};
    const char* const fields[] = {"category1", "category2", "category3"};
    // An empty level ends the loop: with category1 "news", category2 empty and category3 "x", only
    // CATEGORY_1 is tested. Column names come from the fixed array, never from the request.
    for (size_t level = 0; level < 3; ++level) {
        std::string category = request_text(data[fields[level]]);
        if (category.empty()) break;
        add_test(where, std::string("a.") + columns[level] + " = ?", category);
    }
    return where;
}

std::string column_text(const Value& row, const char* column) { return request_text(row[column]); }

Value article_item(const Value& row) {
    return Value::of({{"sid", column_text(row, "HASH_ID")},
                      {"appid", kCommand},
                      {"cmd", kCommand},
                      {"sname", "master"},
                      {"avatar", ""},
                      {"typename", column_text(row, "CATEGORY_1")},
                      {"caption", column_text(row, "TITLE")},
                      {"createdate", column_text(row, "PUBTIME")},
                      {"abstract", column_text(row, "SUBTITLE")},
                      {"itype", 0}});
}

}  // namespace

Value getdata(Call& call) {
    const Value& data = call.data;
    for (const char* field : {"title", "subtitle"})
        if (exceeds(data[field], search_text_limit(call.node.settings))) return text_too_long();
    ListPage page = read_list_page(call.node.settings, data, kDefaultPageSize);

    // Articles with the same PUBTIME are ordered by id, which keeps their order fixed from one
    // page to the next.
    ItemPage found =
        read_item_page(call.node.db, {kArticles, {}, article_filter(data), "a.PUBTIME DESC, a.id DESC"}, page);
    Value glist = Value::record();
    for (const Value& row : found.rows) glist.push(article_item(row));
    return glist_reply(page, glist, found.recordcount);
}

FunctionTable article_functions() { return {{"getdata", getdata}}; }

}  // namespace vy
