/*
 * Runs a board of posts: users create, edit and delete them, list and read them, and switch a
 * reservation on or off. Creating checks the request first, then writes the post's row and last
 * its audience through the scope helpers; the board and the detail view use the audience to decide
 * what a viewer sees. Posts, reservations and extension rows are tied together by the post's sid,
 * not by its numeric id. Queries bind their values by position, so the order of each parameter
 * vector has to follow the SQL text.
 */
#include "content/demand.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/list_item.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/request_fields.h"
#include "core/lib/scope.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

constexpr const char* kCommand = "demand";

int64_t acting(const Call& call) { return numint(acting_user(call, "user_id")); }

const ItemTable kPosts{"demand", "sid", "appid"};

// The app id a request names: the module's command word when it names none.
std::string app_of(const Value& data) {
    return data["appid"].is_present() ? request_text(data["appid"]) : std::string(kCommand);
}


// A whole number the request sends as a number or as decimal text; none for anything else.
std::optional<int64_t> whole_number(const Value& field) {
    if (field.is_integer()) return field.as_integer();
    // Text needs a digit and may hold only digits, spaces and signs, so "12" and "-3" pass while
    // "1.5" and "1e3" give none.
    if (!field.is_text() || field.as_text().find_first_of("0123456789") == std::string::npos ||
        field.as_text().find_first_not_of(" +-0123456789") != std::string::npos)
        return std::nullopt;
    // The character test also lets a text such as "1-2" through, so the converted value is tested
    // once more.
    Value number = numresult(field);
    if (!number.is_integer()) return std::nullopt;
    return number.as_integer();
}

// The post's own texts, in the order of the columns below.
const char* const kPostTexts[] = {"stitle", "scontent", "spic",        "province",
                                  "city",   "area",     "description", "actlocation"};

// insert_post and update_post bind these values by position: a new field has to go into the array
// and both statements at the same place.
std::vector<Value> post_texts(const Value& data) {
    std::vector<Value> texts;
    for (const char* field : kPostTexts) texts.push_back(request_text(data[field]));
    return texts;
}

DbResult insert_post(Database& db, const std::string& sid, const Value& data, int64_t owner, int64_t itype,
                     const std::string& appid) {
    std::vector<Value> params{sid};
    for (Value& text : post_texts(data)) params.push_back(std::move(text));
    // The sid, the eight texts and these four values fill the 13 placeholders, in column order.
    params.insert(params.end(), {owner, itype, appid, now_text()});
    return db.exec(
        "INSERT INTO demand (sid, stitle, scontent, spic, province, city, area, description, actlocation, "
        "vyid, itype, appid, createdate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params);
}

// An edit keeps the owner, the app id and the creation time.
DbResult update_post(Database& db, const std::string& sid, const Value& data, int64_t itype) {
    std::vector<Value> params = post_texts(data);
    params.insert(params.end(), {itype, now_text(), sid});
    return db.exec(
        "UPDATE demand SET stitle = ?, scontent = ?, spic = ?, province = ?, city = ?, area = ?, "
        "description = ?, actlocation = ?, itype = ?, editdate = ? WHERE sid = ?",
        params);
}

// The viewer may read the post: its owner, an administrator, or one its audience admits.
bool admits(Call& call, int64_t viewer, const Value& post) {
    return audience_admits(call, viewer, numint(post["vyid"]), request_text(post["appid"]), request_text(post["sid"]));
}

// The posts' extension rows by item id.
std::map<std::string, Value> extensions(Database& db, const std::vector<Value>& sids) {
    std::map<std::string, Value> found = extension_rows(db, sids);
    for (auto& [sid, row] : found)
        row = with_numbers(row, {"releasetype", "examinestatus", "examinevyid", "unexaminevyid", "praisecount",
                                 "reviewcount", "readcount", "readtimecount"});
    return found;
}

// 0 means no reservation, 1 one that stands, 2 one the user has switched off again; a stored
// status other than 1 counts as 2.
int64_t sign_status(const Value& status) {
    if (status.is_absent()) return 0;
    return numint(status) == 1 ? 1 : 2;
}

// The two parameter lists stay apart because a query may put joins of its own, with their own
// placeholders, between `joins` and `where`. Each test begins with AND, so the query has to supply
// a first condition, as `WHERE 1 = 1` does.
struct BoardQuery {
    std::string joins, where;  // after "FROM demand a"
    std::vector<Value> join_params, where_params;

    void filter(const std::string& test, Value value) {
        where += " AND " + test;
        where_params.push_back(std::move(value));
    }
};

// The posts the viewer may see under the request's app id, release and review filters, then
// the board's own filters, each only when its field is sent.
BoardQuery board_query(Database& db, int64_t viewer, const Value& data) {
    BoardQuery query;
    SqlFragment scope = flat_list_filter(db, viewer, data, app_of(data), kPosts.key_column);
    query.joins = scope.sql;
    query.join_params = scope.params;
    const Value& itype = data["itype"];
    // An `itype` of "0" is no filter: posts of whatever type stay in.
    if (itype.is_present() && itype != Value("0")) query.filter("a.itype = ?", numint(itype));
    for (const char* column : {"province", "city", "area"})
        if (data[column].is_present()) query.filter(std::string("a.") + column + " = ?", request_text(data[column]));
    if (data["stitle"].is_present())
        query.filter("a.stitle LIKE ? ESCAPE '!'", prefix_pattern(request_text(data["stitle"])));
    return query;
}

// The page a list asks for; it has no default size, so an absent one is the error reply too.
ListPage asked_page(const Call& call) { return read_list_page(call.node.settings, call.data, 0); }

// The board's pages count from 1, page 0 being the first too.
ListPage asked_board_page(const Call& call) {
    ListPage page = asked_page(call);
    // The offset already in the page counts from 0. With a size of 10, page 3 starts at 20 here,
    // not at 30.
    page.offset = page_offset_from_one(page.page, page.pagesize);
    return page;
}

// One page of a list from 0 ({totaltmp, total, actlist}): `from_where` is the text after
// SELECT <columns> of both the count and the rows, `order` what the rows are sorted by.
Value own_page(Call& call, const std::string& columns, const std::string& from_where, const std::string& order,
               const std::vector<Value>& params) {
    Database& db = call.node.db;
    ListPage page = asked_page(call);
    int64_t count = numint(db.rowsa("SELECT COUNT(*) AS n " + from_where, params).at(0)["n"]);
    Value list = Value::record();
    // Without an offset there is no such page to read: the list stays empty, but the counts are
    // still answered.
    if (page.offset) {
        std::vector<Value> paged = params;
        paged.push_back(page.pagesize);
        paged.push_back(*page.offset);
        for (const Value& row :
             db.rowsa("SELECT " + columns + " " + from_where + " ORDER BY " + order + " LIMIT ? OFFSET ?", paged))
            list.push(with_numbers(row, {"id", "vyid", "itype"}));
    }
    return Value::of({{"totaltmp", count}, {"total", page_count(count, page.pagesize)}, {"actlist", list}});
}

// Inserts status 1 or flips the stored one, so repeated calls give 1, 2, 1. One statement does it,
// so two calls at once cannot both act on the same old status. Both forms need a unique key over
// demand_id and vyid; without it MySQL would add a row each time, and the other form would fail.
std::string reserve_upsert(Dialect dialect) {
    const std::string insert = "INSERT INTO demand_reserve (demand_id, vyid, status, addtime) VALUES (?, ?, 1, ?)";
    if (dialect == Dialect::MySql) return insert + " ON DUPLICATE KEY UPDATE status = IF(status = 1, 2, 1)";
    return insert + " ON CONFLICT (demand_id, vyid) DO UPDATE SET status = CASE WHEN status = 1 THEN 2 ELSE 1 END";
}

}  // namespace

// Each call switches the user's reservation of the post; `signup_result` says that a row was
// written, not which state it is in now.
Value demand_sign(Call& call) {
    Database& db = call.node.db;
    const std::string sid = request_text(call.data["sid"]);
    // Reservations are kept only for posts that exist, so made-up ids add no rows.
    if (first_row_or_throw(db, "SELECT id FROM demand WHERE sid = ? LIMIT 1", {sid}).is_absent())
        return Value::of({{"signup_result", 0}, {"signup_status", false}, {"msg", "no such post"}});
    DbResult done = db.exec(reserve_upsert(db.dialect()), {sid, acting(call), now_text()});
    if (!done.ok) return Value::of({{"signup_result", done.error}, {"signup_status", false}});
    // MariaDB counts an updated row twice.
    return Value::of({{"signup_result", done.count > 0 ? 1 : 0}, {"signup_status", true}});
}

Value demand_my(Call& call) {
    return own_page(call, "id, sid, stitle, scontent, spic, province, city, area, vyid, itype, createdate",
                    "FROM demand WHERE vyid = ?", "id", {acting(call)});
}

// The inner join drops a reservation whose post is gone, while the left join keeps a post whose
// owner has no account row.
Value demand_myreserve(Call& call) {
    return own_page(call,
                    "d.id, d.sid, d.vyid, d.stitle, d.scontent, d.spic, d.province, d.city, d.area, d.itype, "
                    "d.createdate, u.svyname, u.avatar",
                    "FROM demand_reserve r JOIN demand d ON d.sid = r.demand_id LEFT JOIN userreg u ON u.vyid = d.vyid "
                    "WHERE r.vyid = ? AND r.status = 1",
                    "r.id", {acting(call)});
}

// Not paged: max_list_rows is the upper bound, and the earliest reservations come first.
Value demand_whocollection(Call& call) {
    std::vector<Value> rows = call.node.db.rowsa(
        "SELECT r.vyid, u.svyname, u.avatar, u.sphone FROM demand_reserve r LEFT JOIN userreg u ON u.vyid = r.vyid "
        "WHERE r.demand_id = ? ORDER BY r.id LIMIT ?",
        {request_text(call.data["sid"]), max_list_rows(call.node.settings)});
    Value list = Value::record();
    for (const Value& row : rows) list.push(with_numbers(row, {"vyid"}));
    return Value::of({{"actlist", list}});
}

Value demand_delete(Call& call) {
    std::string sid = request_text(call.data["sid"]);
    // The owner test is part of the delete itself, so another user's post matches no row and needs
    // no look-up beforehand.
    return statement_reply(caller_is_admin(call)
                               ? call.node.db.exec("DELETE FROM demand WHERE sid = ?", {sid})
                               : call.node.db.exec("DELETE FROM demand WHERE sid = ? AND vyid = ?", {sid, acting(call)}));
}

// The request's own checks come before the first write, so a refusal from them leaves nothing
// behind. An empty sid creates a post, a filled one edits an existing post.
Value demand_create(Call& call) {
    const Value& data = call.data;
    Database& db = call.node.db;
    if (app_of(data).empty()) return refusal_code(-1);
    FlatScope scope = read_flat_scope(data, kCommand, caller_is_admin(call));
    if (scope.releasetype == 0 || request_text(scope.releaseitem).empty()) return refusal_code(-2);
    // A custom range without entries is refused by the scope step (-4), as the activities' is.
    if (data["rangeitems"].is_absent()) scope.rangeitems = "";
    int64_t user = acting(call);
    std::optional<int64_t> itype = whole_number(data["itype"]);
    // `!itype` tests whether a number was sent, not its value: an `itype` of 0 is accepted, a user
    // of 0 is not.
    if (user == 0 || !itype) throw std::runtime_error("user_id and itype must be whole numbers");
    for (const char* field : kPostTexts)
        if (exceeds(data[field], client_text_limit(call.node.settings))) return text_too_long();

    std::string sid = request_text(data["sid"]);
    int64_t owner = user;
    if (sid.empty()) {
        sid = vycuuid();
        DbResult done = insert_post(db, sid, data, owner, *itype, scope.appid);
        if (!done.ok) return write_failed(done.error);
    } else {
        // The app id goes into this check along with the user; an absent result stops the edit
        // before update_post, which itself matches on the sid alone.
        Value post = changeable_item(db, kPosts, sid, scope.appid, user, caller_is_admin(call));
        if (post.is_absent()) return permission_denied();
        // The audience is saved under the post's owner, so an administrator's edit does not put it
        // under the administrator.
        owner = numint(post["vyid"]);
        DbResult done = update_post(db, sid, data, *itype);
        if (!done.ok) return write_failed(done.error);
    }
    Value reply = Value::of({{"result", 0}, {"status", true}, {"sid", sid}});
    // The codes are set last, so one named `result` or `status` takes the place of the success
    // values above. The post's row is already written by then.
    Value codes = save_flat_scope(db, scope, owner, sid);
    for (const auto& [code, value] : codes.as_record()) reply.set(code, value);
    return reply;
}

Value demand_list(Call& call) {
    if (exceeds(call.data["stitle"], search_text_limit(call.node.settings))) return text_too_long();
    Database& db = call.node.db;
    int64_t viewer = acting(call);
    ListPage page = asked_board_page(call);
    BoardQuery query = board_query(db, viewer, call.data);
    // The count takes the scope and the filters only: the reservation and account left joins
    // filter nothing out, and their `viewer` placeholder is not in this query.
    std::vector<Value> count_params = query.join_params;
    count_params.insert(count_params.end(), query.where_params.begin(), query.where_params.end());
    int64_t count =
        numint(db.rowsa("SELECT COUNT(*) AS n FROM demand a" + query.joins + " WHERE 1 = 1" + query.where, count_params)
                   .at(0)["n"]);

    Value list = Value::record();
    if (page.offset) {
        // Order follows the SQL: scope joins, the viewer for the reservation join, filters, then
        // limit and offset. With join value j and filter value w, the count binds j, w and this
        // query j, viewer, w, pagesize, offset.
        std::vector<Value> params = query.join_params;
        params.push_back(viewer);
        params.insert(params.end(), query.where_params.begin(), query.where_params.end());
        params.insert(params.end(), {page.pagesize, *page.offset});
        // Sorting by id after createdate gives posts of the same moment a fixed order, so the
        // pages of an unchanged board do not overlap.
        std::vector<Value> rows = db.rowsa(
            "SELECT a.id, a.sid, a.stitle, a.scontent, a.spic, a.province, a.city, a.area, a.vyid, a.itype, "
            "a.createdate, a.description, r.status AS sign_status, u.svyname, u.avatar FROM demand a" +
                query.joins +
                " LEFT JOIN demand_reserve r ON r.demand_id = a.sid AND r.vyid = ? LEFT JOIN userreg u ON u.vyid = "
                "a.vyid WHERE 1 = 1" +
                query.where + " ORDER BY a.createdate DESC, a.id DESC LIMIT ? OFFSET ?",
            params);
        std::vector<Value> sids;
        for (const Value& row : rows) sids.push_back(row["sid"]);
        std::map<std::string, Value> ext = extensions(db, sids);
        for (Value row : rows) {
            row.set("sign_status", sign_status(row["sign_status"]));
            auto found = ext.find(request_text(row["sid"]));
            row.set("ext", found == ext.end() ? Value() : found->second);
            list.push(with_numbers(row, {"id", "vyid", "itype"}));
        }
    }
    return Value::of({{"totaltmp", count}, {"actlist", list}, {"total", page_count(count, page.pagesize)}});
}

Value demand_detail(Call& call) {
    Database& db = call.node.db;
    int64_t viewer = acting(call);
    std::string sid = request_text(call.data["sid"]);
    std::vector<Value> posts = db.rowsa(
        "SELECT a.*, u.svyname FROM demand a LEFT JOIN userreg u ON u.vyid = a.vyid WHERE a.sid = ? LIMIT 1", {sid});
    Value post = posts.empty() ? Value() : with_numbers(posts[0], {"id", "vyid", "itype", "examine_status"});
    // A sid without a post is no refusal: `slist` is then empty. The test runs before the
    // reservation and the extension row are read.
    if (post.is_present() && !admits(call, viewer, post)) return permission_denied();
    std::vector<Value> reservation =
        db.rowsa("SELECT status FROM demand_reserve WHERE demand_id = ? AND vyid = ? LIMIT 1", {sid, viewer});
    std::map<std::string, Value> ext = extensions(db, {Value(sid)});
    return Value::of({{"slist", post},
                      {"sign_status", sign_status(reservation.empty() ? Value() : reservation[0]["status"])},
                      {"ext", ext.count(sid) ? ext[sid] : Value()}});
}

// Answers the same fixed record whatever the request holds.
Value demand_jwd(Call&) { return Value::of({{"jwd", "jwd"}, {"strs", 2}}); }

FunctionTable demand_functions() {
    return {{"demand_list", demand_list},
            {"demand_create", demand_create},
            {"demand_detail", demand_detail},
            {"demand_sign", demand_sign},
            {"demand_my", demand_my},
            {"demand_myreserve", demand_myreserve},
            {"demand_whocollection", demand_whocollection},
            {"demand_delete", demand_delete},
            {"demand_jwd", demand_jwd}};
}

}  // namespace vy
