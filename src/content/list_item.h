// The list item every content dapp hands its items out in (`glistitem`), its paged and
// one-item replies, and the shared steps of saving, listing and deleting a content item: its
// audience, publisher and review state kept in the plugin tables, either from flat request
// fields or from the `permissions` and `constraints` of a type-3 request.
//
// Each writer describes its table once (an ItemTable and a ListItemShape); the names there
// are our own text and reach SQL as such, never a request's. Every request value is bound.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/scope.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// A content dapp's item table.
struct ItemTable {
    std::string table;
    std::string key_column = "sid";
    // The column holding the item's app id; empty when the app id lives only on its plugin rows.
    std::string appid_column = {};
    // The column naming the item's author, who alone (beside administrators) changes it.
    std::string author_column = "vyid";
};

// The item's row when `id` names a row of the table that belongs to `appid`: the table's own
// app id column equals it, and no plugin row of that id carries another app id (plugin rows
// are keyed by the id alone, so a save under another app would rewrite another dapp's item).
// Absent otherwise. Throws std::runtime_error when a statement fails.
Value find_app_item(Database& db, const ItemTable& items, std::string_view id, std::string_view appid);

// That row when the user may also change the item: its author or an administrator (`admin`).
// Absent otherwise.
Value changeable_item(Database& db, const ItemTable& items, std::string_view id, std::string_view appid, int64_t user,
                      bool admin);

// Whom a save writes the item under: the acting user for an add, else the author of the item
// `id` names when the user may change it (changeable_item); nullopt when not.
std::optional<int64_t> saving_author(Database& db, const ItemTable& items, int64_t edittype, std::string_view id,
                                     std::string_view appid, int64_t user, bool admin);

// Whether a viewer may open an item: its writer (0: none) and administrators always, anyone
// else when the item's audience under its app admits them. Throws std::runtime_error when a
// statement fails.
bool audience_admits(const Call& call, int64_t viewer, int64_t writer, std::string_view appid, std::string_view id);

// The items' extension rows by item id; an item without one is missing. Throws
// std::runtime_error when the statement fails.
std::map<std::string, Value> extension_rows(Database& db, const std::vector<Value>& ids);

// A column of the item row copied into the item under a field name.
struct ItemField {
    std::string field;
    std::string column;
};

// Which columns fill which fields of a writer's items, and which fields it leaves out.
struct ListItemShape {
    std::string cmd = {};                 // the module that serves the items
    bool with_app = true;                 // `appid` and `cmd`
    std::string creator_column = "vyid";  // whose display record gives `sname` and `avatar`
    // Else the item's release gives them: the person's, group's or organisation's name and
    // picture as stored; the removed user's defaults for any other release or a missing row.
    bool publisher_from_release = false;
    std::string caption_column = {};
    std::string createdate_column = "createdate";
    std::string abstract_column = {};  // empty: no `abstract`
    std::string itype_column = {};     // empty: itype 0
    bool with_readcount = true;
    std::vector<ItemField> added = {};  // the writer's own fields, after the shared ones
};

// What every item of one list shares.
struct ListContext {
    int64_t viewer = 0;         // 0: no likes and favourites of the viewer's
    std::string moduleid = {};  // the module id that names categories
    std::string appid = {};     // the app id of items whose row has none
    bool one_item = false;      // adds `constraintlist`
};

// The items of the rows, in order. Throws std::runtime_error when a statement fails.
Value fill_list_items(Database& db, const ItemTable& items, const ListItemShape& shape, const ListContext& context,
                      const std::vector<Value>& rows);

// A page asked for; `offset` absent for a negative page or size (an empty page).
struct ListPage {
    int64_t page = 0;
    int64_t pagesize = 0;
    std::optional<int64_t> offset;
};

// `page` (from 0) and `pagesize` of a request, the size cut to `messaging.max_list_rows`. A
// page size of 0 gives no page count: it throws std::invalid_argument, the error reply.
ListPage read_list_page(const Settings& settings, const Value& data, int64_t default_pagesize);

// A list of one item table: `restriction` joins after the table's alias `a`, `where`
// (conditions without the keyword) narrows it further.
struct ItemListQuery {
    ItemTable items;
    SqlFragment restriction = {};
    SqlFragment where = {};
    std::string order = {};  // empty: newest first, then by key
};

struct ItemPage {
    std::vector<Value> rows;  // the page's rows, every column of the table
    int64_t recordcount = 0;  // every row of the list
};

// The page's rows and the list's count. Throws std::runtime_error when a statement fails.
ItemPage read_item_page(Database& db, const ItemListQuery& query, const ListPage& page);

// {page, pagesize, glist, total, recordcount}.
Value glist_reply(const ListPage& page, Value glist, int64_t recordcount);
// {glist (the one item), result 1, status true}.
Value glist_detail(Value item);

// The scope fields of a flat-field save.
struct FlatScope {
    int64_t edittype = 0;  // 0 add, 1 edit, 2 delete
    std::string appid = {};
    int64_t rangetype = kRangePrivate;
    Value rangeitems = {};
    int64_t releasetype = 0;
    Value releaseitem = {};
    int64_t examinestatus = kReviewPending;
    int64_t examinevyid = 0;
    std::string examineinstructions = {};
};

constexpr int64_t kEditAdd = 0;
constexpr int64_t kEditChange = 1;
constexpr int64_t kEditDelete = 2;

// The flat scope fields of a request, the app id defaulting to `default_appid`. Only an
// administrator's save keeps a review state above pending (and its examiner); anyone else's
// stores pending, or nothing for an explicit 0.
FlatScope read_flat_scope(const Value& data, std::string_view default_appid, bool admin);

// After the item row is written: audience, release, review, in that order.
// {constraint, release, examine} with their codes.
Value save_flat_scope(Database& db, const FlatScope& scope, int64_t creator, std::string_view id);

// The flat list filter: items of `appid` visible to the viewer, released and reviewed as the
// request's `releasetype`, `releaseitem` and `examinestatus` ask; joined on `a.<key_column>`.
SqlFragment flat_list_filter(Database& db, int64_t viewer, const Value& data, std::string_view appid,
                             std::string_view key_column);

// The `permissions` of a type-3 request; throws std::invalid_argument (the error reply)
// without one.
const Value& require_permissions(const Value& data);

// The type-3 save after the item row is written: the plugin rows as `constraints` ask, an
// edit keeping the item's likes, comments and counters; review states as read_flat_scope
// allows. {constraint, release, examine}.
Value save_protocol3_scope(Database& db, std::string_view id, int64_t user, const Value& permissions,
                           const Value& constraints, bool admin);

// The type-3 list restriction on `a.<key_column>`.
SqlFragment protocol3_list_filter(Database& db, int64_t viewer, const Value& permissions, const Value& constraints,
                                  std::string_view key_column);

// The plugin rows a delete removes with the item.
struct PluginRows {
    bool comments = true;
    bool constraint = true;
    bool extension = true;
};

// Deletes the item's plugin rows, then the item's own content rows (`content`), then its row,
// in one transaction; the outcome of the row's delete: {result (rows deleted, or the error
// text), status}.
Value delete_item(Database& db, const ItemTable& items, std::string_view id, PluginRows rows = {},
                  const std::vector<Statement>& content = {});

}  // namespace vy
