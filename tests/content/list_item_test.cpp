/*
 * Runs the shared list-item code against real tables: saving an item's scope, listing, filling,
 * finding and deleting. The database is the state that the helpers share. `add_note` writes an
 * item row and then its scope, `list` takes a request through paging, the viewer's filter and the
 * filling of items to a finished reply, and `only_item` goes straight to the filling. The
 * remaining tests call the save, find and delete functions themselves and then read the plugin
 * tables to see what was kept.
 */
#include "content/list_item.h"

#include <gtest/gtest.h>

#include "support/value_printer.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/schema.h"
#include "content/schema.h"
#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/settings.h"
#include "core/modules/scope_schema.h"
#include "dapp/plugin_schema.h"
#include "dapp/schema.h"
#include "messaging/listing.h"
#include "messaging/schema.h"
#include "org/schema.h"
#include "support/test_databases.h"

namespace vy {
namespace {

// Used both in the `appid` column of the notes and when their scope is saved, and the two have to
// agree for the lookups by app.
constexpr const char* kApp = "app-list";
constexpr const char* kModule = "mod-list";
constexpr int64_t kWriter = 3001;
constexpr int64_t kViewer = 3002;
constexpr int64_t kGone = 3999;  // a publisher without an account row

// A writer's item table whose app id column names its app, keyed by `itemid`.
const TableSpec kNotes{"list_notes",
                       {column::row_id(), column::text("itemid", 64), column::number("vyid"), column::text("title"),
                        column::text("summary"), column::number("kind"), column::text("file"),
                        column::text("appid", 64), column::date_time("createdate")},
                       {{{"itemid"}, true}}};
const ItemTable kNoteTable{.table = "list_notes", .key_column = "itemid", .appid_column = "appid"};
// Names no app column, so the app of an activity has to come from its saved scope. The default key
// column is the one holding `sid`.
const ItemTable kActivityTable{.table = "activities"};

// Maps the columns of the table to the fields of an item: `title` is shown as `caption`, `kind` as
// `itype`, and the `added` pair copies the column `file` into the field `files`.
const ListItemShape kNoteShape{.cmd = "notes",
                               .caption_column = "title",
                               .abstract_column = "summary",
                               .itype_column = "kind",
                               .added = {{"files", "file"}}};

class ListItemTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        for (const auto& tables : {scope_tables(), accounts_tables(), messaging_tables(), org_tables(), dapp_tables(),
                                   dapp_plugin_tables(), content_tables(), std::vector<TableSpec>{kNotes}})
            ensure_tables(db(), tables);
        // `kGone` gets no row here on purpose, since a test relies on its account being absent.
        run("INSERT INTO userreg (vyid, svyname, avatar) VALUES (?, 'Writer', '/img/w.png'), (?, 'Viewer', '')",
            {kWriter, kViewer});
        SettingsLoad load = load_settings(std::nullopt, testing::TempDir());
        // A fatal failure in SetUp keeps the test body from running, and it also returns before
        // the settings are dereferenced below.
        ASSERT_TRUE(load.ok()) << load.error;
        settings_ = *load.settings;
    }

    // The ASSERT leaves only this helper. The calling test is marked as failed but carries on with
    // its next statement.
    void run(std::string_view sql, const std::vector<Value>& params = {}) {
        DbResult result = db().exec(sql, params);
        ASSERT_TRUE(result.ok) << result.error << " in " << sql;
    }

    // A public note saved the flat way, created `minute` minutes into the day.
    void add_note(const std::string& id, int64_t writer, int minute, int64_t kind = 0) {
        char created[32];
        // Minute 125 gives `02:05:00`, so a larger minute is a later time and sorts as newer. Keep
        // it below 1440 to stay within the day.
        std::snprintf(created, sizeof created, "2026-01-01 %02d:%02d:00", minute / 60, minute % 60);
        run("INSERT INTO list_notes (itemid, vyid, title, summary, kind, file, appid, createdate) "
            "VALUES (?, ?, ?, 'sum', ?, '[]', ?, ?)",
            {id, writer, "title " + id, kind, kApp, created});
        Value request = Value::of({{"rangetype", kRangePublic}, {"releasetype", kReleasePerson}, {"releaseitem", writer}});
        Value codes = save_flat_scope(db(), read_flat_scope(request, kApp, false), writer, id);
        // The save reports one code for each part of the scope, and 1 is the code expected when
        // that part was stored.
        EXPECT_EQ(codes, Value::of({{"constraint", 1}, {"release", 1}, {"examine", 1}}));
    }

    // The viewer's page of notes.
    Value list(int64_t viewer, const Value& request) {
        ListPage page = read_list_page(settings_, request, 10);
        // The viewer's restriction is applied while the rows are read, so `recordcount` covers all
        // the rows this viewer may see and not just those on the page.
        ItemPage rows = read_item_page(
            db(), {.items = kNoteTable, .restriction = flat_list_filter(db(), viewer, request, kApp, "itemid")}, page);
        ListContext context{.viewer = viewer, .moduleid = kModule, .appid = kApp};
        return glist_reply(page, fill_list_items(db(), kNoteTable, kNoteShape, context, rows.rows), rows.recordcount);
    }

    // Reads the table without paging or filter and takes the first item, as lists count from 1. It
    // suits tests that hold a single note, because the query sets no order.
    Value only_item(int64_t viewer, bool one_item = false) {
        std::vector<Value> rows = db().rowsa("SELECT * FROM list_notes");
        ListContext context{.viewer = viewer, .moduleid = kModule, .appid = kApp, .one_item = one_item};
        return fill_list_items(db(), kNoteTable, kNoteShape, context, rows)[1];
    }

    Value extension_of(const std::string& id) {
        return db().first("SELECT * FROM plugin_extension WHERE dappuuid = ?", {id}).row;
    }
    Settings settings_;

    // The table and column names are joined into the SQL text, so pass only fixed names. The id is
    // bound as a parameter.
    int64_t rows_of(const std::string& table, const std::string& id, const std::string& column = "dappuuid") {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + table + " WHERE " + column + " = ?", {id}).row["n"]);
    }
};

TEST_P(ListItemTest, AnItemCarriesItsCountsPublisherCategoryAndTheViewersOwnMarks) {
    add_note("n1", kWriter, 1, 2);
    // These counts differ from the rows on purpose: one like is inserted below, yet the item must
    // show 4, which proves that the number is read from `plugin_extension` and not counted afresh.
    run("UPDATE plugin_extension SET praisecount = 4, reviewcount = 2, readcount = 9 WHERE dappuuid = 'n1'");
    // A row with `itype` 0 is a like, and it is what turns `minepraise` to 1 for this viewer.
    run("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid) VALUES ('c1', ?, 'n1', 0, ?)",
        {kApp, kViewer});
    run("INSERT INTO plugin_favorites (sid, appid, dappuuid, vyid) VALUES ('fav-1', ?, 'n1', ?)", {kApp, kViewer});
    run("INSERT INTO dapp_glisttype (sid, sname, itype, moduleid, orderid) VALUES ('t1', 'Module kind', 2, ?, 1)",
        {kModule});

    Value item = only_item(kViewer);
    // The whole record is compared, so an unexpected extra field, such as `constraintlist`, fails
    // the test too.
    EXPECT_EQ(item, Value::of({{"sid", "n1"},
                               {"appid", kApp},
                               {"cmd", "notes"},
                               {"sname", "Writer"},
                               {"avatar", "/img/w.png"},
                               {"caption", "title n1"},
                               {"createdate", "2026-01-01 00:01:00"},
                               {"abstract", "sum"},
                               {"itype", 2},
                               {"typename", "Module kind"},
                               {"praisecount", 4},
                               {"reviewcount", 2},
                               {"readcount", 9},
                               {"favorites", 1},
                               {"favoritessid", "fav-1"},
                               {"minepraise", 1},
                               {"files", "[]"}}));

    // The app's own name for the category comes first; viewer 0 has no marks.
    run("INSERT INTO dapp_glisttype (sid, sname, itype, appid, orderid) VALUES ('t2', 'App kind', 2, ?, 1)", {kApp});
    // The module's name for category 2 is still stored, so `App kind` shows which of the two wins.
    Value anonymous = only_item(0);
    EXPECT_EQ(anonymous["typename"], Value("App kind"));
    EXPECT_EQ(anonymous["minepraise"], Value(0));
    EXPECT_EQ(anonymous["favorites"], Value(0));
    EXPECT_FALSE(anonymous.has("favoritessid"));
    EXPECT_FALSE(anonymous.has("constraintlist"));
    // Only the one-item context adds the constraints, and the range comes out as the text "1", not
    // as a number.
    EXPECT_EQ(only_item(0, true)["constraintlist"]["rangetype"], Value("1"));
}

TEST_P(ListItemTest, AGonePublisherAndAnUnnamedCategoryShowTheDefaults) {
    add_note("n1", kGone, 1, 7);
    // This shape names no category column, so `itype` falls back to 0 although the note was saved
    // with kind 7.
    ListItemShape lean{.cmd = "notes", .with_app = false, .caption_column = "title", .with_readcount = false};
    Value item = fill_list_items(db(), kNoteTable, lean, {.viewer = kViewer, .moduleid = kModule},
                                 db().rowsa("SELECT * FROM list_notes"))[1];
    EXPECT_EQ(item["sname"], Value(kRemovedName));
    EXPECT_EQ(item["avatar"], Value(kRemovedUserAvatar));
    EXPECT_EQ(item["typename"], Value(""));
    EXPECT_EQ(item["itype"], Value(0));
    // `cmd` is missing although the shape sets it, because `with_app = false` drops it together
    // with `appid`.
    for (const char* left_out : {"appid", "cmd", "abstract", "readcount", "files"})
        EXPECT_FALSE(item.has(left_out)) << left_out;
}

TEST_P(ListItemTest, PagesCountUpAndNeverDivideByZero) {
    // The ids run from `n100` to `n120`, each a minute newer than the one before.
    for (int i = 0; i < 21; ++i) add_note("n" + std::to_string(100 + i), kWriter, i);
    struct Case {
        int64_t page;
        size_t items;
    };
    // Pages count from 0: 21 notes at 10 a page give 10, 10 and 1, so `total` is 3. Page 3 is past
    // the end and comes back empty with the totals unchanged.
    for (Case c : {Case{0, 10}, Case{1, 10}, Case{2, 1}, Case{3, 0}}) {
        Value reply = list(kViewer, Value::of({{"page", c.page}, {"pagesize", 10}}));
        EXPECT_EQ(reply["glist"].seq_len(), c.items) << c.page;
        EXPECT_EQ(reply["total"], Value(3));
        EXPECT_EQ(reply["recordcount"], Value(21));
        EXPECT_EQ(reply["page"], Value(c.page));
    }
    // Newest first.
    EXPECT_EQ(list(kViewer, Value::of({{"pagesize", 10}}))["glist"][1]["sid"], Value("n120"));
    // A page size of 0 is refused while the request is read, before the page total is worked out.
    // An oversized one is lowered to the cap instead.
    EXPECT_THROW(read_list_page(settings_, Value::of({{"pagesize", 0}}), 10), std::invalid_argument);
    EXPECT_EQ(read_list_page(settings_, Value::of({{"pagesize", 1000000}}), 10).pagesize, kDefaultMaxListRows);
    // A negative page or size is not refused: the list is empty, but the count of matching rows is
    // still reported.
    for (Value request : {Value::of({{"page", -1}, {"pagesize", 10}}), Value::of({{"page", 0}, {"pagesize", -5}})}) {
        Value reply = list(kViewer, request);
        EXPECT_EQ(reply["glist"], Value::record());
        EXPECT_EQ(reply["recordcount"], Value(21));
    }
    // The viewer has published nothing, so this filter matches no rows and the total is 0 pages.
    Value none = list(kViewer, Value::of({{"pagesize", 10}, {"releasetype", kReleasePerson}, {"releaseitem", kViewer}}));
    EXPECT_EQ(none["glist"], Value::record());
    EXPECT_EQ(none["total"], Value(0));
}

TEST_P(ListItemTest, AViewerZeroSeesOnlyPublicItems) {
    add_note("open", kWriter, 1);
    // Inserted by hand because `add_note` makes every note public. The scope saved next gives no
    // `rangetype`.
    run("INSERT INTO list_notes (itemid, vyid, title, appid) VALUES ('own', ?, 'own', ?)", {kWriter, kApp});
    save_flat_scope(db(), read_flat_scope(Value::of({{"releasetype", 1}, {"releaseitem", kWriter}}), kApp, false),
                    kWriter, "own");
    EXPECT_EQ(list(0, Value::record())["recordcount"], Value(1));
    // The writer sees both notes, while another signed-in viewer sees no more than viewer 0 does.
    EXPECT_EQ(list(kWriter, Value::record())["recordcount"], Value(2));
    EXPECT_EQ(list(kViewer, Value::record())["recordcount"], Value(1));
}

TEST_P(ListItemTest, OnlyAnAdministratorSavesAReviewStateAbovePending) {
    struct Case {
        Value asked;
        bool admin;
        int64_t stored;
        int64_t examine;
    };
    int n = 0;
    // Without administrator rights a missing state and a 5 are both stored as 1, while 0 is kept
    // and answered with the code -3. An administrator's 5 and 4 are stored as asked.
    for (const Case& c : {Case{Value(), false, 1, 1}, Case{5, false, 1, 1}, Case{0, false, 0, -3},
                          Case{5, true, 5, 1}, Case{4, true, 4, 1}}) {
        std::string id = "r" + std::to_string(n++);
        Value request = Value::of({{"releasetype", 1}, {"releaseitem", kWriter}, {"examinevyid", kViewer}});
        request.set("examinestatus", c.asked);
        Value codes = save_flat_scope(db(), read_flat_scope(request, kApp, c.admin), kWriter, id);
        EXPECT_EQ(codes["examine"], Value(c.examine)) << id;
        EXPECT_EQ(numint(extension_of(id)["examinestatus"]), c.stored) << id;

        // The same case goes through the second way of saving. The prefix gives it an id of its
        // own, so `r1` and `pr1` have separate extension rows.
        std::string typed = "p" + id;
        Value constraints = Value::of({{"examinevyid", kViewer}});
        constraints.set("examinestatus", c.asked);
        Value more = save_protocol3_scope(db(), typed, kWriter, Value::of({{"appid", kApp}, {"operid", 0}}),
                                          constraints, c.admin);
        EXPECT_EQ(more["examine"], Value(c.examine)) << typed;
        EXPECT_EQ(numint(extension_of(typed)["examinestatus"]), c.stored) << typed;
    }
    // Constraints alone are not enough: a request without permissions is refused with an
    // exception.
    EXPECT_THROW(require_permissions(Value::of({{"constraints", Value::record()}})), std::invalid_argument);
}

TEST_P(ListItemTest, EditsOfBothKindsKeepLikesCommentsAndCounts) {
    add_note("flat", kWriter, 1);
    Value permissions = Value::of({{"appid", kApp}, {"operid", 0}});
    save_protocol3_scope(db(), "typed", kWriter, permissions, Value::record(), false);
    for (const char* id : {"flat", "typed"}) {
        run("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid) VALUES (?, ?, ?, 0, ?)",
            {std::string("like-") + id, kApp, id, kViewer});
        // Recounts from the like just inserted and stores the result, so there is a count of 1
        // that the edits below could lose.
        ASSERT_EQ(setcommentscount(db(), kApp, id), 1);
    }
    Value edit = Value::of({{"edittype", kEditChange}, {"rangetype", kRangePublic}, {"releasetype", 1},
                            {"releaseitem", kWriter}});
    EXPECT_EQ(save_flat_scope(db(), read_flat_scope(edit, kApp, false), kWriter, "flat")["constraint"], Value(1));
    // The typed way marks an edit through `operid` in the permissions, where the flat way uses
    // `edittype` in the request.
    permissions.set("operid", kOperEdit);
    EXPECT_EQ(save_protocol3_scope(db(), "typed", kWriter, permissions, Value::of({{"rangetype", 1}}), false),
              Value::of({{"constraint", 1}, {"release", 1}, {"examine", 1}}));
    for (const char* id : {"flat", "typed"}) {
        EXPECT_EQ(rows_of("plugin_comments", id), 1) << id;
        EXPECT_EQ(numint(extension_of(id)["praisecount"]), 1) << id;
        // Exactly one row means that the edit neither added a second extension row nor removed the
        // first.
        EXPECT_EQ(rows_of("plugin_extension", id), 1) << id;
    }
}

TEST_P(ListItemTest, AnItemIdCountsOnlyUnderItsOwnTableAndApp) {
    add_note("mine", kWriter, 1);
    run("INSERT INTO activities (sid, vyid, actcaption) VALUES ('act-1', ?, 'x'), ('act-2', ?, 'y')",
        {kWriter, kWriter});
    save_flat_scope(db(), read_flat_scope(Value::of({{"releasetype", 1}, {"releaseitem", kWriter}}), "activity", false),
                    kWriter, "act-1");
    // Saved under another app, so `act-2` exists in the table and still must not be found as an
    // "activity".
    save_flat_scope(db(), read_flat_scope(Value::of({{"releasetype", 1}, {"releaseitem", kWriter}}), "other", false),
                    kWriter, "act-2");
    struct Case {
        const ItemTable* table;
        const char* id;
        const char* appid;
        bool found;
    };
    // An id has to match both the table and the app: `mine` is found under its own app but not
    // under "activity", nor in the activities table. An empty id finds nothing.
    for (const Case& c : {Case{&kNoteTable, "mine", kApp, true}, Case{&kNoteTable, "mine", "activity", false},
                          Case{&kNoteTable, "act-1", kApp, false}, Case{&kActivityTable, "act-1", "activity", true},
                          Case{&kActivityTable, "act-2", "activity", false}, Case{&kActivityTable, "", "activity", false},
                          Case{&kActivityTable, "mine", kApp, false}}) {
        Value row = find_app_item(db(), *c.table, c.id, c.appid);
        EXPECT_EQ(row.is_present(), c.found) << c.table->table << " " << c.id << " " << c.appid;
        if (c.found) {
            EXPECT_EQ(request_text(row[c.table->key_column]), c.id);
        }
    }
}

TEST_P(ListItemTest, ADeleteTakesThePluginRowsItIsToldAndThenTheRow) {
    add_note("n1", kWriter, 1);
    add_note("n2", kWriter, 2);
    for (const char* id : {"n1", "n2"})
        run("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid) VALUES (?, ?, ?, 1, ?)",
            {std::string("c-") + id, kApp, id, kViewer});
    EXPECT_EQ(delete_item(db(), kNoteTable, "n1"), Value::of({{"result", 1}, {"status", true}}));
    // Turning `extension` off spares only the `plugin_extension` row. The comments and constraints
    // of `n2` go as they do for `n1`.
    EXPECT_EQ(delete_item(db(), kNoteTable, "n2", {.extension = false}), Value::of({{"result", 1}, {"status", true}}));
    for (const char* table : {"plugin_comments", "plugin_constraint"}) {
        EXPECT_EQ(rows_of(table, "n1"), 0) << table;
        EXPECT_EQ(rows_of(table, "n2"), 0) << table;
    }
    EXPECT_EQ(rows_of("plugin_extension", "n1"), 0);
    EXPECT_EQ(rows_of("plugin_extension", "n2"), 1);
    EXPECT_EQ(rows_of("list_notes", "n1", "itemid"), 0);
    // `result` is the number of item rows removed, so deleting again gives 0 and is still a
    // success. Only a failing statement, as with the unknown table below, turns `status` false.
    EXPECT_EQ(delete_item(db(), kNoteTable, "n1"), Value::of({{"result", 0}, {"status", true}}));
    EXPECT_EQ(delete_item(db(), {.table = "no_such_table"}, "n1")["status"], Value(false));
}

// Repeats each test of the fixture for every database label.
INSTANTIATE_TEST_SUITE_P(Content, ListItemTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
