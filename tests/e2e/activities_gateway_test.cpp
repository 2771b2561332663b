// Activities on a running node, on each test database: the organiser publishes activities with
// their chat groups through the gateway, users list them in the four views, read and bookmark
// them; the replies and the rows in the node's database are what is checked.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/activity_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// The tests publish, edit, join and bookmark activities through the gateway and compare the
// replies with rows read straight from the node's database. publish, list and edit each build a
// complete request and lay the test's own fields over it, so a test states only what differs. A
// snapshot taken before refused calls and compared afterwards shows that they wrote nothing. The
// two end dates lie far enough apart for an activity to be clearly current or clearly over.
constexpr const char* kFuture = "2099-01-01 10:00:00";
constexpr const char* kPast = "2001-01-01 10:00:00";

class Activities : public ActivityGateway {
protected:
    // A public activity of the organiser, published in their own name.
    Value publish(Value more = Value::record()) {
        Value fields = Value::of({{"actcaption", "Spring run"},
                                  {"actinfo", "5 km"},
                                  {"actstart", "2098-12-31 09:00:00"},
                                  {"actend", kFuture},
                                  {"acttype", 1},
                                  {"rangetype", 1},
                                  {"releasetype", 1},
                                  {"releaseitem", std::to_string(kOrganiser)}});
        // The test's fields are set after the defaults and replace them: passing rangetype 0
        // overrides the 1 above.
        for (const auto& [key, value] : more.as_record()) fields.set(key, value);
        return activity(kOrganiser, "activities_set", fields);
    }
    // For tests that need a stored activity to work on; a failed publish is reported here together
    // with the full reply.
    std::string published_sid(Value more = Value::record()) {
        Value saved = publish(std::move(more));
        EXPECT_EQ(saved["result"], Value(0)) << json_write(saved);
        return saved["sid"].as_text();
    }
    // The view travels in the type field: 0 for activities open to the viewer, 1 for the viewer's
    // own, 2 for joined and 3 for bookmarked ones.
    Value list(int64_t viewer, int64_t view, Value more = Value::record()) {
        Value fields = Value::of({{"page", 0}, {"pagesize", 10}, {"type", view}});
        for (const auto& [key, value] : more.as_record()) fields.set(key, value);
        return activity(viewer, "activities_getlist", fields);
    }
    // Keeps the order of the reply, so comparing the sids checks the sorting as well.
    std::vector<std::string> listed(int64_t viewer, int64_t view, Value more = Value::record()) {
        std::vector<std::string> sids;
        for (const Value& row : elements(list(viewer, view, std::move(more))["actlist"]))
            sids.push_back(row["sid"].as_text());
        return sids;
    }
    Value row_of(const std::string& sid) { return db_->first("SELECT * FROM activities WHERE sid = ?", {sid}).row; }
    // Publishes in the caller's own name, so a stranger's edit is not turned down merely for using
    // somebody else's. The edit type can be overridden through more, which is how the unknown type
    // 7 is sent.
    Value edit(int64_t caller, const std::string& sid, Value more = Value::record()) {
        Value fields = Value::of({{"edittype", 1},
                                  {"sid", sid},
                                  {"actcaption", "Spring run, longer"},
                                  {"actend", kFuture},
                                  {"rangetype", 1},
                                  {"releasetype", 1},
                                  {"releaseitem", std::to_string(caller)}});
        for (const auto& [key, value] : more.as_record()) fields.set(key, value);
        return activity(caller, "activities_set", fields);
    }
};

TEST_P(Activities, ANewActivityHasItsRowGroupAudienceAndPendingReview) {
    std::string before = snapshot();
    // The two bad requests have different codes, -2 for releasetype 0 and -1 for an empty appid,
    // and neither may leave a row behind.
    EXPECT_EQ(publish(Value::of({{"releasetype", 0}})), Value::of({{"result", -2}, {"status", false}}));
    EXPECT_EQ(publish(Value::of({{"appid", ""}})), Value::of({{"result", -1}, {"status", false}}));
    EXPECT_EQ(snapshot(), before);

    // The request tries to choose another creator and a review status of 5. Neither is taken: the
    // row keeps kOrganiser and the review status is stored as 1.
    Value saved = publish(Value::of({{"vyid", kStranger}, {"examinestatus", 5}}));
    EXPECT_EQ(saved["status"], Value(true)) << json_write(saved);
    EXPECT_EQ(saved["edittype"], Value(0));
    // The reply reports these three parts separately from the result, so each is checked by its
    // own code.
    for (const char* code : {"constraint", "release", "examine"}) EXPECT_EQ(saved[code], Value(1)) << code;
    std::string sid = saved["sid"].as_text();
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities", {}), 1);
    Value row = row_of(sid);
    EXPECT_EQ(numint(row["status"]), 0);
    EXPECT_EQ(numint(row["vyid"]), kOrganiser) << "the token names the creator";
    EXPECT_EQ(numint(row["examine_status"]), 0);
    EXPECT_TRUE(row["examine_remark"].is_absent());
    // Publishing also creates the chat group. The organiser is its creator and sole member, and
    // the caption becomes its name.
    int64_t roomid = numint(row["roomid"]);
    EXPECT_EQ(numint(db_->first("SELECT createvyid FROM room WHERE roomid = ?", {roomid}).row["createvyid"]), kOrganiser);
    EXPECT_EQ(db_->first("SELECT roomname FROM room WHERE roomid = ?", {roomid}).row["roomname"], Value("Spring run"));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomuser WHERE roomid = ?", {roomid}), 1);
    // Sorting by type fixes the positions. This is a plain vector counted from 0, unlike the lists
    // inside replies, which start at 1.
    std::vector<Value> audience =
        db_->rowsa("SELECT type, items, appid FROM plugin_constraint WHERE dappuuid = ? ORDER BY type", {sid});
    ASSERT_EQ(audience.size(), 2u);
    EXPECT_EQ(numint(audience[0]["type"]), 0);
    EXPECT_EQ(audience[0]["items"], Value(std::to_string(kOrganiser)));
    EXPECT_EQ(numint(audience[1]["type"]), 1);
    EXPECT_EQ(audience[1]["appid"], Value("activity"));
    std::vector<Value> ext = db_->rowsa("SELECT * FROM plugin_extension WHERE dappuuid = ?", {sid});
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(numint(ext[0]["examinestatus"]), 1) << "only a review operation passes an item";
    EXPECT_EQ(numint(ext[0]["releasetype"]), 1);

    // With examinestatus 0 the activity is still saved with result 0, but the review part answers
    // -3. It shows up in the unfiltered list and not under the filter for status 1.
    Value unreviewed = publish(Value::of({{"examinestatus", 0}}));
    EXPECT_EQ(unreviewed["result"], Value(0));
    EXPECT_EQ(unreviewed["examine"], Value(-3));
    std::vector<std::string> any = listed(kGuest, 0);
    EXPECT_EQ(any.size(), 2u);
    EXPECT_EQ(any[0], unreviewed["sid"].as_text()) << "newest first";
    EXPECT_EQ(listed(kGuest, 0, Value::of({{"examinestatus", 1}})), std::vector<std::string>{sid});
    EXPECT_TRUE(listed(kGuest, 0, Value::of({{"examinestatus", 5}})).empty());

    // The status 5 that was ignored from the organiser is accepted from kActivityAdmin, so the
    // filter that was empty a moment ago now finds exactly this activity.
    Value passed = activity(kActivityAdmin, "activities_set",
                            Value::of({{"actcaption", "Reviewed"}, {"actend", kFuture}, {"rangetype", 1},
                                       {"releasetype", 1}, {"releaseitem", "1"}, {"examinestatus", 5}, {"examinevyid", kActivityAdmin}}));
    EXPECT_EQ(listed(kGuest, 0, Value::of({{"examinestatus", 5}})), std::vector<std::string>{passed["sid"].as_text()});
}

TEST_P(Activities, TheFourViews) {
    // The three differ in what keeps them out of view 0: the second has ended, the third has
    // rangetype 0, and the first has neither obstacle.
    std::string current = published_sid();
    std::string ended = published_sid(Value::of({{"actend", kPast}, {"acttype", 2}}));
    std::string hidden = published_sid(Value::of({{"rangetype", 0}}));
    EXPECT_EQ(listed(kGuest, 0), std::vector<std::string>{current});
    // The organiser's own view holds all three, newest first, including the ended and the hidden
    // one.
    EXPECT_EQ(listed(kOrganiser, 1), (std::vector<std::string>{hidden, ended, current}));
    EXPECT_TRUE(listed(kGuest, 1).empty());
    EXPECT_EQ(listed(kOrganiser, 1, Value::of({{"acttype", 2}})), std::vector<std::string>{ended});

    // The guest joins the activity that has already ended, so view 2 has to list it although view
    // 0 leaves it out.
    Value joined = activity(kGuest, "activities_join_set",
                            Value::of({{"actid", ended}, {"sname", "Gina"}, {"stel", "13700000001"}}));
    Value joined_list = list(kGuest, 2);
    // The next line reads the first entry, so the test stops here if the list is empty.
    ASSERT_EQ(joined_list["actlist"].seq_len(), 1u) << json_write(joined_list);
    Value entry = joined_list["actlist"][1];
    EXPECT_EQ(entry["sid"], Value(ended));
    // joinid is the sid returned by the join, which ties the listed activity to the guest's own
    // registration.
    EXPECT_EQ(entry["joinid"], joined["sid"]);
    EXPECT_EQ(numint(entry["joincount"]), 1);
    EXPECT_EQ(numint(entry["myjoin"]), 1);
    EXPECT_EQ(entry["svyname"], Value("user " + std::to_string(kOrganiser)));
    EXPECT_EQ(entry["actname"], Value("培训"));
    EXPECT_EQ(numint(entry["ext"]["examinestatus"]), 1);
    EXPECT_EQ(joined_list["itype"], Value(2));

    EXPECT_EQ(activity(kGuest, "activities_collect", Value::of({{"actid", current}}))["status"], Value(true));
    // resulttag comes back unchanged in the reply.
    Value collected = list(kGuest, 3, Value::of({{"resulttag", "mine"}}));
    EXPECT_EQ(collected["resulttag"], Value("mine"));
    ASSERT_EQ(collected["actlist"].seq_len(), 1u);
    EXPECT_EQ(collected["actlist"][1]["sid"], Value(current));
    EXPECT_EQ(numint(collected["actlist"][1]["collectcount"]), 1);
    // Views end at 3, so type 4 has to give an error reply and not an empty list.
    expect_error_reply(kGuest, "activities_getlist", Value::of({{"pagesize", 10}, {"type", 4}}));
}

TEST_P(Activities, PagesOfTen) {
    for (int i = 0; i < 21; ++i) published_sid();
    // With 21 activities and ten per page the rows split into 10, 10 and 1. total counts pages,
    // here 3, and recordcount counts rows. Pages start at 0, so page 3 is past the end: it is
    // empty but still reports the same totals.
    for (const auto& [page, rows] : std::vector<std::pair<int, size_t>>{{0, 10}, {1, 10}, {2, 1}, {3, 0}}) {
        Value answer = list(kGuest, 0, Value::of({{"page", page}}));
        EXPECT_EQ(answer["actlist"].seq_len(), rows) << page;
        EXPECT_EQ(answer["total"], Value(3)) << page;
        EXPECT_EQ(numint(answer["recordcount"]), 21) << page;
        EXPECT_EQ(answer["page"], Value(page));
    }
    // A negative page or page size gives an empty list, whereas a page size of 0 is answered with
    // an error.
    EXPECT_EQ(list(kGuest, 0, Value::of({{"page", -1}}))["actlist"].seq_len(), 0u);
    EXPECT_EQ(list(kGuest, 0, Value::of({{"pagesize", -5}}))["actlist"].seq_len(), 0u);
    expect_error_reply(kGuest, "activities_getlist", Value::of({{"pagesize", 0}, {"type", 0}}));
}

TEST_P(Activities, ABookmarkIsKeptOnce) {
    std::string sid = published_sid();
    Value first = activity(kGuest, "activities_collect", Value::of({{"actid", sid}, {"edittype", 0}}));
    EXPECT_EQ(first, Value::of({{"result", 1}, {"status", true}, {"actid", sid}, {"edittype", 0}}));
    // The repeated bookmark is reported with status false, and the table still holds a single row.
    Value second = activity(kGuest, "activities_collect", Value::of({{"actid", sid}, {"edittype", 0}}));
    EXPECT_EQ(second["status"], Value(false));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities_collect", {}), 1);
    // Edit type 2 takes the bookmark away again, leaving the table empty for the concurrent part.
    EXPECT_EQ(numint(activity(kGuest, "activities_collect", Value::of({{"actid", sid}, {"edittype", 2}}))["result"]), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities_collect", {}), 0);

    // The login is done before the threads start, so it is not part of the race.
    login(kStranger);
    std::vector<std::future<Value>> replies;
    // std::launch::async makes the calls run on their own threads; deferred ones would run one
    // after another inside get and never compete. No edittype is sent, which adds a bookmark just
    // as 0 does.
    for (int i = 0; i < 20; ++i)
        replies.push_back(std::async(std::launch::async, [this, sid] {
            return activity(kStranger, "activities_collect", Value::of({{"actid", sid}}));
        }));
    int stored = 0;
    for (std::future<Value>& reply : replies) stored += reply.get()["status"] == Value(true);
    // Of the twenty calls exactly one may report success, and the row count below must agree with
    // the replies.
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities_collect WHERE vyid = ?", {kStranger}), 1);
}

TEST_P(Activities, OnlyTheCreatorEditsOrDeletes) {
    std::string sid = published_sid();
    // Another dapp's item under the same kind of id.
    ASSERT_TRUE(db_->exec("INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items) VALUES "
                          "('c1', 'news', 'news-item', 0, ?)",
                          {std::to_string(kStranger)})
                    .ok);
    // Taken after the foreign row is inserted, so the comparison covers that row as well.
    std::string before = snapshot();
    EXPECT_TRUE(refused(edit(kStranger, sid)));
    EXPECT_TRUE(refused(activity(kStranger, "activities_set", Value::of({{"edittype", 2}, {"sid", sid}}))));
    // An unknown edit type is refused too, both for the activity and for the other dapp's item,
    // whose row names kStranger.
    EXPECT_TRUE(refused(edit(kStranger, sid, Value::of({{"edittype", 7}}))));
    EXPECT_TRUE(refused(edit(kStranger, "news-item", Value::of({{"edittype", 7}}))));
    // Being the creator does not help when the request names another dapp's appid.
    EXPECT_TRUE(refused(edit(kOrganiser, sid, Value::of({{"appid", "news"}}))));
    EXPECT_EQ(snapshot(), before);

    // A like is stored beforehand because the edit must leave the activity's comments in place.
    ASSERT_TRUE(db_->exec("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid) VALUES ('like1', 'activity', "
                          "?, 0, ?)",
                          {sid, kGuest})
                    .ok);
    // As when publishing, the creator and review status in the request are ignored: kOrganiser
    // stays and the status remains 1, not 4.
    Value edited = edit(kOrganiser, sid, Value::of({{"vyid", kStranger}, {"examinestatus", 4}}));
    EXPECT_EQ(edited["result"], Value(0)) << json_write(edited);
    Value row = row_of(sid);
    // A new activity has status 0; an edit sets it to 1 and fills in editdate.
    EXPECT_EQ(numint(row["status"]), 1);
    EXPECT_EQ(numint(row["vyid"]), kOrganiser);
    EXPECT_EQ(row["actcaption"], Value("Spring run, longer"));
    EXPECT_TRUE(row["editdate"].is_present());
    EXPECT_EQ(numint(db_->first("SELECT examinestatus FROM plugin_extension WHERE dappuuid = ?", {sid}).row["examinestatus"]),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ?", {sid}), 1) << "likes stay";
    // An sid that does not exist is refused with -403 here, while reading one answers -1.
    EXPECT_EQ(edit(kOrganiser, "no-such-activity")["result"], Value(-403));

    // The room id comes from the row read before the delete, since that row is gone afterwards.
    int64_t roomid = numint(row["roomid"]);
    activity(kGuest, "activities_join_set", Value::of({{"actid", sid}, {"sname", "Gina"}, {"stel", "13700000001"}}));
    Value deleted = activity(kOrganiser, "activities_set", Value::of({{"edittype", 2}, {"sid", sid}}));
    EXPECT_EQ(deleted, Value::of({{"result", 1}, {"status", true}, {"actid", sid}, {"edittype", 2}}));
    // The delete removes the activity's row but leaves its chat group and the guest's
    // registration, so code that reads those can meet an actid without an activity.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities", {}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM room WHERE roomid = ?", {roomid}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activities_join WHERE actid = ?", {sid}), 1);
    EXPECT_TRUE(listed(kOrganiser, 1).empty());
}

TEST_P(Activities, OneActivityForItsAudience) {
    std::string open = published_sid();
    std::string hidden = published_sid(Value::of({{"rangetype", 0}}));
    activity(kGuest, "activities_collect", Value::of({{"actid", open}}));
    Value joined = activity(kGuest, "activities_join_set",
                            Value::of({{"actid", open}, {"sname", "Gina"}, {"stel", "13700000001"}}));

    Value read = activity(kGuest, "activities_get", Value::of({{"sid", open}}));
    EXPECT_EQ(read["sid"], Value(open)) << json_write(read);
    // Here myjoin holds the sid of the viewer's registration, while in the list views the field of
    // the same name is a number.
    EXPECT_EQ(read["myjoin"], joined["sid"]);
    EXPECT_EQ(read["mycollect"], Value(1));
    EXPECT_EQ(read["totaljoin"], Value(1));
    EXPECT_EQ(read["totalcollect"], Value(1));
    EXPECT_EQ(read["actinfo"]["svyname"], Value("user " + std::to_string(kOrganiser)));
    EXPECT_EQ(read["actinfo"]["favorites"], Value(0));
    EXPECT_EQ(read["actinfo"]["minezan"], Value(0));
    EXPECT_EQ(numint(read["ext"]["examinestatus"]), 1);
    // The same activity read by someone who neither joined nor bookmarked it: myjoin is an empty
    // text and mycollect is 0.
    Value other = activity(kStranger, "activities_get", Value::of({{"sid", open}}));
    EXPECT_EQ(other["myjoin"], Value(""));
    EXPECT_EQ(other["mycollect"], Value(0));

    // With rangetype 0 the guest is refused, but the creator and kActivityAdmin can still read the
    // activity.
    EXPECT_TRUE(refused(activity(kGuest, "activities_get", Value::of({{"sid", hidden}}))));
    EXPECT_EQ(activity(kOrganiser, "activities_get", Value::of({{"sid", hidden}}))["sid"], Value(hidden));
    EXPECT_EQ(activity(kActivityAdmin, "activities_get", Value::of({{"sid", hidden}}))["sid"], Value(hidden));
    // A missing activity answers -1, which keeps it distinct from one the viewer may not see.
    EXPECT_EQ(activity(kGuest, "activities_get", Value::of({{"sid", "none"}})),
              Value::of({{"result", -1}, {"status", false}}));
    EXPECT_EQ(activity(kGuest, "activities_type_getlist", Value::record())["slist"][1]["actname"], Value("会议"));
}

// Runs the whole suite once for each label, with the label also naming the test database that is
// used.
INSTANTIATE_TEST_SUITE_P(Databases, Activities, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
