/*
 * Describes the content tables as data and supplies the fixed rows some of them start with. Each
 * function returns one specification: table name, columns, indexes (a `true` after the columns
 * makes the index unique) and, for dapp items, the column that names an item. content_tables
 * gathers them in one list, and seed_content_tables fills the category tables, which must exist by
 * then. Column names are a contract with the SQL elsewhere, which spells them out as text.
 */
#include "content/schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

constexpr size_t kIdLength = 64;     // item ids (UUID text) and join ids
// Also the length of `party_status` in the party table, so a change here reaches beyond phone
// numbers.
constexpr size_t kCodeLength = 64;   // phone numbers
// Also the length of the `examine_remark` columns and of `joinmemo`.
constexpr size_t kPathLength = 1024; // logos and pictures

// Activities, articles and logs are dapp items, each named by its id column.
// Every content table is also swept by account removal through the column naming the account.

TableSpec activities() {
    // The last three columns are what a review verdict writes. It finds the row by the numeric id
    // from row_id(), not by `sid`, the item's name everywhere else.
    return {"activities",
            {row_id(), text("sid", kIdLength), number("orgid"), number("vyid"), number("acttype"), text("actcaption"),
             long_text("actinfo"), long_text("actcontent"), number("actuser"), text("actlogo", kPathLength),
             text("actaddress"), text("actlocation"), text("actcity"), date_time("actstart"), date_time("actend"),
             date_time("createdate"), date_time("editdate"), number("status"), number("lotterytype"),
             long_text("file"), number("roomid"), number("examine_status"), text("examine_remark", kPathLength),
             date_time("examine_date")},
            {{{"sid"}, true}, {{"vyid"}}, {{"actend"}}, {{"createdate"}}},
            "sid"};
}

// One bookmark per activity and user.
TableSpec activities_collect() {
    // The unique index starts with `actid`, so it cannot serve a search by user alone; `vyid` has
    // its own index for that. The other tables keyed by item and user follow the same pattern.
    return {"activities_collect",
            {row_id(), text("actid", kIdLength), number("vyid"), number("status")},
            {{{"actid", "vyid"}, true}, {{"vyid"}}}};
}

// The desk sign-in and the prize draw find a participant by activity and phone.
TableSpec activities_join() {
    // `sid` identifies the sign-up and `actid` the activity. The index on activity and phone is
    // not unique, so the table itself accepts the same phone twice for one activity.
    return {"activities_join",
            {row_id(), text("actid", kIdLength), text("sid", kIdLength), number("joinvyid"), text("sname"),
             text("stel", kCodeLength), text("company"), text("job"), text("weixinid"), text("joinmemo", kPathLength),
             number("jointype"), date_time("joindate"), date_time("createdate"), date_time("editdate"),
             number("status"), number("signup"), number("signin"), date_time("signindate"), number("lotterystatus"),
             text("roundname")},
            {{{"sid"}, true}, {{"actid", "stel"}}, {{"actid", "lotterystatus"}}, {{"joinvyid"}}}};
}

// The activity categories, seeded here: no operation writes them.
TableSpec activities_type() {
    return {"activities_type", {row_id(), number("acttype"), text("actname")}, {{{"acttype"}, true}}};
}

// Articles are listed per app, newest first.
TableSpec news() {
    // The index on `appid` and `createdate` lets one app's articles be read already in date order.
    // `createvyid` and `appid` also supply the writer's name and the app title in the review list.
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
// Moments are listed per app, newest first; the bubbles count an author's own moments.
TableSpec dynamic() {
    return {"dynamic",
            {row_id(), text("sid", kIdLength), text("appid", kIdLength), number("type"), text("item", kIdLength),
             long_text("content"), long_text("files"), date_time("createdate"), number("createvyid"),
             number("dynamictype"), date_time("lastreadtime")},
            {{{"sid"}, true}, {{"appid", "createdate"}}, {{"createvyid", "appid"}}},
            "sid"};
}

// The moment categories: shipped data, read whole in `iorder`.
TableSpec dynamictype() {
    return {
        "dynamictype", {row_id(), number("dynamictype"), text("sname"), number("iorder")}, {{{"dynamictype"}, true}}};
}

// Has no order field: `iorder` comes from an entry's place in the array below.
struct MomentTypeSeed {
    int64_t dynamictype;
    const char* sname;
};
constexpr MomentTypeSeed kMomentTypeSeeds[] = {{1, "动态"}, {2, "图片"}, {3, "文章"}};

// Holds nothing but the account column. Its index is not unique, so one user may have several
// rows.
TableSpec newsreview() { return {"newsreview", {number("reviewvyid")}, {{{"reviewvyid"}}}}; }

// Has no row_id(), so `logid` is the only key. Statements that select or sort by `id`, such as the
// shared review functions, cannot be used on this table.
TableSpec dailylog() {
    return {"dailylog",
            {text("logid", kIdLength), number("orgid"), number("vyid"), number("logtype"), text("logtitle"),
             long_text("logtoday"), long_text("logtodo"), long_text("file"), text("appid", kIdLength),
             date_time("createdate"), date_time("editdate"), number("status"), number("praisecount"),
             number("reviewcount")},
            {{{"logid"}, true}, {{"vyid", "createdate"}}, {{"appid", "createdate"}}},
            "logid"};
}

// One row for each log and recipient. Neither index is unique, so the table does not stop the same
// recipient being stored twice for a log.
TableSpec dailylog_refer() {
    return {"dailylog_refer",
            {text("logid", kIdLength), text("logrefid", kIdLength), number("tovyid"), number("status"),
             date_time("editdate")},
            {{{"logid"}}, {{"tovyid"}}}};
}

// A log's likes and comments are counted by log.
TableSpec dailylog_review() {
    // The three-column index serves a count of one kind of review on a log, and also the question
    // whether a given user has already left one, without reading the log's other reviews.
    return {"dailylog_review",
            {row_id(), text("logreviewid", kIdLength), text("logid", kIdLength), number("reviewtype"),
             long_text("reviewtxt"), number("reviewvyid"), date_time("createdate"), number("istatus"),
             text("parentreviewid", kIdLength)},
            {{{"logreviewid"}, true}, {{"logid", "reviewtype", "reviewvyid"}}, {{"reviewvyid"}}}};
}

// Schedule entries are listed per app and counted per writer and day.
TableSpec programme() {
    // `starttime` and `endtime` are text because entries store the client's wording unchanged;
    // only `createdate` is a real date and fit for ordering. The index on writer and date gives
    // gethistory a writer's rows newest first, with `itype` then tested row by row.
    return {"programme",
            {row_id(), text("sid", kIdLength), number("vyid"), number("itype"), number("important"), text("title"),
             long_text("content"), text("label"), text("starttime"), text("endtime"), text("appid", kIdLength),
             date_time("createdate")},
            {{{"sid"}, true}, {{"vyid", "createdate"}}, {{"appid", "createdate"}}},
            "sid"};
}

// An entry's reminders, in the order written.
TableSpec programme_remind() {
    // `pid` is the `sid` of the entry. An edit deletes and reinserts these rows, so a reminder's
    // id does not outlive an edit and should not be kept elsewhere.
    return {"programme_remind",
            {row_id(), text("pid", kIdLength), text("remindtime"), number("remindtype")},
            {{{"pid"}}}};
}

// One work reward per writer, kind of item and day.
TableSpec work_reward() {
    // The unique index enforces the rule even when two requests arrive together: the second row
    // for the same writer, kind and day is refused by the database. `itemid` is left out of the
    // key, since a second item on that day must not count as new.
    return {"work_reward",
            {row_id(), number("vyid"), text("kind", 16), text("rewardday", 10), text("itemid", kIdLength),
             date_time("createdate")},
            {{{"vyid", "kind", "rewardday"}, true}}};
}

// Supply and demand posts, listed newest first and by owner; one reservation per post and
// user.
TableSpec demand() {
    // The examine columns include `examine_date`, which the verdict on a demand post writes.
    return {"demand",
            {row_id(), text("sid", kIdLength), text("stitle"), long_text("scontent"), long_text("description"),
             text("spic", kPathLength), text("province"), text("city"), text("area"), text("actlocation"),
             number("vyid"), number("itype"), text("appid", kIdLength), date_time("createdate"),
             date_time("editdate"), number("examine_status"), text("examine_remark", kPathLength),
             date_time("examine_date")},
            {{{"sid"}, true}, {{"vyid"}}, {{"createdate"}}},
            "sid"};
}

// As a second row for the same post and user is refused, a change to a reservation has to update
// `status` on the existing row.
TableSpec demand_reserve() {
    return {"demand_reserve",
            {row_id(), text("demand_id", kIdLength), number("vyid"), number("status"), date_time("addtime")},
            {{{"demand_id", "vyid"}, true}, {{"vyid"}}}};
}

// Collected articles: filled by a crawler outside the node, read newest first.
TableSpec bnnews_articles() {
    // Only `PUBTIME` is indexed. `HASH_ID` is not unique here, so the table does not reject an
    // article stored twice.
    return {"bnnews_articles",
            {row_id(), text("HASH_ID", kIdLength), text("TITLE"), text("SUBTITLE"), text("CATEGORY_1"),
             text("CATEGORY_2"), text("CATEGORY_3"), date_time("PUBTIME")},
            {{{"PUBTIME"}}}};
}

// Users' form definitions and their fields, each field in its storage slot.
TableSpec customtabledefine() {
    return {"customtabledefine",
            {text("sid", kIdLength), text("tbname"), text("tbtitle"), number("vyid"), number("tbtype"),
             long_text("tbinfo"), text("tblogo", kPathLength), date_time("createdate"), number("status")},
            {{{"sid"}, true}}};
}

// `tbid` is not unique because a form has many fields; it is the only index, so a search by `sid`
// reads the whole table.
TableSpec customtabledefineclm() {
    return {"customtabledefineclm",
            {text("sid", kIdLength), text("tbid", kIdLength), text("clmfield"), text("clmname"), text("clmtype"),
             number("clmlen"), text("clmdefvalue"), number("clmorder"), number("status")},
            {{{"tbid"}}}};
}

// Party-building tasks: the task, its sign-ups and favourites (each once per task and user),
// ratings and settlement payments, and the seeded task types.
TableSpec party() {
    // Tasks have no text id: the numeric row id is the key that `party_id` refers to in the tables
    // below. The first index follows the public list, which picks one type and then approved,
    // unsettled tasks. There is no `examine_date`, which is why the party review is described as
    // not writing one.
    return {"party",
            {row_id(), number("vyid"), number("itype"), text("stitle"), long_text("scontent"),
             long_text("description"), text("spic", kPathLength), text("province"), text("city"), text("area"),
             text("address"), text("actlocation"), text("starttime"), text("endtime"), text("closetime"),
             number("pnumber"), number("integral"), text("party_status", kCodeLength), date_time("createdate"),
             date_time("editdate"), number("examine_status"), text("examine_remark", kPathLength),
             number("settlement_status")},
            {{{"itype", "examine_status", "settlement_status"}}, {{"vyid"}}}};
}

TableSpec party_type() { return {"party_type", {row_id(), text("name")}}; }

// Three separate states live on one sign-up: `status` for signed up or cancelled, `finish_status`
// for the user's confirmation, `settlement_status` for the publisher's mark. A cancelled sign-up
// stays as a row, so signing up again updates it; a second insert would break the unique index.
TableSpec party_reserve() {
    return {"party_reserve",
            {row_id(), number("vyid"), number("party_id"), date_time("addtime"), number("status"),
             number("finish_status"), number("settlement_status"), text("remark")},
            {{{"party_id", "vyid"}, true}, {{"vyid"}}}};
}

// Turning a favourite off changes `collect_status` and keeps the row, for the same reason.
TableSpec party_collect() {
    return {"party_collect",
            {row_id(), number("party_id"), number("vyid"), number("collect_status"), date_time("addtime")},
            {{{"party_id", "vyid"}, true}, {{"vyid"}}}};
}

// The index is not unique, so one user can have several rows of the same `integral_type` for a
// task.
TableSpec party_integral() {
    return {"party_integral",
            {row_id(), number("party_id"), number("vyid"), number("integral_type"), number("integral"),
             long_text("content"), date_time("addtime")},
            {{{"party_id", "vyid", "integral_type"}}, {{"vyid"}}}};
}

// Community reports: the seeded report-in items with each user's one application to each,
// fault reports and their comment threads.
TableSpec party_report() { return {"party_report", {row_id(), text("title"), long_text("content")}}; }

// The unique index is what limits a user to one application per item; a repeated insert fails.
TableSpec party_report_log() {
    return {"party_report_log",
            {row_id(), number("vyid"), number("report_id"), date_time("addtime"), long_text("content"),
             long_text("remark")},
            {{{"vyid", "report_id"}, true}}};
}

TableSpec party_fault() {
    return {"party_fault",
            {row_id(), text("title"), long_text("content"), text("contact_people"), text("mobile", kCodeLength),
             text("address"), number("vyid"), date_time("addtime"), long_text("fault_img")},
            {{{"vyid"}}}};
}

TableSpec party_comment() {
    return {"party_comment",
            {row_id(), number("topic_id"), long_text("content"), number("from_uid"), date_time("create_time")},
            {{{"topic_id"}}, {{"from_uid"}}}};
}

// `reply_id` needs its own index, because the other one starts with `comment_id` and cannot be
// searched by reply alone.
TableSpec party_comment_reply() {
    return {"party_comment_reply",
            {row_id(), number("comment_id"), number("reply_type"), number("reply_id"), long_text("content"),
             number("to_uid"), number("from_uid"), date_time("create_time")},
            {{{"reply_id"}}, {{"comment_id", "reply_type"}}}};
}

struct NamedSeed {
    int64_t id;
    const char* name;
};

// The numbers are stored in other rows, as `acttype` is in an activity, so a number in use must
// keep its meaning; new types take new numbers.
constexpr NamedSeed kActivityTypes[] = {{1, "会议"}, {2, "培训"}, {3, "聚会"}, {4, "比赛"}, {5, "公益"}, {6, "其他"}};
constexpr NamedSeed kNewsTypes[] = {{1, "新闻"}, {2, "通知"}, {3, "公告"}};
constexpr NamedSeed kPartyTypes[] = {{1, "主题党日"}, {2, "志愿服务"}, {3, "学习教育"}, {4, "社区共建"}};
constexpr NamedSeed kReportItems[] = {{1, "在职党员到社区报到"}, {2, "认领社区服务岗位"}, {3, "参加社区志愿服务"}};

// N is deduced from the array, so a longer seed list needs no change here. `id_column` is either a
// category number of its own, such as `typeid`, or the row id itself.
template <size_t N>
void seed_named_rows(Database& db, const std::string& table, const std::string& id_column,
                     const std::string& name_column, const NamedSeed (&seeds)[N]) {
    std::vector<std::vector<Value>> rows;
    for (const NamedSeed& seed : seeds) rows.push_back({seed.id, seed.name});
    seed_rows_once(db, table, {id_column, name_column}, rows);
}


}  // namespace

// This list is the only way a specification leaves this code: a table function that is not called
// here describes a table nobody receives.
std::vector<TableSpec> content_tables() {
    return {activities(),
            activities_type(),
            activities_collect(),
            activities_join(),
            dynamic(),
            dynamictype(),
            news(),
            newstype(),
            newsreview(),
            dailylog(),
            dailylog_refer(),
            dailylog_review(),
            programme(),
            programme_remind(),
            work_reward(),
            demand(),
            demand_reserve(),
            bnnews_articles(),
            customtabledefine(),
            customtabledefineclm(),
            party(),
            party_type(),
            party_reserve(),
            party_collect(),
            party_integral(),
            party_report(),
            party_report_log(),
            party_fault(),
            party_comment(),
            party_comment_reply()};
}

// Requires the tables of content_tables to exist already.
void seed_content_tables(Database& db) {
    std::vector<std::vector<Value>> moment_types;
    // The size is read before the row is added, so the first type gets `iorder` 1 and the third
    // gets 3: the array's order is the order shown.
    for (const MomentTypeSeed& seed : kMomentTypeSeeds)
        moment_types.push_back({seed.dynamictype, seed.sname, int64_t(moment_types.size() + 1)});
    seed_rows_once(db, "dynamictype", {"dynamictype", "sname", "iorder"}, moment_types);
    seed_named_rows(db, "newstype", "typeid", "typename", kNewsTypes);
    seed_named_rows(db, "activities_type", "acttype", "actname", kActivityTypes);
    // The row id is given explicitly, so a task type has the same number in every database instead
    // of whatever the insert would assign.
    seed_named_rows(db, "party_type", "id", "name", kPartyTypes);
    // Only id and title are seeded; `content` is not among the columns written.
    seed_named_rows(db, "party_report", "id", "title", kReportItems);
}

}  // namespace vy
