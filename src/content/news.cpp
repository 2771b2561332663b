/*
 * Lists, opens, saves and deletes rows of `news` for two request shapes that end in the same
 * helpers. A list turns its request into a scope restriction, which list_articles joins with the
 * app and category filter before it shapes the rows. A save deals with a delete first, then with
 * the refusals, then with who the author is, and writes the row before the scope kept under its
 * id. A detail reads the row, tests the audience and only then gathers counts, creator and
 * favourite. The two shapes differ in where app, edit type and range come from, in refusal codes
 * and in reply keys.
 */
#include "content/news.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "content/list_item.h"
#include "content/review.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/scope.h"
#include "core/lib/text_limits.h"
#include "dapp/registry.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

// Used by the type-3 list alone: the flat list refuses a request without `pagesize`, so it has no
// use for a default.
constexpr int64_t kDefaultPageSize = 10;
constexpr size_t kCoverLimit = 1024000;  // bytes of a cover picture

const ItemTable kNews{.table = "news", .key_column = "newsid", .appid_column = "appid", .author_column = "createvyid"};

// Items of every deployment carry the news module's word, whose operations serve them.
const ListItemShape kNewsItem{.cmd = "news",
                              .creator_column = "createvyid",
                              .caption_column = "newscaption",
                              .abstract_column = "synopsis",
                              .itype_column = "newstype"};

// The refusal codes of a save, which the deployments give differently.
struct SaveCodes {
    int64_t cover_too_long;
    int64_t no_app;
};
// Filled by position, the cover's code first: an overlong cover answers -5 in the type-3 way and 5
// in the flat one, an empty app id -6 and 6.
constexpr SaveCodes kTypeThreeCodes{-5, -6};
constexpr SaveCodes kFlatCodes{5, 6};


// A list of one element, as JSON text: the cover's record, or for an empty cover in lists the
// empty text.
std::string files_of(const Value& cover, bool record_when_empty) {
    std::string url = request_text(cover);
    // A cover "a.png" gives [{"url":"a.png"}] everywhere. An empty one gives [""] in a list, where
    // `record_when_empty` is false, and [{"url":""}] in a detail, so a detail's first file is a
    // record in either case.
    Value element = url.empty() && !record_when_empty ? Value("") : Value::of({{"url", url}});
    return json_write(Value::list({element}));
}

// The article's own fields, as a save writes them: the category, then the texts.
constexpr const char* kArticleTexts[] = {"newscaption", "newskeywork", "synopsis", "newscontent", "cover", "file"};

// The order is part of the contract with write_article: these seven values fill the last seven
// marks of its INSERT and the first seven of its UPDATE. A column added to kArticleTexts needs its
// place in both statements, or the later values move into the wrong columns.
std::vector<Value> article_fields(const Value& data) {
    std::vector<Value> fields{numint(data["newstype"])};
    for (const char* column : kArticleTexts) fields.emplace_back(request_text(data[column]));
    return fields;
}

bool texts_exceed(const Settings& settings, const Value& data) {
    // Each column is measured alone against the same limit. The cover is among them, so it has to
    // pass this limit as well as kCoverLimit.
    int64_t limit = message_text_limit(settings);
    for (const char* column : kArticleTexts)
        if (exceeds(data[column], limit)) return true;
    return false;
}

// Writes the article's row for an add or an edit; an edit keeps the author and the creation
// time, every save resets the status and the row's own counts. The statement's error when it
// fails.
std::optional<std::string> write_article(Database& db, int64_t edittype, const std::string& id,
                                         const std::string& appid, int64_t author, int64_t rangetype,
                                         const Value& data) {
    std::vector<Value> fields = article_fields(data);
    std::string now = now_text();
    DbResult written;
    if (edittype == kEditAdd) {
        // The six values for the leading marks; the three counters are literal zeros in the
        // statement and take no parameter. A new row has the same time as creation and edit date.
        std::vector<Value> params{id, author, appid, rangetype, now, now};
        params.insert(params.end(), fields.begin(), fields.end());
        written = db.exec(
            "INSERT INTO news (newsid, createvyid, appid, rangetype, createdate, editdate, istatus, praisecount, "
            "reviewcount, newstype, newscaption, newskeywork, synopsis, newscontent, cover, file) VALUES "
            "(?, ?, ?, ?, ?, ?, 0, 0, 0, ?, ?, ?, ?, ?, ?, ?)",
            params);
    } else if (edittype == kEditChange) {
        // Here the article's fields come first and the id last, because the WHERE mark closes the
        // statement. Author, app id and creation date are not in the SET list, which is how an
        // edit leaves them alone.
        std::vector<Value> params = fields;
        params.insert(params.end(), {Value(rangetype), Value(now), Value(id)});
        written = db.exec(
            "UPDATE news SET newstype = ?, newscaption = ?, newskeywork = ?, synopsis = ?, newscontent = ?, cover = ?, "
            "file = ?, rangetype = ?, editdate = ?, istatus = 0, praisecount = 0, reviewcount = 0 WHERE newsid = ?",
            params);
    } else {
        return std::nullopt;  // another edit type writes the scope only
    }
    if (!written.ok) return written.error;
    return std::nullopt;
}

// The checks of a save after the delete, in their order; absent when they pass.
Value save_refusal(const SaveCodes& codes, const Value& data, const std::string& appid) {
    // The size is in bytes, and a cover of exactly kCoverLimit passes. As this test stands first,
    // a request with both an overlong cover and no app id gets the cover's code.
    if (request_text(data["cover"]).size() > kCoverLimit) return refusal_code(codes.cover_too_long);
    if (appid.empty()) return refusal_code(codes.no_app);
    // An absent value means "go on"; the callers test it with is_present().
    return Value();
}

// The items of a page, each with `files`, the cover's JSON text.
Value news_items(Database& db, const ListContext& context, const std::vector<Value>& rows) {
    Value filled = fill_list_items(db, kNews, kNewsItem, context, rows);
    Value items = Value::record();
    for (size_t i = 0; i < rows.size(); ++i) {
        // The filled items are keyed from 1 while `rows` counts from 0, so rows[0] belongs to
        // filled[1]. The cover below is read from the raw row, so both indexes must keep pointing
        // at the same article.
        Value item = filled[int64_t(i + 1)];
        item.set("files", files_of(rows[i]["cover"], false));
        items.push(std::move(item));
    }
    return items;
}

SqlFragment app_and_category(const std::string& appid, const Value& data) {
    SqlFragment where{"a.appid = ?", {appid}};
    // A `glisttype` that reads as 0 adds no condition and lists all categories. With 3 the text
    // becomes "a.appid = ? AND a.newstype = ?" and the parameters {appid, 3}; text and parameters
    // have to grow together, since the marks are bound by position.
    int64_t category = numint(data["glisttype"]);
    if (category != 0) {
        where.sql += " AND a.newstype = ?";
        where.params.emplace_back(category);
    }
    return where;
}

Value list_articles(Call& call, SqlFragment restriction, const std::string& appid, const std::string& moduleid,
                    const ListPage& page) {
    // Both getlist functions end here. They differ only in the restriction they build and in the
    // app and module ids they pass, so a change to paging or to the item's shape reaches both.
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    ItemPage rows = read_item_page(db, {kNews, std::move(restriction), app_and_category(appid, call.data)}, page);
    ListContext context{.viewer = viewer, .moduleid = moduleid, .appid = appid};
    return glist_reply(page, news_items(db, context, rows.rows), rows.recordcount);
}

// Whether the viewer may open the article: its author, an administrator, or its audience.
bool may_read(Call& call, const Value& article, int64_t viewer) {
    return audience_admits(call, viewer, numint(article["createvyid"]), request_text(article["appid"]),
                           request_text(article["newsid"]));
}

// One article as its detail shows it; with `creator_details` the author's number, company, job,
// phone and the article's scope too.
Value article_detail(Call& call, bool creator_details) {
    Database& db = call.node.db;
    std::string id = request_text(call.data["sid"]);
    int64_t viewer = numint(acting_user(call, "vyid"));
    // The category's name comes from a subquery rather than a join, so an article whose `newstype`
    // has no row in the category table is still found; its `typename` is then null and is shown as
    // empty text.
    Value article = first_row_or_throw(
        db,
        "SELECT n.*, (SELECT t.typename FROM newstype t WHERE t.typeid = n.newstype LIMIT 1) AS typename "
        "FROM news n WHERE n.newsid = ? LIMIT 1",
        {id});
    // The test for a missing row must stand first, because may_read takes author, app and id from
    // that row. Nothing about the creator or the counts is read for a viewer who is turned away.
    if (article.is_absent() || !may_read(call, article, viewer)) return refusal_code(-1);

    // The likes, comments and reads shown come from this row, not from the counters in `news`,
    // which each written add or edit puts back to 0. That is why an edit does not change the
    // numbers a reader sees.
    Value extension = first_row_or_throw(
        db, "SELECT praisecount, reviewcount, readcount FROM plugin_extension WHERE dappuuid = ? LIMIT 1", {id});
    Value creator = getvyidinfo(db, numint(article["createvyid"]));
    MineFavorite favourite = getminefavorites(db, viewer, id);
    Value item = Value::of({{"sid", id}, {"sname", creator["svyname"]}, {"avatar", creator["avatar"]}});
    if (creator_details)
        item.set("vyid", creator["vyid"])
            .set("company", request_text(creator["company"]))
            .set("job", request_text(creator["job"]))
            .set("sphone", creator["sphone"]);
    item.set("caption", article["newscaption"])
        .set("createdate", article["createdate"])
        .set("files", files_of(article["cover"], true))
        .set("abstract", article["synopsis"])
        .set("itype", numint(article["newstype"]))
        .set("typename", request_text(article["typename"]))
        .set("praisecount", numint(extension["praisecount"]))
        .set("reviewcount", numint(extension["reviewcount"]))
        .set("readcount", numint(extension["readcount"]))
        .set("favorites", favourite.favorited);
    // The key is left out altogether when there is no favourite, while `favorites` is set in each
    // detail.
    if (favourite.sid.is_present()) item.set("favoritessid", favourite.sid);
    item.set("minepraise", getminepraise(db, viewer, id))
        .set("keyword", article["newskeywork"])
        .set("istatus", numint(article["istatus"]))
        .set("content", article["newscontent"])
        .set("attachment", article["file"]);
    if (creator_details) item.set("constraintlist", getconstraintscope(db, id));
    return glist_detail(std::move(item)).set("sid", id);
}

// ---- The "news" module: the type-3 way ----

Value news_getlist(Call& call) {
    const Value& permissions = require_permissions(call.data);
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    ListPage page = read_list_page(call.node.settings, call.data, kDefaultPageSize);
    return list_articles(call,
                         protocol3_list_filter(db, viewer, permissions, call.data["constraints"], kNews.key_column),
                         request_text(permissions["appid"]), request_text(permissions["modid"]), page);
}

Value news_set(Call& call) {
    const Value& data = call.data;
    const Value& permissions = require_permissions(data);
    Database& db = call.node.db;
    std::string appid = request_text(permissions["appid"]);
    // A request without `operid` counts as an add.
    int64_t edittype = numint(permissions["operid"], kEditAdd);
    int64_t user = numint(acting_user(call, "createvyid"));
    bool admin = caller_is_admin(call);
    std::string id = request_text(data["sid"]);

    // The delete is settled before the other checks because it needs neither cover nor texts nor
    // scope, and those checks would refuse it for lacking an app id with another answer than the
    // permission refusal.
    if (edittype == kEditDelete) {
        if (changeable_item(db, kNews, id, appid, user, admin).is_absent()) return permission_denied();
        return delete_item(db, kNews, id).set("newsid", id).set("edittype", edittype);
    }
    if (Value refused = save_refusal(kTypeThreeCodes, data, appid); refused.is_present()) return refused;
    if (texts_exceed(call.node.settings, data)) return text_too_long();
    // Gives the author to store and decides the permission in one step. It has to run before an
    // add gets its new id, and before anything is written, so that a refused save leaves row and
    // scope untouched.
    std::optional<int64_t> author = saving_author(db, kNews, edittype, id, appid, user, admin);
    if (!author) return permission_denied();
    // An add gets a fresh id whatever `sid` was sent, so it cannot land on an existing article.
    // The new id goes back in the reply.
    if (edittype == kEditAdd) id = vycuuid();
    if (std::optional<std::string> error = write_article(db, edittype, id, appid, *author, 0, data))
        return write_failed(*error);
    // Reached only when the row was written or the edit type writes the scope alone; a failed
    // statement has returned above with the old scope in place. The scope is saved for the settled
    // author, who need not be the acting user when an administrator edits.
    Value constraints = save_protocol3_scope(db, id, *author, permissions, data["constraints"], admin);
    return Value::of({{"result", 0},
                      {"status", true},
                      {"sid", id},
                      {"edittype", edittype},
                      {"constraints", std::move(constraints)}});
}

Value news_get(Call& call) { return article_detail(call, true); }

// Makes a new pair on each call. An add in news_set takes its own id, so the `sid` given here does
// not become the article's.
Value strload(Call&) { return Value::of({{"appid", new_appid()}, {"sid", vycuuid()}}); }

// ---- The older deployments: flat fields, the module's name as the default app ----

Value flat_news_getlist(Call& call) {
    const Value& data = call.data;
    // The size is demanded here, so the default of 0 passed to read_list_page does not stand in
    // for a missing one.
    if (data["pagesize"].is_absent()) throw std::invalid_argument("news_getlist needs a pagesize");
    ListPage page = read_list_page(call.node.settings, data, 0);
    std::string appid = request_text(data["appid"]);
    // The name is taken from the call, not from a constant, so the same function serves each older
    // module under its own name. The filter below gets this completed id, not the raw request
    // field.
    if (appid.empty()) appid = call.cmd;
    int64_t viewer = numint(acting_user(call, "vyid"));
    return list_articles(call, flat_list_filter(call.node.db, viewer, data, appid, kNews.key_column), appid,
                         request_text(data["modid"]), page);
}

Value flat_news_set(Call& call) {
    const Value& data = call.data;
    Database& db = call.node.db;
    bool admin = caller_is_admin(call);
    FlatScope scope = read_flat_scope(data, "", admin);
    int64_t user = numint(acting_user(call, "createvyid"));
    std::string id = request_text(data["newsid"]);

    if (scope.edittype == kEditDelete) {
        // A delete falls back to the module's name like the list does. A save does not: with an
        // empty app id it is refused below with code 6.
        std::string appid = scope.appid.empty() ? call.cmd : scope.appid;
        if (changeable_item(db, kNews, id, appid, user, admin).is_absent()) return permission_denied();
        return delete_item(db, kNews, id, {.extension = false}).set("newsid", id).set("edittype", scope.edittype);
    }
    if (Value refused = save_refusal(kFlatCodes, data, scope.appid); refused.is_present()) return refused;
    // A flat save must name its audience, both the kind and the item. The refusals come in a fixed
    // order: cover (5), app id (6), audience (-7), then text length.
    if (scope.releasetype == 0 || request_text(scope.releaseitem).empty()) return refusal_code(-7);
    if (texts_exceed(call.node.settings, data)) return text_too_long();
    std::optional<int64_t> author = saving_author(db, kNews, scope.edittype, id, scope.appid, user, admin);
    if (!author) return permission_denied();
    if (scope.edittype == kEditAdd) id = vycuuid();
    // Unlike news_set, which passes 0, this stores the request's own range type on the row.
    if (std::optional<std::string> error =
            write_article(db, scope.edittype, id, scope.appid, *author, scope.rangetype, data))
        return write_failed(*error);
    Value reply = Value::of({{"result", 0}, {"status", true}, {"newsid", id}, {"edittype", scope.edittype}});
    Value codes = save_flat_scope(db, scope, *author, id);
    // The outcome of the scope is reported in these three codes beside `result`, which stays 0
    // once the row is written. A caller that wants to know how the scope went has to read them.
    for (const char* code : {"constraint", "release", "examine"}) reply.set(code, codes[code]);
    return reply;
}

Value news_type_getlist(Call& call) {
    // The whole category table in one reply, without paging or a filter by app.
    std::vector<Value> rows = call.node.db.rowsa("SELECT * FROM newstype");
    for (Value& row : rows) row = with_numbers(row, {"id", "typeid"});
    return Value::of({{"newstypelist", row_list(rows)}});
}

Value flat_news_get(Call& call) { return article_detail(call, false); }

}  // namespace

// The review functions are merged in here, so they are reached under the same module as the
// articles. The older deployments' table below has neither them nor strload.
FunctionTable news_functions() {
    FunctionTable functions{
        {"news_getlist", news_getlist}, {"news_set", news_set}, {"news_get", news_get}, {"strload", strload}};
    functions.merge(news_review_functions());
    return functions;
}

FunctionTable news_copy_functions() {
    return {{"news_getlist", flat_news_getlist},
            {"news_set", flat_news_set},
            {"news_type_getlist", news_type_getlist},
            {"news_get", flat_news_get}};
}

}  // namespace vy
