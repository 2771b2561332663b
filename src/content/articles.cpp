#include "content/articles.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

struct Filter {
    std::string where;
    std::vector<Value> params;

    void add(const char* test, Value value) {
        where += where.empty() ? " WHERE " : " AND ";
        where += test;
        params.push_back(std::move(value));
    }
};

// The contains-tests take the sent text as a pattern between two wildcards; each category
// counts only under the one above it.
Filter article_filter(const Value& data) {
    Filter filter;
    std::string title = request_text(data["title"]), subtitle = request_text(data["subtitle"]);
    if (!title.empty()) filter.add("TITLE LIKE ?", "%" + title + "%");
    if (!subtitle.empty()) filter.add("SUBTITLE LIKE ?", "%" + subtitle + "%");
    const char* const columns[] = {"CATEGORY_1", "CATEGORY_2", "CATEGORY_3"};
    const char* const fields[] = {"category1", "category2", "category3"};
    for (size_t level = 0; level < 3; ++level) {
        std::string category = request_text(data[fields[level]]);
        if (category.empty()) break;
        filter.add((std::string(columns[level]) + " = ?").c_str(), category);
    }
    return filter;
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
    Database& db = call.node.db;
    int64_t page = numint(data["page"]);
    int64_t size = numint(data["pagesize"], kDefaultPageSize);
    if (size == 0) throw std::runtime_error("pagesize 0 has no page count");
    size = bounded_page_size(call.node.settings, size);

    Filter filter = article_filter(data);
    std::vector<Value> counted = db.rowsa("SELECT COUNT(*) AS n FROM bnnews_articles" + filter.where, filter.params);
    int64_t records = numint(counted.at(0)["n"]);

    Value glist = Value::record();
    if (std::optional<int64_t> offset = page_offset(page, size)) {
        std::vector<Value> params = filter.params;
        params.push_back(size);
        params.push_back(*offset);
        for (const Value& row : db.rowsa("SELECT HASH_ID, TITLE, SUBTITLE, CATEGORY_1, PUBTIME FROM bnnews_articles" +
                                             filter.where + " ORDER BY PUBTIME DESC, id DESC LIMIT ? OFFSET ?",
                                         params))
            glist.push(article_item(row));
    }
    return Value::of({{"page", page},
                      {"pagesize", size},
                      {"glist", glist},
                      {"total", page_count(records, size)},
                      {"recordcount", records}});
}

FunctionTable article_functions() { return {{"getdata", getdata}}; }

}  // namespace vy
