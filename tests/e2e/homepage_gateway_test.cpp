// Organisation homepages on a running node, on each test database: pages made, copied, edited
// and deleted, their content written and read back, and a whole page assembled, all through the
// gateway's "homepage" module; the replies and the node's rows are what is checked.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"
#include "e2e/chat_users.h"
#include "e2e/content_node.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Drives homepage calls as the two organisation creators, a stranger and an administrator, then
// compares the replies with rows read straight from the database. Set-up seeds accounts, two
// organisations without pages and two apps; most cases then make a page with `add_page` and work
// on the sid it returns. Calls take two roads: `homepage` sends the fields as they are, while
// `page_request` first attaches the permissions and constraints used for adding, copying, editing
// and listing pages. Many checks count a whole table without a filter, so they depend on each case
// starting with no pages.
constexpr const char* kHost = "pages.example.org";
constexpr const char* kApp = "homepage-app";
constexpr int64_t kCreatorA = 7100;
constexpr int64_t kCreatorB = 7101;
constexpr int64_t kStranger = 7102;
constexpr int64_t kOrgA = 810188;
constexpr int64_t kOrgB = 810189;
// Number of threads that race to add a page for the same organisation; one may win and the other
// seven must be refused.
constexpr int kParallelAdds = 8;

class HomepageGateway : public ContentNode {
protected:
    // The base set-up comes first because the rows below are written through the database it works
    // with.
    void SetUp() override {
        ContentNode::SetUp();
        for (int64_t vyid : {kCreatorA, kCreatorB, kStranger, kAdmin}) add_account(*db_, vyid);
        // `createvyid` decides who owns an organisation's page: creator A holds 810188 and creator
        // B 810189. The stranger and the administrator create neither, so a refusal or a
        // permission for them cannot come from this column.
        run("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid) VALUES (?, 'A Works', 1, ?), (?, 'B Works', 1, "
            "?)",
            {kOrgA, kCreatorA, kOrgB, kCreatorB});
        // `hp` is the app that pages belong to, and its module is the one `page_request` names.
        // `linked` is what columns, modules and linked dapps point at; its type 5, icon and source
        // are distinct values, so a reply that shows them must have taken them from this row.
        run("INSERT INTO dapp (sid, appid, title, dappmodule, apptype, appicon, dappsrc) VALUES "
            "('hp', ?, 'Pages', 'mod-hp', 3, '/hp.png', '{}'), ('linked', 'linked-app', 'Linked', 'mod-l', 5, "
            "'/l.png', 'src')",
            {kApp});
    }
    std::string more_settings() const override {
        return std::string("[server]\nbind = \"127.0.0.1\"\nweb_port = 0\nport = 0\nudp_port = 0\nhost = \"") + kHost +
               "\"\n\n";
    }

    // A function of the "homepage" module as `vyid`: the record it returned.
    Value homepage(int64_t vyid, const std::string& function, Value fields) {
        return call("homepage", function, vyid, std::move(fields));
    }
    // A page request of the type-3 road, with the app's permissions and a public scope.
    Value page_request(int64_t vyid, const std::string& function, Value fields, int64_t operid = 0) {
        // `operid` stays 0 for add, copy and list, and the edits pass 1. `fields` is a by-value
        // parameter, so the two extra keys are set on this function's own argument.
        fields.set("permissions", Value::of({{"modid", "mod-hp"}, {"appid", kApp}, {"operid", operid}}));
        fields.set("constraints", Value::of({{"rangetype", 1}}));
        return homepage(vyid, function, std::move(fields));
    }
    // The title carries the organisation id, such as "Home of 810189", which a later case uses to
    // prove that a refused edit changed nothing. The check is an EXPECT because ASSERT cannot be
    // used in a function that returns a value; after a failed add the caller goes on with whatever
    // sid came back.
    std::string add_page(int64_t vyid, int64_t orgid) {
        Value added =
            page_request(vyid, "add", Value::of({{"orgid", orgid}, {"title", "Home of " + std::to_string(orgid)}}));
        EXPECT_EQ(added["result"], Value(0)) << json_write(added);
        return request_text(added["sid"]);
    }
};

TEST_P(HomepageGateway, AddGivesOnePageWithItsHomeColumnBannerAndAddress) {
    std::string sid = add_page(kCreatorA, kOrgA);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepagemenu WHERE pageid = ? AND sname = '首页' AND itype = 2",
                        {sid}),
              1);
    // The same count without the name and type filter: together the two show that the home column
    // is the only column a new page gets.
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepagemenu WHERE pageid = ?", {sid}), 1);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepagebanner WHERE pageid = ? AND spic = "
                        "'/img/homepage/defaultbanner.png'",
                        {sid}),
              1);
    // The address is stored on the organisation's own row and is built from the organisation id,
    // not from the page's sid.
    EXPECT_EQ(db_->first("SELECT homepage FROM orgreg WHERE orgid = ?", {kOrgA}).row["homepage"],
              Value(std::string("https://") + kHost + "/homepage.html#/?id=810188&type=1"));
    // The plugin row is tied to the page through `dappuuid`, which holds the page's sid.
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM plugin_extension WHERE dappuuid = ?", {sid}), 1);

    // `code` is the expected `result`; `status` has no field because it must be false for each
    // refusal.
    struct Refused {
        int64_t vyid;
        const char* function;
        Value fields;
        int64_t code;
    };
    // Organisation A has a page by now and B has none, which isolates the reason for each code. A
    // second page gives -4 whether added or copied, a caller who did not create the organisation
    // -3, a zero organisation or a missing `copysid` -1, and a source page that does not exist -5.
    // The stranger tries B on purpose, since A would also qualify for -4.
    const Refused cases[] = {
        {kCreatorA, "add", Value::of({{"orgid", kOrgA}}), -4},
        {kCreatorA, "copy", Value::of({{"orgid", kOrgA}, {"copysid", sid}}), -4},
        {kStranger, "add", Value::of({{"orgid", kOrgB}}), -3},
        {kCreatorA, "add", Value::of({{"orgid", 0}}), -1},
        {kCreatorB, "copy", Value::of({{"orgid", kOrgB}, {"copysid", "no-such-page"}}), -5},
        {kCreatorB, "copy", Value::of({{"orgid", kOrgB}}), -1},
    };
    for (const Refused& refused : cases) {
        Value reply = page_request(refused.vyid, refused.function, refused.fields);
        EXPECT_EQ(reply["result"], Value(refused.code)) << refused.function << " " << json_write(reply);
        EXPECT_EQ(reply["status"], Value(false));
    }
    // Counted over the whole tables, so a refused add or copy that left a page or a home column
    // behind would show up under any id.
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepageindex"), 1);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepagemenu"), 1);

    // A save without the type-3 permissions cannot be served.
    EXPECT_EQ(route("homepage", "add", kCreatorB, Value::of({{"orgid", kOrgB}}))["op"], Value("error"));
    // Creator B owns an organisation that still has no page, so nothing but the absent permissions
    // and constraints stands in the way, and no row may be left by the failed request.
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepageindex"), 1);
}

TEST_P(HomepageGateway, CopyTakesTheContentButNeverTheLinkedDapps) {
    // The source page gets one row of each kind: banner and home column from the add, then a
    // module, a service block and a linked dapp.
    std::string from = add_page(kCreatorA, kOrgA);
    EXPECT_EQ(homepage(kCreatorA, "addmodule",
                       Value::of({{"pageid", from}, {"sname", "News"}, {"appid", "linked-app"}}))["status"],
              Value(true));
    EXPECT_EQ(homepage(kCreatorA, "editservice",
                       Value::of({{"pageid", from}, {"srvtel", "123"}, {"srvdisplay", 1}}))["result"],
              Value(1));
    EXPECT_EQ(homepage(kCreatorA, "adduserdapp", Value::of({{"pageid", from}, {"appid", "linked-app"}}))["status"],
              Value(true));

    // Creator B copies a page of organisation A: the caller must own the target organisation, not
    // the source page.
    Value copied = page_request(kCreatorB, "copy", Value::of({{"orgid", kOrgB}, {"copysid", from}, {"title", "B"}}));
    ASSERT_EQ(copied["result"], Value(0)) << json_write(copied);
    std::string sid = request_text(copied["sid"]);
    // Exactly one row per table also rules out a copy that adds the default banner and home column
    // on top of the copied ones, which would give 2. The table name is joined into the text
    // because SQL cannot bind it as a parameter.
    for (const char* table : {"dapp_homepagebanner", "dapp_homepagemenu", "dapp_homepagemodule", "dapp_homepagedetial"})
        EXPECT_EQ(number_of(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE pageid = ?", {sid}), 1)
            << table;
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepgaeuserapp WHERE pageid = ?", {sid}), 0);
    // Row counts alone do not prove the content came along, so the service values set on the
    // source are read back from the copy.
    Value service = homepage(kStranger, "getservice", Value::of({{"pageid", sid}}));
    EXPECT_EQ(service["srvinfo"]["srvtel"], Value("123")) << json_write(service);
    EXPECT_EQ(service["srvinfo"]["srvdisplay"], Value(1));
}

TEST_P(HomepageGateway, OnlyTheOrganisationsCreatorEditsAndDeletesItsPage) {
    std::string a = add_page(kCreatorA, kOrgA);
    std::string b = add_page(kCreatorB, kOrgB);
    // One like (`itype` 0) and one comment (`itype` 1) hang on page B. They have to survive the
    // edit and the refused delete, and go with the page when its owner deletes it.
    run("INSERT INTO plugin_comments (sid, dappid, dappuuid, vyid, itype, createdate) VALUES "
        "('like-1', ?, ?, ?, 0, '2026-01-01 00:00:00'), ('comment-1', ?, ?, ?, 1, '2026-01-01 00:00:00')",
        {kApp, b, kStranger, kApp, b, kStranger});

    // Creator A names an organisation that is really his, so a check of the request's `orgid`
    // alone would let this through; the page's own organisation has to count.
    Value foreign = page_request(kCreatorA, "edit", Value::of({{"sid", b}, {"orgid", kOrgA}, {"title", "Taken"}}), 1);
    EXPECT_EQ(foreign["result"], Value(-3)) << json_write(foreign);
    // The reverse claim: the organisation matches the page but the caller did not create it, and
    // the code is the same -3.
    Value own_org_claim =
        page_request(kCreatorA, "edit", Value::of({{"sid", b}, {"orgid", kOrgB}, {"title", "Taken"}}), 1);
    EXPECT_EQ(own_org_claim["result"], Value(-3)) << json_write(own_org_claim);
    EXPECT_EQ(db_->first("SELECT title FROM dapp_homepageindex WHERE sid = ?", {b}).row["title"],
              Value("Home of 810189"));

    Value edited = page_request(kCreatorB, "edit", Value::of({{"sid", b}, {"orgid", kOrgB}, {"title", "New"}}), 1);
    EXPECT_EQ(edited["result"], Value(0)) << json_write(edited);
    EXPECT_EQ(db_->first("SELECT title FROM dapp_homepageindex WHERE sid = ?", {b}).row["title"], Value("New"));
    // An edit keeps the page's sid and its likes and comments; saving by deleting and inserting
    // again must not lose them.
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ?", {b}), 2);

    Value stranger = homepage(kStranger, "delete", Value::of({{"sid", b}}));
    EXPECT_EQ(stranger["status"], Value(false)) << json_write(stranger);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepageindex WHERE sid = ?", {b}), 1);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ?", {b}), 2);

    // An id that names no page, even one with another item's plugin rows, deletes nothing.
    run("INSERT INTO plugin_comments (sid, dappid, dappuuid, vyid, itype, createdate) VALUES "
        "('news-like', 'news', 'no-such-page', ?, 0, '2026-01-01 00:00:00')",
        {kStranger});
    // Deleting an unknown id is not an error: `result` 0 means no page was removed, `status` is
    // still true and the id is echoed. The caller is a stranger, so clearing plugin rows by id
    // before finding the page would let anyone wipe another item's likes.
    Value unknown = homepage(kStranger, "delete", Value::of({{"sid", "no-such-page"}}));
    EXPECT_EQ(unknown["result"], Value(0)) << json_write(unknown);
    EXPECT_EQ(unknown["status"], Value(true));
    EXPECT_EQ(unknown["sid"], Value("no-such-page"));
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = 'no-such-page'"), 1);

    // Service staff belong to the organisation, not to the page, so this row must outlive the
    // page.
    run("INSERT INTO orgservice (sid, orgid, vyid, sname, orderid, type, status) VALUES ('staff', ?, ?, 'Desk', 0, 0, "
        "0)",
        {kOrgB, kCreatorB});
    Value deleted = homepage(kCreatorB, "delete", Value::of({{"sid", b}}));
    EXPECT_EQ(deleted["result"], Value(1)) << json_write(deleted);
    // The page's banner and home column go with it, leaving no rows that point at a missing page.
    for (const char* table : {"dapp_homepagebanner", "dapp_homepagemenu"})
        EXPECT_EQ(number_of(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE pageid = ?", {b}), 0) << table;
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ?", {b}), 0);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM orgservice WHERE orgid = ?", {kOrgB}), 1);
    EXPECT_EQ(homepage(kStranger, "info", Value::of({{"orgid", kOrgB}}))["result"], Value(-1));
    // The organisation keeps its address after the delete; as it holds only the organisation id,
    // it also fits a page made later.
    EXPECT_EQ(db_->first("SELECT homepage FROM orgreg WHERE orgid = ?", {kOrgB}).row["homepage"],
              Value(std::string("https://") + kHost + "/homepage.html#/?id=810189&type=1"));

    // An administrator may delete any page.
    EXPECT_EQ(homepage(kAdmin, "delete", Value::of({{"sid", a}}))["result"], Value(1));
}

TEST_P(HomepageGateway, InfoShowsThePageItsShownMenuAndAddress) {
    std::string sid = add_page(kCreatorA, kOrgA);
    // `status` 1 hides a column, so only the home column made by the add may appear in the menu
    // below.
    homepage(kCreatorA, "addmenu", Value::of({{"pageid", sid}, {"sname", "Hidden"}, {"status", 1}, {"orderid", 5}}));
    Value info = homepage(kStranger, "info", Value::of({{"sid", sid}}));
    ASSERT_EQ(info["result"], Value(1)) << json_write(info);
    EXPECT_EQ(info["sinfo"]["modid"], Value("mod-hp"));
    // The range was sent as the number 1 and comes back as the text "1"; the comparison is with
    // text on purpose.
    EXPECT_EQ(info["sinfo"]["constraintlist"]["rangetype"], Value("1")) << json_write(info);
    EXPECT_EQ(info["menulist"].seq_len(), 1u);
    EXPECT_EQ(info["homepage"], Value(std::string("https://") + kHost + "/homepage.html#/?id=810188&type=1"));
    EXPECT_EQ(homepage(kStranger, "info", Value::of({{"sid", ""}, {"orgid", 0}}))["result"], Value(-1));
}

TEST_P(HomepageGateway, ContentWritersCheckTheirFieldsAndTheOwner) {
    std::string sid = add_page(kCreatorA, kOrgA);
    struct Case {
        int64_t vyid;
        const char* function;
        Value fields;
        Value result;
        bool status;
    };
    // The first five rows come from the owner, so only a missing field can refuse them: -2 for
    // `editmenu` without a `sid`, -1 for the others. The rest carry their ids and give -403, both
    // for a stranger and for the owner naming an organisation or banner that does not exist. An
    // unknown target is thus answered like a foreign one.
    const Case cases[] = {
        {kCreatorA, "editmenu", Value::of({{"sname", "x"}}), -2, false},
        {kCreatorA, "editbanner", Value::of({{"url", "x"}}), -1, false},
        {kCreatorA, "editmodule", Value::of({{"sid", "some"}}), -1, false},
        {kCreatorA, "addbanner", Value::of({{"url", "x"}}), -1, false},
        {kCreatorA, "editservice", Value::of({{"srvtel", "1"}}), -1, false},
        {kStranger, "addbanner", Value::of({{"pageid", sid}, {"spic", "/evil.png"}}), -403, false},
        {kStranger, "addserviceonline", Value::of({{"orgid", kOrgA}, {"vyid", kStranger}}), -403, false},
        {kCreatorA, "addserviceonline", Value::of({{"orgid", 999999}, {"vyid", kStranger}}), -403, false},
        {kCreatorA, "delbanner", Value::of({{"sid", "no-such-banner"}}), -403, false},
    };
    for (const Case& c : cases) {
        Value reply = homepage(c.vyid, c.function, c.fields);
        EXPECT_EQ(reply["result"], c.result) << c.function << " " << json_write(reply);
        EXPECT_EQ(reply["status"], Value(c.status)) << c.function << " " << json_write(reply);
    }
    // A non-numeric `orderid` fails the whole request instead of returning a record with a code,
    // so this goes through `route` and looks at `op`.
    EXPECT_EQ(route("homepage", "addbanner", kCreatorA, Value::of({{"pageid", sid}, {"orderid", "first"}}))["op"],
              Value("error"));
    // The one banner is the default from the add; none of the refused calls wrote a row.
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepagebanner"), 1);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM orgservice"), 0);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepagedetial"), 0);

    // A column's fields are set by its edit; hidden columns show only when asked for.
    Value added = homepage(kCreatorA, "addmenu", Value::of({{"pageid", sid}, {"sname", "Old"}, {"orderid", 2}}));
    EXPECT_EQ(added["result"], Value(1)) << json_write(added);
    // The column is found by its name, so this lookup has to run before the edit below renames it
    // from "Old" to "Hidden".
    std::string column = request_text(db_->first("SELECT sid FROM dapp_homepagemenu WHERE sname = 'Old'").row["sid"]);
    // One edit changes the name, visibility, linked app and order together; the order may be a
    // fraction, as 1.5 is accepted here.
    Value edited = homepage(
        kCreatorA, "editmenu",
        Value::of({{"sid", column}, {"sname", "Hidden"}, {"status", 1}, {"appid", "linked-app"}, {"orderid", 1.5}}));
    EXPECT_EQ(edited["result"], Value(1)) << json_write(edited);
    // For `getmenulist`, `sid` is the page's id, not a column's. Without a `status` the hidden
    // column is left out.
    Value shown = homepage(kStranger, "getmenulist", Value::of({{"sid", sid}}));
    ASSERT_EQ(shown["menulist"].seq_len(), 1u) << json_write(shown);
    EXPECT_EQ(shown["menulist"][1]["sname"], Value("首页"));
    // Passing `status` 1 widens the list to shown and hidden columns; it does not select the
    // hidden ones alone, hence 2 rows and not 1.
    Value all = homepage(kStranger, "getmenulist", Value::of({{"sid", sid}, {"status", 1}}));
    ASSERT_EQ(all["menulist"].seq_len(), 2u) << json_write(all);
    EXPECT_EQ(all["menulist"][2]["sname"], Value("Hidden"));
    // The type 5 is not stored by the edit: it comes from the linked app's row. The home column
    // has no such key at all.
    EXPECT_EQ(all["menulist"][2]["apptype"], Value(5));
    EXPECT_FALSE(all["menulist"][1].has("apptype"));

    // The service block is made on first use; the footer block stays unset until written.
    EXPECT_FALSE(homepage(kStranger, "getservice", Value::of({{"pageid", sid}})).has("srvinfo"));
    EXPECT_EQ(homepage(kCreatorA, "editservice", Value::of({{"pageid", sid}, {"srvemail", "desk@a"}}))["result"],
              Value(1));
    EXPECT_EQ(homepage(kStranger, "getservice", Value::of({{"pageid", sid}}))["srvinfo"]["srvemail"], Value("desk@a"));
    EXPECT_EQ(homepage(kCreatorA, "editorginfo", Value::of({{"pageid", sid}, {"orgfax", "55"}}))["result"], Value(1));
    // The footer reply uses the same key, `srvinfo`, as the service reply.
    Value footer = homepage(kStranger, "getorginfo", Value::of({{"pageid", sid}}));
    EXPECT_EQ(footer["srvinfo"]["orgfax"], Value("55")) << json_write(footer);
    // Service and footer blocks share one detail row per page, so writing `orgfax` must leave
    // `srvemail` alone and must not add a second row.
    EXPECT_EQ(homepage(kStranger, "getservice", Value::of({{"pageid", sid}}))["srvinfo"]["srvemail"], Value("desk@a"));
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepagedetial WHERE pageid = ?", {sid}), 1);

    // Staff: a non-member shows without a name.
    run("INSERT INTO orguser (orgid, vyid, vyname, usertype) VALUES (?, ?, 'Desk A', 0)", {kOrgA, kCreatorA});
    // Only creator A has a member row, yet both can be entered as staff.
    for (int64_t staff : {kCreatorA, kStranger})
        EXPECT_EQ(homepage(kCreatorA, "addserviceonline",
                           Value::of({{"orgid", kOrgA}, {"vyid", staff}, {"sname", "s"}}))["result"],
                  Value(1));
    Value staff = homepage(kStranger, "listserviceonline", Value::of({{"orgid", kOrgA}}));
    ASSERT_EQ(staff["slist"].seq_len(), 2u) << json_write(staff);
    // Lists count from 1. The order of the two entries is not assumed: each row must have `vyname`
    // exactly when its `vyid` is creator A's.
    for (size_t i = 1; i <= 2; ++i) {
        const Value& row = staff["slist"][int64_t(i)];
        EXPECT_EQ(row.has("vyname"), row["vyid"] == Value(kCreatorA)) << json_write(row);
    }
    std::string stranger_entry =
        request_text(db_->first("SELECT sid FROM orgservice WHERE vyid = ?", {kStranger}).row["sid"]);
    // Being the person listed gives no right to remove the entry; only the organisation's creator
    // succeeds in the next call.
    EXPECT_EQ(homepage(kStranger, "delserviceonline", Value::of({{"sid", stranger_entry}}))["result"], Value(-403));
    EXPECT_EQ(homepage(kCreatorA, "delserviceonline", Value::of({{"sid", stranger_entry}}))["result"], Value(1));
}

TEST_P(HomepageGateway, AWholePageAssembledLeavesOutHiddenRows) {
    // These three calls take the causes of failure one at a time, so their order matters: no
    // organisation gives -1, a missing `homepageapp` parameter -2, and an organisation without a
    // page -3.
    EXPECT_EQ(homepage(kStranger, "gethomepagelocal", Value::of({{"orgid", 0}}))["result"], Value(-1));
    EXPECT_EQ(homepage(kStranger, "gethomepagelocal", Value::of({{"orgid", kOrgA}}))["result"], Value(-2));
    // The parameter names the app the pages belong to. The same running node answers differently
    // before and after this row, so its absence must not be remembered.
    run("INSERT INTO sys_parameter (sid, paramname, paramtype, paramalias, paramvalue) VALUES "
        "('hpa', 'homepageapp', 1, 'homepage', '{\"appid\":\"homepage-app\"}')");
    EXPECT_EQ(homepage(kStranger, "gethomepagelocal", Value::of({{"orgid", kOrgA}}))["result"], Value(-3));

    std::string sid = add_page(kCreatorA, kOrgA);
    // Each kind of content is made twice, once shown (0) and once hidden (1), so a list that
    // forgets to filter has one row too many.
    for (int64_t status : {0, 1}) {
        homepage(kCreatorA, "addmenu", Value::of({{"pageid", sid}, {"sname", "m"}, {"status", status}}));
        homepage(kCreatorA, "addmodule", Value::of({{"pageid", sid}, {"appid", "linked-app"}, {"status", status}}));
        homepage(kCreatorA, "adduserdapp", Value::of({{"pageid", sid}, {"appid", "linked-app"}, {"status", status}}));
        homepage(kCreatorA, "addserviceonline", Value::of({{"orgid", kOrgA}, {"vyid", kCreatorA}, {"status", status}}));
    }
    Value page = homepage(kStranger, "gethomepagelocal", Value::of({{"orgid", kOrgA}}));
    ASSERT_EQ(page["result"], Value(1)) << json_write(page);
    EXPECT_EQ(page["pageinfo"]["sid"], Value(sid));
    EXPECT_EQ(page["bannerlist"]["slist"].seq_len(), 1u);
    EXPECT_EQ(page["menulist"]["menulist"].seq_len(), 2u);  // the home column and the shown one
    EXPECT_EQ(page["modulelist"]["modulel"].seq_len(), 1u);
    // The source text and, below, the icon are read from the linked app's row; neither was sent
    // when the module and the dapp were added.
    EXPECT_EQ(page["modulelist"]["modulel"][1]["dappsrc"], Value("src"));
    EXPECT_EQ(page["dapplist"]["slist"].seq_len(), 1u);
    EXPECT_EQ(page["dapplist"]["slist"][1]["appicon"], Value("/l.png"));
    EXPECT_EQ(page["listserviceonline"]["slist"].seq_len(), 1u) << json_write(page);
    // No service or footer block was written in this case: the service part still reports success,
    // while the footer part has no `srvinfo`.
    EXPECT_EQ(page["serviceinfo"]["result"], Value(1));
    EXPECT_FALSE(page["bottominfo"].has("srvinfo"));
}

TEST_P(HomepageGateway, TheListShowsThePagesTheViewerMaySeeOldestLast) {
    // The loop runs to `kVisible` inclusive and makes 12 pages: 0 to 10 are public and 11 is
    // private. Eleven visible pages is the smallest number that spills over a page size of 10.
    constexpr int kVisible = 11;
    std::vector<std::string> pages;
    for (int i = 0; i <= kVisible; ++i) {
        // Every page needs an organisation of its own, 820000 to 820011, because a second page for
        // the same one is refused.
        int64_t orgid = 820000 + i;
        run("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid) VALUES (?, 'Org', 1, ?)", {orgid, kCreatorA});
        // Built by hand instead of through `page_request`, which always sets a public range.
        Value fields = Value::of({{"orgid", orgid}, {"title", "Page " + std::to_string(i)}});
        fields.set("permissions", Value::of({{"modid", "mod-hp"}, {"appid", kApp}, {"operid", 0}}));
        fields.set("constraints", Value::of({{"rangetype", i == kVisible ? 0 : 1}}));  // the last one private
        Value added = homepage(kCreatorA, "add", fields);
        ASSERT_EQ(added["result"], Value(0)) << json_write(added);
        pages.push_back(request_text(added["sid"]));
        // Adds in quick succession could share a creation time and leave the order open, so each
        // page gets its own day. The zero is added below 10: `i` = 8 gives 2026-01-09 and `i` = 9
        // gives 2026-01-10, which keeps text order equal to date order.
        run("UPDATE dapp_homepageindex SET createdate = ? WHERE sid = ?",
            {"2026-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + " 10:00:00", pages.back()});
    }
    // The viewer's own like on the oldest page, expected back as `minepraise` 1.
    run("INSERT INTO plugin_comments (sid, dappid, dappuuid, vyid, itype, createdate) VALUES "
        "('like', ?, ?, ?, 0, '2026-02-01 00:00:00')",
        {kApp, pages[0], kStranger});

    // Page numbers start at 0. `total` counts pages and `recordcount` counts rows: 11 rows at 10
    // each make 2 pages.
    Value first = page_request(kStranger, "list", Value::of({{"page", 0}, {"pagesize", 10}}));
    EXPECT_EQ(first["total"], Value(2)) << json_write(first);
    EXPECT_EQ(first["recordcount"], Value(kVisible));
    ASSERT_EQ(first["glist"].seq_len(), 10u);
    // Newest first: page 10 leads. The private page 11 is newer still, so it would stand here if
    // it leaked into the list.
    EXPECT_EQ(first["glist"][1]["sid"], Value(pages[kVisible - 1]));
    Value last = page_request(kStranger, "list", Value::of({{"page", 1}, {"pagesize", 10}}));
    ASSERT_EQ(last["glist"].seq_len(), 1u) << json_write(last);
    const Value& oldest = last["glist"][1];
    EXPECT_EQ(oldest["sid"], Value(pages[0]));
    EXPECT_EQ(oldest["cmd"], Value("homepage"));
    EXPECT_EQ(oldest["caption"], Value("Page 0"));
    EXPECT_EQ(oldest["minepraise"], Value(1)) << json_write(oldest);
    EXPECT_EQ(oldest["favorites"], Value(0));
    EXPECT_EQ(oldest["url"], Value(std::string("https://") + kHost + "/homepage.html#/?id=820000&type=1"));
    EXPECT_FALSE(oldest.has("readcount"));

    // A page size of 0 gives no rows and 0 pages instead of failing on the division, while the
    // visible rows are still counted.
    Value empty = page_request(kStranger, "list", Value::of({{"pagesize", 0}}));
    EXPECT_EQ(empty["glist"].seq_len(), 0u) << json_write(empty);
    EXPECT_EQ(empty["total"], Value(0));
    EXPECT_EQ(empty["recordcount"], Value(kVisible));
    // The creator also sees the private page, so the count is 12 where the stranger got 11.
    EXPECT_EQ(page_request(kCreatorA, "list", Value::of({{"pagesize", 20}}))["recordcount"], Value(kVisible + 1));
}

TEST_P(HomepageGateway, ParallelAddsLeaveOnePage) {
    std::vector<std::thread> adds;
    // Sized before any thread starts and never resized: each thread writes only its own slot, so
    // no lock is needed.
    std::vector<Value> replies(kParallelAdds);
    // `i` is captured by value, because the loop goes on changing it while the threads run.
    for (int i = 0; i < kParallelAdds; ++i)
        adds.emplace_back([&, i] { replies[i] = page_request(kCreatorA, "add", Value::of({{"orgid", kOrgA}})); });
    // All threads are joined before the replies are read, so every slot is complete.
    for (std::thread& add : adds) add.join();
    int made = 0;
    // Which thread wins is not known, only that one does. The losers must get the same -4 as a
    // later second add, not a database error.
    for (const Value& reply : replies) {
        if (reply["result"] == Value(0)) {
            ++made;
        } else {
            EXPECT_EQ(reply["result"], Value(-4)) << json_write(reply);
        }
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepageindex WHERE orgid = ?", {kOrgA}), 1);
    // Unfiltered counts, so a losing add that wrote its home column or banner before being refused
    // would be noticed even under another page id.
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepagemenu"), 1);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dapp_homepagebanner"), 1);
}

// Runs each case above once per test database label, and `test_database_name` gives each run its
// name.
INSTANTIATE_TEST_SUITE_P(Homepage, HomepageGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
