/*
 * Turns a ReviewMember description into SQL, so that one listing and one verdict serve four
 * tables. A request enters through the operation table, passes the administrator check and reaches
 * the shared function with its member fixed at compile time. Table and column names are joined
 * into the statement text and come from the constants below; request values travel as bound
 * parameters, in the order of their placeholders.
 */
#include "content/review.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/request_fields.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr int64_t kDefaultPageSize = 10;
constexpr int64_t kNotExamined = 1;
constexpr int64_t kExamined = 2;

// `params` holds one value for each `?` in `sql`, in the same order; the two are changed together.
struct Filter {
    std::string sql;  // " WHERE ..." or empty
    std::vector<Value> params = {};
};

Filter review_filter(const Value& data, ReviewFilter kind) {
    if (kind == ReviewFilter::ItemType) {
        const Value& itype = data["itype"];
        if (itype.is_absent()) return {};
        // Compared as text: a request's "3" finds rows of itype 3, while "03" finds none.
        return {" WHERE CAST(a.itype AS CHAR) = ?", {request_text(itype)}};
    }
    const Value& searchtype = data["searchtype"];
    if (!searchtype.is_number()) return {};
    if (searchtype.as_float() == kNotExamined) return {" WHERE a.examine_status = 0"};
    if (searchtype.as_float() == kExamined) return {" WHERE a.examine_status <> 0"};
    return {};
}

// The member is a template argument so that each instance is a plain function of one Call, the
// shape a FunctionTable holds. The accessor is passed, not the description, because a function's
// address is a compile-time constant and a struct of strings built at run time is not.
template <const ReviewMember& (*member)()>
Value list_of(Call& call) {
    return review_list(call, member());
}

template <const ReviewMember& (*member)()>
Value verdict_of(Call& call) {
    return review_verdict(call, member());
}

template <const ReviewMember& (*member)()>
FunctionTable pair_of(const std::string& list_name, const std::string& verdict_name) {
    return {{list_name, admins_only<list_of<member>>}, {verdict_name, admins_only<verdict_of<member>>}};
}

}  // namespace

const ReviewMember& activities_review() {
    static const ReviewMember member{.table = "activities", .name_column = "vyid"};
    return member;
}

const ReviewMember& demand_review() {
    static const ReviewMember member{.table = "demand", .name_column = "vyid"};
    return member;
}

const ReviewMember& news_review() {
    static const ReviewMember member{.table = "news", .name_column = "createvyid", .with_appname = true};
    return member;
}

// The party table has no `examine_date` column, so `writes_date` must stay false or every
// verdict's UPDATE would fail.
const ReviewMember& party_review() {
    static const ReviewMember member{
        .table = "party",
        .columns = "a.id, a.stitle, a.spic, a.vyid, a.itype, a.integral, a.createdate, a.examine_status",
        .filter = ReviewFilter::ItemType,
        .ordered_by_id = false,
        .writes_date = false};
    return member;
}

Value review_list(Call& call, const ReviewMember& member) {
    Database& db = call.node.db;
    Filter filter = review_filter(call.data, member.filter);
    std::string from = " FROM " + member.table + " a" + filter.sql;
    std::vector<Value> count = db.rowsa("SELECT COUNT(*) AS ct" + from, filter.params);
    int64_t total = count.empty() ? 0 : numint(count.front()["ct"]);

    Value rows = Value::record();
    int64_t size = bounded_page_size(call.node.settings, numint(call.data["pagesize"], kDefaultPageSize));
    std::optional<int64_t> offset = page_offset_from_one(numint(call.data["page"], 0), size);
    // The page is read only when it can hold rows: with 25 matches and a size of 10, page 3 starts
    // at offset 20 and lists 5, page 4 starts at 30 and runs no second query.
    if (offset && *offset < total) {
        std::string columns = member.columns;
        // A subquery with MAX yields exactly one value per listed row, so several userreg rows for
        // one `vyid` cannot multiply the page's rows against `totaltmp`, as a join could.
        if (!member.name_column.empty())
            columns +=
                ", (SELECT MAX(u.svyname) FROM userreg u WHERE u.vyid = a." + member.name_column + ") AS svyname";
        if (member.with_appname)
            columns += ", COALESCE((SELECT MAX(d.title) FROM dapp d WHERE d.appid = a.appid), '') AS appname";
        std::vector<Value> params = filter.params;
        params.emplace_back(size);
        params.emplace_back(*offset);
        rows = row_list(db.rowsa(
            "SELECT " + columns + from + (member.ordered_by_id ? " ORDER BY a.id" : "") + " LIMIT ? OFFSET ?", params));
    }
    return Value::of({{"totaltmp", total}, {"actlist", std::move(rows)}});
}

// Optional columns are appended to SET together with their values, so a full verdict binds status,
// remark, date and finally the id for WHERE.
Value review_verdict(Call& call, const ReviewMember& member) {
    const Value& id = call.data["id"];
    const Value& status = call.data["examine_status"];
    if (!id.is_integer() || !status.is_integer()) throw std::invalid_argument("id and examine_status are integers");
    std::string sql = "UPDATE " + member.table + " SET examine_status = ?";
    std::vector<Value> params{status};
    const Value& remark = call.data["examine_remark"];
    if (remark.is_present()) {
        sql += ", examine_remark = ?";
        params.emplace_back(request_text(remark));
    }
    if (member.writes_date) {
        sql += ", examine_date = ?";
        params.emplace_back(now_text());
    }
    params.push_back(id);
    return statement_reply(call.node.db.exec(sql + " WHERE id = ?", params));
}

FunctionTable activity_review_functions() {
    return pair_of<activities_review>("activities_examine_list", "activities_examine");
}

FunctionTable demand_review_functions() { return pair_of<demand_review>("demand_examine_list", "demand_examine"); }

FunctionTable news_review_functions() { return pair_of<news_review>("news_examine_list", "news_examine"); }

FunctionTable party_review_functions() { return pair_of<party_review>("party_examine_list", "party_examine"); }

}  // namespace vy
