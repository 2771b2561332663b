/*
 * Builds one reply from several sources: the account's display record, its organisations, the
 * comments on its card and its posts in the feed app. The card's number and the feed app are
 * settled first, because a request that lacks either is refused before the lists are read. Two
 * numbers run through the rest: cardvyid says whose card it is, and viewer says on whose behalf
 * comments and posts are fetched.
 */
#include "accounts/user_card.h"

#include <string>

#include "accounts/comments_port.h"
#include "accounts/feed_port.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr int64_t kListedOrganisations = 8;
constexpr int64_t kPageSizeDefault = 10;
constexpr int64_t kPeopleRelease = 1;  // posts released in a person's name
constexpr int64_t kListOperation = 5;  // the feed app's list operation
constexpr int64_t kAllCategories = 0;

Value refused(int64_t code) { return Value::of({{"result", code}, {"status", false}}); }

// The feed app the cards show, {dappModule, dappid}; absent when none is named. A value that
// is no JSON object names no module or app.
Value feed_app(Database& db) {
    DbFirst row = db.first("SELECT paramvalue FROM sys_parameter WHERE paramname = ? LIMIT 1", {"dynamicappid"});
    // Thrown so that a failed query is not taken for a missing parameter, which getusercard
    // reports as -2.
    if (!row.ok) throw std::runtime_error(row.error);
    if (!row.row.is_present()) return {};
    Value app = json_read(row.row["paramvalue"].as_text()).value;
    // An empty record is still present, so getusercard goes on with no module or app named; only a
    // missing row leads to -2.
    return app.is_record() ? app : Value::record();
}

// The display record with the card's own fields, when the account has them.
Value card_userinfo(Database& db, int64_t vyid) {
    Value info = getvyidinfo(db, vyid);
    DbFirst sub = db.first("SELECT cardbackground, email, location FROM userregsub WHERE vyid = ? LIMIT 1", {vyid});
    if (sub.row.is_present())
        for (const char* field : {"cardbackground", "email", "location"}) info.set(field, sub.row[field].as_text());
    return info;
}

}  // namespace

Value getusercard(Call& call) {
    Database& db = call.node.db;
    const Value& d = call.data;
    const int64_t cardvyid = numint(d["cardvyid"]);
    if (cardvyid == 0) return refused(-1);
    const Value app = feed_app(db);
    if (app.is_absent()) return refused(-2);
    const int64_t viewer = numint(acting_user(call, "vyid"));
    const int64_t page = numint(d["page"], 0);
    const int64_t pagesize = numint(d["pagesize"], kPageSizeDefault);

    // The list stops at 8 while the count below does not: an account in 12 organisations gets 8
    // entries and orgcount 12.
    std::vector<Value> orgs = db.rowsa(
        "SELECT orgreg.orgid, orgreg.orgname, orgreg.companylogo FROM orguser JOIN orgreg ON orgreg.orgid = "
        "orguser.orgid WHERE orguser.vyid = ? ORDER BY orguser.orgid LIMIT ?",
        {cardvyid, kListedOrganisations});
    for (Value& org : orgs) org = with_numbers(std::move(org), {"orgid"});
    // Uses the same join as the list, so a membership without an orgreg row is left out of both.
    const std::vector<Value> count =
        db.rowsa("SELECT COUNT(*) AS n FROM orguser JOIN orgreg ON orgreg.orgid = orguser.orgid WHERE orguser.vyid = ?",
                 {cardvyid});
    const Value comments = comments_getlist(
        call.node, Value::of({{"vyid", viewer}, {"dappuuid", cardvyid}, {"page", page}, {"pagesize", pagesize}}));
    // Shares page and pagesize with the comments above, so one request moves both lists on
    // together.
    const Value posts = dynamic_getlist(
        call.node,
        Value::of({{"vyid", viewer},
                   {"glisttype", kAllCategories},
                   {"page", page},
                   {"pagesize", pagesize},
                   {"constraints", Value::of({{"releasetype", kPeopleRelease}, {"releaseitem", cardvyid}})},
                   {"permissions",
                    Value::of({{"modid", app["dappModule"]}, {"appid", app["dappid"]}, {"operid", kListOperation}})}}));
    return Value::of({{"result", 0},
                      {"status", true},
                      {"comments", comments},
                      {"dynlist", posts},
                      {"userinfo", card_userinfo(db, cardvyid)},
                      {"orglist", row_list(orgs)},
                      {"orgcount", numint(count.empty() ? Value() : count.front()["n"])}});
}

FunctionTable user_card_functions() { return {{"getusercard", getusercard}}; }

}  // namespace vy
