/*
 * Builds and runs one page query over a table that the caller describes, then shapes the common
 * reply. The caller first checks whether it got a finished refusal or a page, may rework the rows,
 * and passes its list back together with the same page, whose counts the reply uses.
 */
#include "messaging/name_search.h"

#include <optional>
#include <string>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr int64_t kNewest = 0;
constexpr int64_t kSearchByText = 1;

}  // namespace

std::variant<Value, NameSearchPage> name_search_page(Call& call, const NameSearch& search) {
    Database& db = call.node.db;
    const Value& data = call.data;
    int64_t itype = numint(data["itype"]);
    std::string swhere = request_text(data["swhere"]);
    if (itype == kSearchByText && swhere.empty()) return Value::of({{"result", -1}, {"status", false}});
    if (exceeds(swhere, search_text_limit(call.node.settings))) return text_too_long();

    NameSearchPage page;
    page.viewer = numint(acting_user(call, "vyid"));
    page.pagelimit =
        bounded_page_size(call.node.settings, numint(data.get("pagelimit", search.default_page_limit)));
    page.searching = itype != kNewest;
    std::string where;
    std::vector<Value> params;
    if (page.searching) {
        // A text that is no number matches no number (NULL equals nothing).
        where = std::string(" WHERE ") + search.name_column + " LIKE ? ESCAPE '!' OR " + search.key_column + " = ?";
        params = {contains_pattern(swhere), numresult(swhere)};
        // The count runs before the paging values join `params`, because its statement has just
        // the two search placeholders.
        page.totalrecord =
            numint(db.rowsa(std::string("SELECT COUNT(*) AS n FROM ") + search.table + where, params).front()["n"]);
    }
    // Without an offset the row query is skipped, while a search still reports its `totalrecord`.
    if (std::optional<int64_t> offset = page_offset(numint(data["page"]), page.pagelimit)) {
        params.push_back(page.pagelimit);
        params.push_back(*offset);
        // The key column breaks ties between equal `createdate` values, so rows keep one order
        // from page to page.
        page.rows = db.rowsa(std::string("SELECT ") + search.columns + " FROM " + search.table + where +
                                 " ORDER BY createdate DESC, " + search.key_column + " DESC LIMIT ? OFFSET ?",
                             params);
    }
    return page;
}

Value name_search_reply(Value slist, const NameSearchPage& page) {
    // The division drops the remainder: 25 matches at a page limit of 10 give `totalpage` 2.
    return Value::of({{"slist", std::move(slist)},
                      {"totalrecord", page.totalrecord},
                      {"totalpage", page.searching && page.pagelimit > 0 ? page.totalrecord / page.pagelimit : 0},
                      {"status", true},
                      {"result", 0}});
}

}  // namespace vy
