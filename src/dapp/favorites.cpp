/*
 * Stores and lists the dapp items a user has marked or visited, in plugin_favorites and
 * plugin_accesshistory. The two setters validate the request and write for the acting user; the
 * two getters share item_page and differ in the ItemList they pass. The list tables point to items
 * by dappuuid, so a page of pointers is read first and each item is then fetched through the
 * statement stored with its dapp. Refusal codes have a meaning only within the function that
 * returns them.
 */
#include "dapp/favorites.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "dapp/item_query.h"
#include "dapp/plugin_rows.h"
#include "messaging/listing.h"

namespace vy {

namespace {

enum FavoriteChange : int64_t { kAdd = 0, kRemove = 2 };
constexpr int64_t kDefaultPageSize = 10;


Value done(Value extra = Value::record()) {
    Value reply = Value::of({{"result", 1}, {"status", true}});
    // The extra keys are set after the two standard ones, so an extra named result or status would
    // replace them.
    for (const auto& [key, value] : extra.as_record()) reply.set(key, value);
    return reply;
}

std::string text_of(const Call& call, const char* field) { return request_text(call.data[field]); }

// The app id plays no part: an item is one favourite per user, whichever dapp the request named.
bool has_favorite(Database& db, const std::string& dappuuid, int64_t vyid) {
    Value row = first_row_or_throw(db, "SELECT sid FROM plugin_favorites WHERE dappuuid = ? AND vyid = ? LIMIT 1", {dappuuid, vyid});
    return row.is_present();
}

// One of the two per-user item lists, with what differs between them.
struct ItemList {
    // item_page joins this into its SQL text, so it has to be a literal from the code and not
    // request data.
    const char* table;
    const char* reply_key;
    const char* id_key;  // the list row's sid added to each item under this name; none when null
};

// The user's rows of the dapp, one page, each as the item's own row; rows whose item the
// dapp's query no longer finds are left out and still counted.
Value item_page(Call& call, const ItemList& list) {
    const std::string appid = text_of(call, "appid");
    const int64_t vyid = numint(acting_user(call, "vyid"));
    // The order of the checks decides the code: a request with neither app id nor user gets -1.
    if (appid.empty()) return refusal_code(-1);
    if (vyid == 0) return refusal_code(-2);
    Database& db = call.node.db;
    Value dapp = first_row_or_throw(db, "SELECT dappsql FROM dapp WHERE appid = ? LIMIT 1", {appid});
    if (dapp.is_absent()) return refusal_code(-3);
    // The statement made from the stored `dappsql` is run with a single bind value, the item's
    // dappuuid; -4 means that no statement came of it.
    std::optional<std::string> item_query = dapp_item_statement(request_text(dapp["dappsql"]));
    if (!item_query) return refusal_code(-4);

    const int64_t pagesize = bounded_page_size(call.node.settings, numint(call.data["pagesize"], kDefaultPageSize));
    const std::string table = list.table;
    Value items = Value::record();
    // Without an offset the page query is skipped, but the count below still runs, so the reply
    // has an empty list and the real total.
    if (std::optional<int64_t> offset = page_offset(numint(call.data["page"]), pagesize)) {
        for (const Value& row : db.rowsa("SELECT sid, dappuuid FROM " + table +
                                             " WHERE vyid = ? AND appid = ? ORDER BY createdate DESC, sid "
                                             "LIMIT ? OFFSET ?",
                                         {vyid, appid, pagesize, *offset})) {
            // This is one query per listed row, which the bounded page size keeps in check.
            Value item = first_row_or_throw(db, *item_query, {request_text(row["dappuuid"])});
            if (item.is_absent()) continue;
            // favorites_set asks for this sid in a removal; the access history has no removal and
            // passes null.
            if (list.id_key) item.set(list.id_key, row["sid"]);
            items.push(item);
        }
    }
    // Counting list rows keeps page borders fixed: with a size of 10, a page may show 8 items, and
    // the next still starts at the eleventh row.
    const int64_t rows = numint(
        db.rowsa("SELECT COUNT(*) AS n FROM " + table + " WHERE vyid = ? AND appid = ?", {vyid, appid}).front()["n"]);
    return done(Value::of({{list.reply_key, items}, {"total", page_count(rows, pagesize)}}));
}

}  // namespace

Value favorites_set(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"appid", "dappuuid", "title", "sid"})) return text_too_long();
    const std::string appid = text_of(call, "appid"), dappuuid = text_of(call, "dappuuid"),
                      title = text_of(call, "title"), sid = text_of(call, "sid");
    const int64_t vyid = numint(acting_user(call, "vyid"));
    if (appid.empty()) return refusal_code(-1);
    if (dappuuid.empty()) return refusal_code(-2);
    if (title.empty()) return refusal_code(-3);
    if (vyid == 0) return refusal_code(-4);
    Database& db = call.node.db;
    switch (numint(call.data["type"])) {
        case kAdd: {
            // Adding an item already kept writes nothing and still answers success, so a repeated
            // request is no error.
            if (has_favorite(db, dappuuid, vyid)) return done(Value::of({{"sid", sid}}));
            // The sid is made here and not taken from the request; the reply hands it back for a
            // later removal.
            const std::string added = vycuuid();
            if (db.exec("INSERT INTO plugin_favorites (sid, appid, dappuuid, vyid, title, createdate) "
                        "VALUES (?, ?, ?, ?, ?, ?)",
                        {added, appid, dappuuid, vyid, title, now_text()})
                    .ok)
                return done(Value::of({{"sid", added}}));
            // A parallel add of the same item won its UNIQUE key: the user keeps that one.
            return has_favorite(db, dappuuid, vyid) ? done(Value::of({{"sid", sid}})) : refusal_code(-6);
        }
        case kRemove: {
            if (sid.empty()) return refusal_code(-5);
            // All three values must match, so a sid that belongs to another user or another item
            // deletes nothing.
            DbResult removed = db.exec("DELETE FROM plugin_favorites WHERE sid = ? AND vyid = ? AND dappuuid = ?",
                                       {sid, vyid, dappuuid});
            return removed.ok ? done(Value::of({{"sid", sid}})) : refusal_code(-7);
        }
        default: return done(Value::of({{"sid", sid}}));
    }
}

Value favorites_get(Call& call) { return item_page(call, {"plugin_favorites", "favoriteslist", "favoritesid"}); }

Value accesshistory_set(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"appid", "dappuuid"})) return text_too_long();
    const std::string appid = text_of(call, "appid"), dappuuid = text_of(call, "dappuuid");
    const int64_t vyid = numint(acting_user(call, "vyid"));
    if (appid.empty()) return refusal_code(-1);
    if (dappuuid.empty()) return refusal_code(-2);
    // A visit has no title, so -3 does not occur here and user 0 gets -4, as in favorites_set.
    if (vyid == 0) return refusal_code(-4);
    const std::string now = now_text();
    // A repeat visit changes createdate alone: the row keeps its first sid and appid, even when
    // the request names another dapp, and moves forward in the list, which is sorted by that date.
    switch (update_or_insert(
        call.node.db,
        {"UPDATE plugin_accesshistory SET createdate = ? WHERE dappuuid = ? AND vyid = ?", {now, dappuuid, vyid}},
        {"INSERT INTO plugin_accesshistory (sid, appid, dappuuid, vyid, createdate) "
         "VALUES (?, ?, ?, ?, ?)",
         {vycuuid(), appid, dappuuid, vyid, now}})) {
        case RowWrite::InsertFailed: return refusal_code(-6);
        case RowWrite::UpdateFailed: return refusal_code(-7);
        // A further kind of failure in RowWrite would be answered as success here, so it would
        // need a case of its own.
        default: return done();
    }
}

Value accesshistory_get(Call& call) { return item_page(call, {"plugin_accesshistory", "accesshistory", nullptr}); }

}  // namespace vy
