// The supply and demand board through the gateway on each test database: posts, their
// reservations, own lists, deletion and the back office's review.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/lib/request_fields.h"
#include "e2e/content_node.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// SetUp gives the first two users an account row. The third has none, so lists must cope with a
// user whose name and picture are unknown.
constexpr int64_t kOwner = 6100301;
constexpr int64_t kOther = 6100302;
constexpr int64_t kNoAccount = 6100399;

class DemandGateway : public ContentNode {
protected:
    // The base fixture goes first because run() needs its database.
    void SetUp() override {
        ContentNode::SetUp();
        // The values are built from the id so that tests can spell them out: 6100302 becomes "user
        // 6100302", the phone "1396100302" and the picture "/a/6100302".
        for (int64_t vyid : {kOwner, kOther})
            run("INSERT INTO userreg (vyid, svyname, sphone, avatar, createdate) VALUES (?, ?, ?, ?, ?)",
                {vyid, "user " + std::to_string(vyid), "139" + std::to_string(vyid), "/a/" + std::to_string(vyid),
                 "2026-01-01 00:00:00"});
    }
    Value demand(const std::string& function, int64_t vyid, Value fields) {
        return call("demand", function, vyid, std::move(fields));
    }
    // A post written straight into the table, created on day `day` of April.
    void post(const std::string& sid, int64_t owner, int day, const std::string& title = "a post") {
        // The day is padded to two digits, so 9 gives "2026-04-09 09:00:00" and 10 gives
        // "2026-04-10 09:00:00"; without the zero the text would not sort by date. No audience or
        // publishing rows are written, unlike a post made with create().
        run("INSERT INTO demand (sid, stitle, scontent, vyid, itype, appid, createdate) VALUES (?, ?, 'text', ?, 1, "
            "'demand', ?)",
            {sid, title, owner, "2026-04-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 09:00:00"});
    }
    // One entry is returned per row, so comparing with a one-element vector checks the state and
    // also that no second row exists.
    std::vector<int64_t> reservation_states(const std::string& sid, int64_t vyid) {
        std::vector<int64_t> states;
        for (const Value& row : rows("SELECT status FROM demand_reserve WHERE demand_id = ? AND vyid = ?", {sid, vyid}))
            states.push_back(numint(row["status"]));
        return states;
    }
    // A post through demand_create: public, published in the owner's name unless `fields` say
    // otherwise; its sid.
    std::string create(int64_t owner, Value fields) {
        // These defaults make a public post published by its owner. The loop below then overwrites
        // them, so {"rangetype", 0} turns the same call into a private post.
        Value request = Value::of({{"itype", 1}, {"rangetype", 1}, {"releasetype", 1}, {"releaseitem", owner}});
        for (const auto& [key, value] : fields.as_record()) request.set(key, value);
        Value reply = demand("demand_create", owner, request);
        EXPECT_EQ(reply["result"], Value(0)) << json_write(reply);
        return reply["sid"].as_text();
    }
    // What an edit must leave alone: the post row and its plugin rows.
    Value snapshot(const std::string& sid) {
        // The three parts come from three tables, so two equal snapshots mean that none of these
        // columns changed. The creation date is not among them and is compared separately.
        return Value::of(
            {{"post", row_list(rows("SELECT stitle, vyid, itype, editdate FROM demand WHERE sid = ?", {sid}))},
             {"audience",
              row_list(rows("SELECT type, items FROM plugin_constraint WHERE dappuuid = ? ORDER BY id", {sid}))},
             {"extension", row_list(rows("SELECT appid, releasetype, releaseitem, examinestatus FROM plugin_extension "
                                         "WHERE dappuuid = ?",
                                         {sid}))}});
    }
    static std::vector<std::string> sids(const Value& list) {
        std::vector<std::string> found;
        // The order of the list is kept, so a comparison with the result also checks the sorting.
        for (const auto& [at, item] : list.as_record()) found.push_back(item["sid"].as_text());
        return found;
    }
};

TEST_P(DemandGateway, ReservingTogglesOneRowAndEveryStateIsListed) {
    post("p1", kOwner, 1);
    // The first call inserts a row with state 1, the second cancels it to 2 and the third sets it
    // back to 1. It stays one row throughout.
    for (int64_t expected : {1, 2, 1}) {
        // The `user_id` names the owner, yet the reservation must be stored for the user in the
        // token.
        EXPECT_EQ(demand("demand_sign", kOther, Value::of({{"sid", "p1"}, {"user_id", kOwner}})),
                  Value::of({{"signup_result", 1}, {"signup_status", true}}));
        EXPECT_EQ(reservation_states("p1", kOther), std::vector<int64_t>{expected}) << "the token's user reserves";
        // The expected list is the same on each pass, so a cancelled reservation is still listed.
        Value who = demand("demand_whocollection", kOwner, Value::of({{"sid", "p1"}}));
        EXPECT_EQ(who, Value::of({{"actlist", Value::list({Value::of({{"vyid", kOther},
                                                                      {"svyname", "user 6100302"},
                                                                      {"avatar", "/a/6100302"},
                                                                      {"sphone", "1396100302"}})})}}));
    }
    // A user without an account can reserve too. His entry comes second, after kOther's, and holds
    // nothing but his id.
    demand("demand_sign", kNoAccount, Value::of({{"sid", "p1"}}));
    Value who = demand("demand_whocollection", kOwner, Value::of({{"sid", "p1"}}));
    EXPECT_EQ(who["actlist"][2], Value::of({{"vyid", kNoAccount}})) << "no account, no names";
    // An empty list compares equal to an empty record.
    EXPECT_EQ(demand("demand_whocollection", kOwner, Value::of({{"sid", "none"}})),
              Value::of({{"actlist", Value::record()}}));
    // A made-up post id keeps no reservation.
    EXPECT_EQ(demand("demand_sign", kOther, Value::of({{"sid", "none"}}))["signup_status"], Value(false));
    EXPECT_EQ(reservation_states("none", kOther), std::vector<int64_t>{});
}

TEST_P(DemandGateway, ParallelReservationsOfOneUserKeepOneRow) {
    post("p1", kOwner, 1);
    std::vector<std::thread> threads;
    // All threads act as the same user on the same post, so they compete for the first insert. The
    // lambda captures by reference, which holds because the threads are joined before the function
    // ends.
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&] {
            Value reply = demand("demand_sign", kOther, Value::of({{"sid", "p1"}}));
            EXPECT_EQ(reply["signup_status"], Value(true)) << json_write(reply);
        });
    for (std::thread& thread : threads) thread.join();
    // An odd number of toggles turns state 1 into 2. One lost toggle would leave 1, and a second
    // insert would leave two rows.
    EXPECT_EQ(reservation_states("p1", kOther), std::vector<int64_t>{2}) << "one insert, then 19 toggles";
}

TEST_P(DemandGateway, OwnPostsAndStandingReservationsPageFromZero) {
    // The owner gets o1 to o5 on the first five days of April, so the expected order below is
    // oldest first.
    for (int i = 1; i <= 5; ++i) post("o" + std::to_string(i), kOwner, i);
    post("x1", kOther, 9);
    post("gone", kOther, 10);
    for (const char* sid : {"o1", "o2", "gone", "x1"}) demand("demand_sign", kOther, Value::of({{"sid", sid}}));
    // Of the four reservations only those on o1 and x1 remain: signing o2 again cancels it, and
    // the post "gone" is deleted while its reservation row stays.
    demand("demand_sign", kOther, Value::of({{"sid", "o2"}}));  // cancelled
    run("DELETE FROM demand WHERE sid = 'gone'");               // a reserved post deleted

    // `count` is compared with `totaltmp`, the number of matches, and `pages` with `total`. Pages
    // start at 0: five posts at 2 a page make 3 pages, and page 2 holds only o5. A page outside
    // the range is empty but keeps both totals. A negative page size gives an empty list and 0
    // pages.
    struct Case {
        const char* function;
        Value page, pagesize;
        std::vector<std::string> expected;
        int64_t count, pages;
    } cases[] = {
        {"demand_my", 0, 2, {"o1", "o2"}, 5, 3},
        {"demand_my", 2, 2, {"o5"}, 5, 3},
        {"demand_my", 3, 2, {}, 5, 3},
        {"demand_my", -1, 2, {}, 5, 3},
        {"demand_my", 0, -2, {}, 5, 0},
        {"demand_myreserve", 0, 10, {"o1", "x1"}, 2, 1},
        {"demand_myreserve", 1, 1, {"x1"}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + json_write(c.page) + " " + json_write(c.pagesize));
        // demand_my is asked by the user who wrote the posts, demand_myreserve by the one who
        // reserved them.
        int64_t user = std::string(c.function) == "demand_my" ? kOwner : kOther;
        Value reply = demand(c.function, user, Value::of({{"page", c.page}, {"pagesize", c.pagesize}}));
        EXPECT_EQ(sids(reply["actlist"]), c.expected);
        EXPECT_EQ(reply["totaltmp"], Value(c.count));
        EXPECT_EQ(reply["total"], Value(c.pages));
    }
    // The person shown with a reserved post is its author, not the user who reserved it.
    Value reserved = demand("demand_myreserve", kOther, Value::of({{"page", 0}, {"pagesize", 1}}));
    EXPECT_EQ(reserved["actlist"][1]["vyid"], Value(kOwner));
    EXPECT_EQ(reserved["actlist"][1]["svyname"], Value("user 6100301"));
    EXPECT_EQ(reserved["actlist"][1]["avatar"], Value("/a/6100301"));
    EXPECT_EQ(reserved["actlist"][1]["itype"], Value(1));
    // A page size of 0 is answered with an error, unlike the negative size above.
    for (const char* function : {"demand_my", "demand_myreserve"})
        expect_error_reply("demand", function, kOwner, Value::of({{"pagesize", 0}}));
}

TEST_P(DemandGateway, OnlyTheOwnerOrAnAdministratorDeletes) {
    post("p1", kOwner, 1);
    post("p2", kOwner, 2);
    demand("demand_sign", kOther, Value::of({{"sid", "p1"}}));
    // The `user_id` of the owner does not help another user. The refusal still has status true, so
    // only the result of 0 and the row count below tell that nothing was deleted.
    EXPECT_EQ(demand("demand_delete", kOther, Value::of({{"sid", "p1"}, {"user_id", kOwner}})),
              Value::of({{"result", 0}, {"status", true}}));
    EXPECT_EQ(count("demand"), 2);
    EXPECT_EQ(demand("demand_delete", kOwner, Value::of({{"sid", "p1"}})),
              Value::of({{"result", 1}, {"status", true}}));
    EXPECT_EQ(demand("demand_delete", kAdmin, Value::of({{"sid", "p2"}})),
              Value::of({{"result", 1}, {"status", true}}));
    EXPECT_EQ(count("demand"), 0);
    // The reservation on p1 outlives its post, which is why demand_myreserve has to leave out
    // reservations whose post is gone.
    EXPECT_EQ(count("demand_reserve"), 1) << "reservations stay";

    // The reply is fixed: the values sent under the same names are not echoed.
    for (const Value& sent : {Value::record(), Value::of({{"jwd", "x"}, {"strs", 9}})})
        EXPECT_EQ(demand("demand_jwd", kOther, sent), Value::of({{"jwd", "jwd"}, {"strs", 2}}));
}

TEST_P(DemandGateway, ANewPostIsRefusedBeforeAnythingIsWritten) {
    // A bad publisher gives -2 and an empty app id gives -1. The last case has both faults, so its
    // -1 shows that the app id is checked first.
    struct Case {
        const char* what;
        Value fields;
        int64_t result;
    } cases[] = {
        {"release type 0", Value::of({{"releasetype", 0}, {"releaseitem", kOwner}}), -2},
        {"no release type", Value::of({{"releaseitem", kOwner}}), -2},
        {"empty release item", Value::of({{"releasetype", 1}, {"releaseitem", ""}}), -2},
        {"empty app id first", Value::of({{"appid", ""}, {"releasetype", 0}}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value fields = c.fields;
        // Kind and title are valid in each case, so the refusal can only come from the fields of
        // the case itself.
        fields.set("itype", 1).set("stitle", "refused");
        EXPECT_EQ(demand("demand_create", kOwner, fields), Value::of({{"result", c.result}, {"status", false}}));
    }
    for (const char* table : {"demand", "plugin_constraint", "plugin_extension"}) EXPECT_EQ(count(table), 0) << table;
    // A kind that is not a number ends in an error reply instead of a result code. The publisher
    // fields are valid here, so they are not the cause.
    expect_error_reply("demand", "demand_create", kOwner,
                       Value::of({{"itype", "kind"}, {"releasetype", 1}, {"releaseitem", kOwner}}));
    EXPECT_EQ(count("demand"), 0);
}

TEST_P(DemandGateway, APostIsSavedWithItsScopeAndEditedOnlyByItsOwner) {
    // Three things are tested at once: the `user_id` of another user is ignored, the kind sent as
    // the text "2" is stored as a number, and the missing app id becomes "demand".
    Value reply = demand("demand_create", kOwner,
                         Value::of({{"user_id", kOther},
                                    {"itype", "2"},
                                    {"stitle", "Tea set"},
                                    {"province", "Zhejiang"},
                                    {"rangetype", 1},
                                    {"releasetype", 1},
                                    {"releaseitem", kOwner}}));
    std::string sid = reply["sid"].as_text();
    EXPECT_EQ(
        reply,
        Value::of({{"result", 0}, {"status", true}, {"sid", sid}, {"constraint", 1}, {"release", 1}, {"examine", 1}}));
    std::vector<Value> post = rows("SELECT vyid, itype, appid, stitle, createdate, editdate FROM demand");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(numint(post[0]["vyid"]), kOwner) << "the token's user owns it";
    EXPECT_EQ(numint(post[0]["itype"]), 2);
    EXPECT_EQ(post[0]["appid"], Value("demand"));
    // This is the state that each refused edit below must leave as it is.
    Value saved = snapshot(sid);
    EXPECT_EQ(saved["audience"].size(), 2u) << "private and public entries";
    EXPECT_EQ(numint(saved["extension"][1]["examinestatus"]), 1);
    EXPECT_EQ(request_text(saved["extension"][1]["releaseitem"]), std::to_string(kOwner));

    // Another user's edit, and saves naming an item of another app, change nothing.
    run("INSERT INTO plugin_extension (sid, appid, dappuuid, releasetype, releaseitem, examinestatus) "
        "VALUES ('ext-news', 'news', 'news-item', 3, '77', 5)");
    Value foreign = snapshot("news-item");
    // The last two cases name the same foreign item, without and with its real app id, so knowing
    // that id must not open it either.
    struct Case {
        const char* what;
        int64_t editor;
        Value fields;
    } refusals[] = {
        {"another user", kOther, Value::of({{"sid", sid}})},
        {"another app id", kOwner, Value::of({{"sid", sid}, {"appid", "market"}})},
        {"an item of another dapp", kOwner, Value::of({{"sid", "news-item"}})},
        {"the other dapp's app id", kOwner, Value::of({{"sid", "news-item"}, {"appid", "news"}})},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.what);
        Value fields = c.fields;
        // Kind, title, audience and publisher all differ from the saved ones, so even a partly
        // applied edit would show in the snapshots.
        fields.set("itype", 1).set("stitle", "taken").set("rangetype", 0).set("releasetype", 2).set("releaseitem", 9);
        EXPECT_EQ(demand("demand_create", c.editor, fields),
                  Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}}));
        EXPECT_EQ(snapshot(sid), saved);
        EXPECT_EQ(snapshot("news-item"), foreign);
    }
    // The refused saves must not have added a post under the foreign sid either.
    EXPECT_EQ(count("demand"), 1);

    // The owner's and an administrator's edits keep the owner.
    for (int64_t editor : {kOwner, kAdmin}) {
        SCOPED_TRACE(editor);
        // The audience goes from public to private, so one of the two audience rows has to
        // disappear.
        Value edited = demand("demand_create", editor,
                              Value::of({{"sid", sid},
                                         {"itype", 1},
                                         {"stitle", "Tea set " + std::to_string(editor)},
                                         {"rangetype", 0},
                                         {"releasetype", 1},
                                         {"releaseitem", kOwner}}));
        EXPECT_EQ(edited["result"], Value(0));
        Value now = snapshot(sid);
        EXPECT_EQ(now["post"][1]["stitle"], Value("Tea set " + std::to_string(editor)));
        EXPECT_EQ(numint(now["post"][1]["vyid"]), kOwner);
        EXPECT_TRUE(now["post"][1]["editdate"].is_present());
        ASSERT_EQ(now["audience"].size(), 1u) << "private now";
        // The remaining row has type 0 and lists the owner's id. After the administrator's edit it
        // must still be the owner's id, not the editor's.
        EXPECT_EQ(numint(now["audience"][1]["type"]), 0);
        EXPECT_EQ(now["audience"][1]["items"], Value(std::to_string(kOwner))) << "still the owner's";
    }
    // Two edits have set `editdate`, but the creation date must be the one from the first save.
    EXPECT_EQ(rows("SELECT createdate FROM demand")[0]["createdate"], post[0]["createdate"]);

    // Scope 2 needs entries of its own. The problem is reported in the `constraint` field of the
    // reply, apart from `result`.
    Value custom = demand("demand_create", kOwner,
                          Value::of({{"itype", 1}, {"rangetype", 2}, {"releasetype", 1}, {"releaseitem", kOwner}}));
    EXPECT_EQ(custom["constraint"], Value(-4)) << "a custom scope without entries";
}

TEST_P(DemandGateway, TheBoardFiltersByKindRegionAndTitlePrefix) {
    // Titles and provinces are chosen for the filters below: p2 has an empty province, p3 starts
    // with a percent sign, and p4 has a letter where "Tea_" has its underscore.
    std::string p1 = create(kOwner, Value::of({{"stitle", "Tea set"}, {"province", "Zhejiang"}}));
    std::string p2 = create(kOwner, Value::of({{"itype", 2}, {"stitle", "Green tea"}, {"province", ""}}));
    std::string p3 = create(kOwner, Value::of({{"itype", 2}, {"stitle", "%off"}, {"province", "Zhejiang"}}));
    std::string p4 = create(kOwner, Value::of({{"stitle", "Teaxpot"}, {"province", "Jiangsu"}}));
    std::string p5 = create(kOwner, Value::of({{"stitle", "Tea private"}, {"rangetype", 0}}));
    // The reservation is made for the `sign_status` checks after the table.
    demand("demand_sign", kOther, Value::of({{"sid", p2}}));

    // Results come newest first. The kind "0" means no filter, but an empty province is a filter
    // and finds only p2. "Tea" matches p1 and p4 but not "Green tea", as it compares the start. As
    // a pattern "Tea_" would match p1 and p4, and "%" every title. Pages 0 and 1 are both the
    // first page, so page 2 at 3 a page holds the fourth post. A negative page is empty but keeps
    // the count.
    struct Case {
        const char* what;
        int64_t viewer;
        Value fields;
        std::vector<std::string> expected;
        int64_t count;
    } cases[] = {
        {"everything visible", kOther, Value::record(), {p4, p3, p2, p1}, 4},
        {"the owner sees the private one", kOwner, Value::record(), {p5, p4, p3, p2, p1}, 5},
        {"itype \"0\"", kOther, Value::of({{"itype", "0"}}), {p4, p3, p2, p1}, 4},
        {"purchases", kOther, Value::of({{"itype", 2}}), {p3, p2}, 2},
        {"purchases as text", kOther, Value::of({{"itype", "2"}}), {p3, p2}, 2},
        {"empty province", kOther, Value::of({{"province", ""}}), {p2}, 1},
        {"province", kOther, Value::of({{"province", "Zhejiang"}}), {p3, p1}, 2},
        {"title prefix", kOther, Value::of({{"stitle", "Tea"}}), {p4, p1}, 2},
        {"underscore is literal", kOther, Value::of({{"stitle", "Tea_"}}), {}, 0},
        {"percent is literal", kOther, Value::of({{"stitle", "%"}}), {p3}, 1},
        {"review state", kOther, Value::of({{"examinestatus", 5}}), {}, 0},
        {"publisher", kOther, Value::of({{"releasetype", 1}, {"releaseitem", kOther}}), {}, 0},
        {"another app", kOther, Value::of({{"appid", "market"}}), {}, 0},
        {"page 0", kOther, Value::of({{"page", 0}, {"pagesize", 3}}), {p4, p3, p2}, 4},
        {"page 1", kOther, Value::of({{"page", 1}, {"pagesize", 3}}), {p4, p3, p2}, 4},
        {"page 2", kOther, Value::of({{"page", 2}, {"pagesize", 3}}), {p1}, 4},
        {"negative page", kOther, Value::of({{"page", -1}, {"pagesize", 3}}), {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value fields = c.fields;
        // Ten is more than the five posts, so a case that sets no size gets all its matches on one
        // page.
        if (!fields.has("pagesize")) fields.set("pagesize", 10);
        Value reply = demand("demand_list", c.viewer, fields);
        EXPECT_EQ(sids(reply["actlist"]), c.expected);
        EXPECT_EQ(reply["totaltmp"], Value(c.count));
    }
    Value page = demand("demand_list", kOther, Value::of({{"pagesize", 3}}));
    EXPECT_EQ(page["total"], Value(2)) << "4 posts at 3 a page, rounded up";
    // With no page sent the first page comes back as p4, p3, p2, so entry 3 is the post that
    // kOther reserved. Entry 1 is p4, which he did not.
    Value second = page["actlist"][3];
    EXPECT_EQ(second["sid"], Value(p2));
    EXPECT_EQ(second["sign_status"], Value(1));
    EXPECT_EQ(page["actlist"][1]["sign_status"], Value(0));
    EXPECT_EQ(second["svyname"], Value("user 6100301"));
    EXPECT_EQ(second["avatar"], Value("/a/6100301"));
    EXPECT_EQ(second["itype"], Value(2));
    EXPECT_EQ(second["ext"]["examinestatus"], Value(1));
    EXPECT_EQ(second["ext"]["dappuuid"], Value(p2));
    expect_error_reply("demand", "demand_list", kOther, Value::of({{"pagesize", 0}}));
}

TEST_P(DemandGateway, TheDetailShowsTheReservationToThoseTheAudienceAdmits) {
    std::string open = create(kOwner, Value::of({{"stitle", "open"}}));
    // The detail gives the viewer's own reservation state, which changes with each call as in the
    // toggle test.
    for (int64_t expected : {1, 2, 1}) {
        demand("demand_sign", kOther, Value::of({{"sid", open}}));
        Value detail = demand("demand_detail", kOther, Value::of({{"sid", open}}));
        EXPECT_EQ(detail["sign_status"], Value(expected));
        EXPECT_EQ(detail["slist"]["stitle"], Value("open"));
        EXPECT_EQ(detail["slist"]["svyname"], Value("user 6100301"));
        EXPECT_EQ(detail["ext"]["examinestatus"], Value(1));
    }
    // The private post is refused to kOther but open to its owner and to an administrator. Neither
    // of them has reserved it, so their state is 0.
    std::string closed = create(kOwner, Value::of({{"stitle", "closed"}, {"rangetype", 0}}));
    EXPECT_EQ(demand("demand_detail", kOther, Value::of({{"sid", closed}})),
              Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}}));
    for (int64_t viewer : {kOwner, kAdmin}) {
        Value detail = demand("demand_detail", viewer, Value::of({{"sid", closed}}));
        EXPECT_EQ(detail["slist"]["stitle"], Value("closed")) << viewer;
        EXPECT_EQ(detail["sign_status"], Value(0));
    }
    // An unknown post is not refused: the reply has the state 0 and no `slist` or `ext`.
    Value missing = demand("demand_detail", kOther, Value::of({{"sid", "none"}}));
    EXPECT_EQ(missing, Value::of({{"sign_status", 0}}));
}

TEST_P(DemandGateway, TheBackOfficeReviewsPostsAndOthersAreRefused) {
    std::string first = create(kOwner, Value::of({{"stitle", "first"}}));
    std::string second = create(kOther, Value::of({{"stitle", "second"}}));
    // Both posts fit on one page of ten, so the total must equal the length of the list.
    auto listed = [&](Value searchtype) {
        Value reply = demand("demand_examine_list", kAdmin,
                             Value::of({{"searchtype", searchtype}, {"page", 1}, {"pagesize", 10}}));
        std::vector<std::string> found = sids(reply["actlist"]);
        EXPECT_EQ(reply["totaltmp"], Value(int64_t(found.size())));
        return found;
    };
    // Before any review both posts are found under search type 1, oldest first, which is the
    // opposite of the board's order.
    EXPECT_EQ(listed(1), (std::vector<std::string>{first, second}));
    Value row = demand("demand_examine_list", kAdmin, Value::of({{"page", 0}, {"pagesize", 1}}))["actlist"][1];
    EXPECT_EQ(row["svyname"], Value("user 6100301"));
    EXPECT_EQ(row["stitle"], Value("first"));
    // A review names the post by its numeric `id`, not by the `sid` used in the other calls.
    int64_t id = numint(row["id"]);

    // The review columns of all posts and the full snapshot of the first are kept, to be compared
    // once the refused calls are done.
    Value before =
        Value::of({{"rows", row_list(rows("SELECT examine_status, examine_remark, examine_date FROM demand"))},
                   {"ext", snapshot(first)}});
    // The owner of the post is refused as well, so nobody can review his own post without being an
    // administrator.
    for (const char* function : {"demand_examine", "demand_examine_list"})
        EXPECT_EQ(demand(function, kOwner, Value::of({{"id", id}, {"examine_status", 5}, {"examine_remark", "mine"}})),
                  Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}}))
            << function;
    EXPECT_EQ(Value::of({{"rows", row_list(rows("SELECT examine_status, examine_remark, examine_date FROM demand"))},
                         {"ext", snapshot(first)}}),
              before);

    EXPECT_EQ(
        demand("demand_examine", kAdmin, Value::of({{"id", id}, {"examine_status", 5}, {"examine_remark", "ok"}})),
        Value::of({{"result", 1}, {"status", true}}));
    // State 5 moves the post from search type 1 to search type 2.
    EXPECT_EQ(listed(1), std::vector<std::string>{second});
    EXPECT_EQ(listed(2), std::vector<std::string>{first});
    // The review is stored in the `demand` row, while `examinestatus` in plugin_extension is a
    // separate value that the board's `examinestatus` filter and `ext` fields deal with.
    EXPECT_EQ(snapshot(first)["extension"], before["ext"]["extension"]) << "the item's own review state stays";
    // Both posts are still on the board, so the back office's review does not decide what is
    // listed there.
    EXPECT_EQ(demand("demand_list", kOther, Value::of({{"pagesize", 10}}))["totaltmp"], Value(2));
}

// Each label becomes the parameter of one run of every test above, against a database of that
// kind.
INSTANTIATE_TEST_SUITE_P(DemandGateway, DemandGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
