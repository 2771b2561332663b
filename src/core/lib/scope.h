// Item scope, release and review: the facts every dapp keeps about its items outside its own
// table. Who may see an item (its audience entries in `plugin_constraint`), in whose name it
// is published and its review state (its row in `plugin_extension`).
//
// The writers answer with codes: 1 done, negative numbers in the order of their checks. The
// list helpers build SQL fragments from this file's own text; the values they need (the
// viewer's ids and codes, app ids, filters) travel beside the text as bind values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// Audience entry types (`plugin_constraint.type`).
constexpr int64_t kEntryPrivate = 0;         // items: the creator's vyid
constexpr int64_t kEntryPublic = 1;          // items: 0; admits every user
constexpr int64_t kEntryCertification = 11;  // stored and shown only
constexpr int64_t kEntryPerson = 21;         // items: a vyid
constexpr int64_t kEntryGroup = 22;          // items: a roomid
constexpr int64_t kEntryOrganisation = 23;   // items: an orgid
constexpr int64_t kEntryDepartment = 24;     // items: the orgid digits followed by the deptno
constexpr int64_t kEntryIndustry = 31;       // items: a prefix of the industry code
constexpr int64_t kEntryPosition = 32;       // stored and shown only
constexpr int64_t kEntryArea = 41;           // items: a prefix of the area code

// Range types.
constexpr int64_t kRangePrivate = 0;
constexpr int64_t kRangePublic = 1;
constexpr int64_t kRangeCustom = 2;

// Release types, with what the release item then holds.
constexpr int64_t kReleasePerson = 1;        // a vyid
constexpr int64_t kReleaseGroup = 2;         // a roomid
constexpr int64_t kReleaseOrganisation = 3;  // an orgid
constexpr int64_t kReleaseDepartment = 4;    // the orgid followed by the deptno

// Review states; as a list filter, kReviewAny selects every state.
constexpr int64_t kReviewAny = 0;
constexpr int64_t kReviewPending = 1;
constexpr int64_t kReviewRevoked = 2;
constexpr int64_t kReviewFailed = 4;
constexpr int64_t kReviewPassed = 5;

// The `operid` of `permissions` that edits an item.
constexpr int64_t kOperEdit = 1;

// SQL text with its `?` values in the order they appear in it.
struct SqlFragment {
    std::string sql;
    std::vector<Value> params;
};

// Replaces the item's audience entries (under any app id) by the creator's private entry
// and, by range type, the public entry or one entry per element of `rangeitems` (a list of
// {type, item, name, extid}; the empty text is refused for a custom range). An element whose
// type is no custom entry type, or whose texts pass 255 characters, is not written.
// Codes: 1; -1 empty appid; -2 empty dappuuid; -3 creator 0; -4 custom range without a list
// (the private entry is written); -5 a custom entry not written (those before it stay);
// -6 the private entry not written; -7 the public entry not written.
int setconstraintdata(Database& db, int64_t rangetype, int64_t creator, std::string_view appid,
                      std::string_view dappuuid, const Value& rangeitems);

// Sets the item's release, creating its extension row. Codes: 1 (also when the statement
// failed); -1 empty appid; -2 empty dappuuid; -3 release type 0 or an empty release item.
int setrelease(Database& db, std::string_view appid, std::string_view dappuuid, int64_t releasetype,
               const Value& releaseitem);

// Sets the item's review state. Codes: 1; -1 empty appid; -2 empty dappuuid; -3 state 0;
// -4 revoking an item without extension row; -5 the new row not written; -6 a state above 1
// with examiner 0 on an existing row; -7 the existing row not updated (or a state it has no
// update for).
int setexamine(Database& db, std::string_view appid, std::string_view dappuuid, int64_t examiner, int64_t state,
               std::string_view remark);

// Saves scope, release and review of an item from the `permissions` {appid, operid} and
// `constraints` {rangetype, rangeitems, releasetype, releaseitem, examinestatus, examinevyid,
// examineinstructions} of a request. An edit (operid 1) saves as an add does: it replaces
// the item's entries and sets release and review on its extension row, keeping the item's
// comments, likes, votes and counters. A save refused for an empty appid (-1), an empty
// dappuuid (-2) or a user 0 (-3) touches nothing and carries that code in all three fields.
// Returns {constraint, release, examine}.
Value setconstraintandmore(Database& db, std::string_view dappuuid, int64_t user, const Value& permissions,
                           const Value& constraints);

// The items of `appid` that the viewer may see: a SELECT of one column, `dappuuid`, each item
// once. Reads the viewer's industry and area codes from the profile extension.
SqlFragment getconstraintsql(Database& db, int64_t viewer, std::string_view appid);
// The items of `appid` that have an extension row; with a release type above 0, only those
// released in that type and item.
SqlFragment getextensionsql_release(std::string_view appid, int64_t releasetype, std::string_view releaseitem);
// The items of `appid` that have an extension row; with a state above 0, only those in it.
SqlFragment getextensionsql_examine(std::string_view appid, int64_t state);

// Three inner joins, to place after the caller's main table (alias `a`), keeping the items
// the viewer may see that pass the release and review filters of `constraints`: on
// `a.<key_column>` equal to each fragment's `dappuuid`. `key_column` is the caller's own
// column name (letters, digits and '_'); anything else throws std::invalid_argument.
SqlFragment getconstraintandmore(Database& db, int64_t viewer, const Value& permissions, const Value& constraints,
                                 std::string_view key_column = "sid");

// The item's scope as an editor reads it back: {rangetype ("0", "1" or "2"), rangeitems
// (its entries of type above 0, each {type, items, name, extid}), releasetype, releaseitem
// (only when it has an extension row)}. Throws std::runtime_error when a statement fails.
Value getconstraintscope(Database& db, std::string_view dappuuid);

// A column of the extension row and the value it is set to.
struct ExtensionColumn {
    std::string name;  // our own column name, never from a request
    Value value;
};

// Sets `columns` on the item's extension row, or creates the row (new sid, the app id, the
// item, the creation time and `columns`) when the item has none. True when the row was
// written; a row that another writer created meanwhile is updated instead.
bool write_item_extension(Database& db, std::string_view appid, std::string_view dappuuid,
                          const std::vector<ExtensionColumn>& columns);

}  // namespace vy
