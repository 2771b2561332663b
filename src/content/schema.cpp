#include "content/schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

constexpr size_t kIdLength = 64;     // item ids (UUID text) and join ids
constexpr size_t kCodeLength = 64;   // phone numbers
constexpr size_t kPathLength = 1024; // logos and pictures

// Activities, articles and logs are dapp items, each named by its id column.
// Every content table is also swept by account removal through the column naming the account.

TableSpec activities() {
    return {"activities",
            {row_id(), text("sid", kIdLength), number("orgid"), number("vyid"), number("acttype"), text("actcaption"),
             long_text("actinfo"), long_text("actcontent"), number("actuser"), text("actlogo", kPathLength),
             text("actaddress"), text("actlocation"), text("actcity"), date_time("actstart"), date_time("actend"),
             date_time("createdate"), date_time("editdate"), number("status"), number("lotterytype"),
             long_text("file"), number("roomid"), number("examine_status"), text("examine_remark", kPathLength),
             date_time("examine_date")},
            {{{"sid"}, true}, {{"vyid"}}, {{"actend"}}},
            "sid"};
}

// One bookmark per activity and user.
TableSpec activities_collect() {
    return {"activities_collect",
            {row_id(), text("actid", kIdLength), number("vyid"), number("status")},
            {{{"actid", "vyid"}, true}, {{"vyid"}}}};
}

// The desk sign-in and the prize draw find a participant by activity and phone.
TableSpec activities_join() {
    return {"activities_join",
            {row_id(), text("actid", kIdLength), text("sid", kIdLength), number("joinvyid"), text("sname"),
             text("stel", kCodeLength), text("company"), text("job"), text("weixinid"), text("joinmemo", kPathLength),
             number("jointype"), date_time("joindate"), date_time("createdate"), date_time("editdate"),
             number("status"), number("signup"), number("signin"), date_time("signindate"), number("lotterystatus"),
             text("roundname")},
            {{{"sid"}}, {{"actid", "stel"}}, {{"joinvyid"}}}};
}

// Articles are listed per app, newest first.
TableSpec news() {
    return {"news",
            {row_id(), text("newsid", kIdLength), text("newscaption"), number("newstype"), text("newskeywork"),
             long_text("synopsis"), number("rangetype"), number("istatus"), number("createvyid"),
             long_text("newscontent"), date_time("createdate"), date_time("editdate"), long_text("cover"),
             long_text("file"), number("praisecount"), number("reviewcount"), text("appid", kIdLength),
             number("examine_status"), text("examine_remark", kPathLength), date_time("examine_date")},
            {{{"newsid"}, true}, {{"createvyid"}}, {{"appid", "createdate"}}},
            "newsid"};
}

// The news categories: shipped data that no operation writes.
TableSpec newstype() { return {"newstype", {row_id(), number("typeid"), text("typename")}, {{{"typeid"}, true}}}; }

TableSpec newsreview() { return {"newsreview", {number("reviewvyid")}, {{{"reviewvyid"}}}}; }

TableSpec dailylog() {
    return {"dailylog",
            {text("logid", kIdLength), number("orgid"), number("vyid"), number("logtype"), text("logtitle"),
             long_text("logtoday"), long_text("logtodo"), long_text("file"), text("appid", kIdLength),
             date_time("createdate"), date_time("editdate"), number("status"), number("praisecount"),
             number("reviewcount")},
            {{{"logid"}, true}, {{"vyid", "createdate"}}, {{"appid", "createdate"}}},
            "logid"};
}

TableSpec dailylog_refer() {
    return {"dailylog_refer",
            {text("logid", kIdLength), text("logrefid", kIdLength), number("tovyid"), number("status"),
             date_time("editdate")},
            {{{"logid"}}, {{"tovyid"}}}};
}

// A log's likes and comments are counted by log.
TableSpec dailylog_review() {
    return {"dailylog_review",
            {row_id(), text("logreviewid", kIdLength), text("logid", kIdLength), number("reviewtype"),
             long_text("reviewtxt"), number("reviewvyid"), date_time("createdate"), number("istatus"),
             text("parentreviewid", kIdLength)},
            {{{"logreviewid"}, true}, {{"logid", "reviewtype", "reviewvyid"}}, {{"reviewvyid"}}}};
}

// Schedule entries are listed per app and counted per writer and day.
TableSpec programme() {
    return {"programme",
            {row_id(), text("sid", kIdLength), number("vyid"), number("itype"), number("important"), text("title"),
             long_text("content"), text("label"), text("starttime"), text("endtime"), text("appid", kIdLength),
             date_time("createdate")},
            {{{"sid"}, true}, {{"vyid", "createdate"}}, {{"appid", "createdate"}}},
            "sid"};
}

// An entry's reminders, in the order written.
TableSpec programme_remind() {
    return {"programme_remind",
            {row_id(), text("pid", kIdLength), text("remindtime"), number("remindtype")},
            {{{"pid"}}}};
}

// One work reward per writer, kind of item and day.
TableSpec work_reward() {
    return {"work_reward",
            {row_id(), number("vyid"), text("kind", 16), text("rewardday", 10), text("itemid", kIdLength),
             date_time("createdate")},
            {{{"vyid", "kind", "rewardday"}, true}}};
}

constexpr const char* kNewsTypeSeeds[] = {"新闻", "通知", "公告"};

}  // namespace

std::vector<TableSpec> content_tables() {
    return {activities(), activities_collect(), activities_join(), news(),           newstype(),
            newsreview(), dailylog(),           dailylog_refer(),  dailylog_review(), programme(),
            programme_remind(), work_reward()};
}

void seed_content_tables(Database& db) {
    std::vector<std::vector<Value>> news_types;
    for (const char* name : kNewsTypeSeeds) news_types.push_back({int64_t(news_types.size() + 1), name});
    seed_rows_once(db, "newstype", {"typeid", "typename"}, news_types);
}

}  // namespace vy
