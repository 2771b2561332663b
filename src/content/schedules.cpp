/*
 * Serves the operations on schedule entries, kept in `programme`, and their reminders, kept in
 * `programme_remind` with the entry's `sid` as `pid`. The list and the detail build their items
 * through the same function, so both carry the same caption. Adding and editing check the request
 * and prepare their statements first, then write entry and reminders in one transaction; the
 * audience scope, and for a new entry the daily reward, follow only after the commit. Refusal
 * codes belong to the single operation: a missing `sid` is -4 in one and -1 in another.
 */
#include "content/schedules.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "content/list_item.h"
#include "content/work_items.h"
#include "content/work_rewards.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/scope.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {


const ItemTable kEntries{.table = "programme", .key_column = "sid", .appid_column = "appid"};

const ListItemShape kEntryItem{.cmd = "programme",
                               .caption_column = "title",
                               .abstract_column = "content",
                               .itype_column = "itype",
                               .with_readcount = false};

// Covers the entry's own texts only; a reminder's `remindtime` sits in a nested record and is
// checked in reminder_rows.
bool texts_exceed(const Settings& settings, const Value& data) {
    return fields_exceed(settings, data, {"title", "content", "label", "starttime", "endtime"});
}

// A whole number as sent: an integer, or text of one.
std::optional<int64_t> whole_number(const Value& field) {
    if (field.is_integer()) return field.as_integer();
    // The bound keeps the cast within int64_t and in the range where a double holds whole numbers
    // exactly. 3.0 gives 3, 3.5 gives nothing, and NaN or infinity fails the comparison.
    if (field.is_float() && std::abs(field.as_float()) < 1e15 && field.as_float() == std::trunc(field.as_float()))
        return int64_t(field.as_float());
    if (!field.is_text()) return std::nullopt;
    const std::string& text = field.as_text();
    // Index of the first character that must be a digit. "-12" starts at 1; a lone "-" starts at
    // 0, so the sign itself fails the digit test.
    size_t digits = text.size() > 1 && text[0] == '-' ? 1 : 0;
    // Eighteen characters at most, the sign included, always fit in int64_t, so stoll below cannot
    // overflow. Empty text, "+5" and " 5" are turned away here too.
    if (digits == text.size() || text.size() > 18 ||
        text.find_first_not_of("0123456789", digits) != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

// The inserts of an entry's reminders; the error reply (thrown) when one has no whole-number
// `remindtype` or there are more than a page's worth.
std::vector<Statement> reminder_rows(const Settings& settings, const std::string& sid, const Value& remind) {
    // Only builds statements and writes nothing, so a throw on the third reminder leaves the
    // database as it was. The caller puts the rows into its own transaction.
    std::vector<Statement> rows;
    if (remind.is_absent()) return rows;
    if (!remind.is_record() || int64_t(remind.as_record().size()) > max_list_rows(settings))
        throw std::invalid_argument("remind is not a list of reminders");
    for (const auto& [key, reminder] : remind.as_record()) {
        std::optional<int64_t> type = whole_number(reminder["remindtype"]);
        if (!type) throw std::invalid_argument("a reminder needs a whole-number remindtype");
        if (exceeds(reminder["remindtime"], client_text_limit(settings))) throw std::invalid_argument("remindtime too long");
        rows.push_back({"INSERT INTO programme_remind (pid, remindtime, remindtype) VALUES (?, ?, ?)",
                        {sid, request_text(reminder["remindtime"]), *type}});
    }
    return rows;
}

// `now` is handed in rather than read here, so that both default times of an entry, and the
// `createdate` of a new one, are the same instant.
std::string time_or_now(const Value& field, const std::string& now) {
    std::string time = request_text(field);
    return time.empty() ? now : time;
}

// The entry's own fields as add and edit write them: itype, important, title, content,
// label, starttime, endtime.
std::vector<Value> entry_fields(const Value& data, const std::string& now) {
    // The order is a contract: it must match the SET list in editprogramme and the INSERT columns
    // after `createdate` in addprogramme, since the values are bound by position.
    return {numint(data["itype"]),           numint(data["important"]),          request_text(data["title"]),
            request_text(data["content"]),   request_text(data["label"]),        time_or_now(data["starttime"], now),
            time_or_now(data["endtime"], now)};
}

// List items, each captioned with the writer's name followed by the title.
Value entry_items(Database& db, const ListContext& context, const std::vector<Value>& rows) {
    Value filled = fill_list_items(db, kEntries, kEntryItem, context, rows);
    Value items = Value::record();
    for (size_t i = 0; i < rows.size(); ++i) {
        // The filled record counts from 1 and `rows` from 0, so item 1 belongs to rows[0].
        Value item = filled[int64_t(i + 1)];
        item.set("caption", request_text(item["sname"]) + request_text(rows[i]["title"]));
        items.push(std::move(item));
    }
    return items;
}

// entry_items is passed on as the function that turns the rows found into list items.
Value getprogramme(Call& call) { return work_item_list(call, kEntries, "itype", entry_items); }

// The checks run in the order user (-1), app (-2), `sid` (-4). An entry that does not exist and
// one whose audience excludes the viewer both answer -3, so the reply does not reveal which it
// was.
Value getprogrammeinfo(Call& call) {
    const Value& data = call.data;
    const Value& permissions = require_permissions(data);
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    std::string appid = request_text(permissions["appid"]);
    std::string sid = request_text(data["sid"]);
    if (viewer == 0) return refusal_code(-1);
    if (appid.empty()) return refusal_code(-2);
    if (sid.empty()) return refusal_code(-4);
    Value entry = first_row_or_throw(db, "SELECT * FROM programme WHERE sid = ? AND appid = ? LIMIT 1", {sid, appid});
    if (entry.is_absent() || !audience_admits(call, viewer, numint(entry["vyid"]), appid, sid)) return refusal_code(-3);
    ListContext context{
        .viewer = viewer, .moduleid = request_text(permissions["modid"]), .appid = appid, .one_item = true};
    // entry_items works on a list, so the single row is wrapped in one and taken back out at index
    // 1.
    Value item = entry_items(db, context, {entry})[int64_t(1)];
    item.set("starttime", entry["starttime"])
        .set("endtime", entry["endtime"])
        .set("vyid", numint(entry["vyid"]))
        .set("label", entry["label"])
        .set("important", numint(entry["important"]));
    std::vector<Value> reminders =
        db.rowsa("SELECT pid, remindtime, remindtype FROM programme_remind WHERE pid = ? ORDER BY id", {sid});
    for (Value& reminder : reminders) reminder = with_numbers(reminder, {"remindtype"});
    item.set("remind", row_list(reminders));
    return glist_detail(std::move(item));
}

// An unknown `sid` gets the same refusal as another writer's entry.
Value delprogramme(Call& call) {
    Database& db = call.node.db;
    std::string sid = request_text(call.data["sid"]);
    if (sid.empty()) return refusal_code(-4);
    Value entry = first_row_or_throw(db, "SELECT vyid FROM programme WHERE sid = ? LIMIT 1", {sid});
    if (entry.is_absent() || (!caller_is_admin(call) && numint(entry["vyid"]) != numint(acting_user(call, "vyid"))))
        return permission_denied();
    // The reminders' DELETE is handed over with the entry's, because reminder rows are tied to the
    // entry by `pid` alone and would otherwise stay behind.
    Value deleted = delete_item(db, kEntries, sid, {}, {{"DELETE FROM programme_remind WHERE pid = ?", {sid}}});
    return Value::of({{"sid", sid}, {"result", deleted["result"]}, {"status", deleted["status"]}});
}

Value addprogramme(Call& call) {
    const Value& data = call.data;
    const Value& permissions = require_permissions(data);
    Database& db = call.node.db;
    int64_t writer = numint(acting_user(call, "vyid"));
    if (texts_exceed(call.node.settings, data)) return text_too_long();
    // The id is made before any write because the reminders, the entry, the reward and the scope
    // all refer to it.
    std::string sid = vycuuid();
    // Built before the transaction, so a malformed reminder throws while nothing has been stored.
    std::vector<Statement> steps = reminder_rows(call.node.settings, sid, data["remind"]);
    std::string now = now_text();
    std::vector<Value> params{sid, writer, request_text(permissions["appid"]), now};
    for (Value& field : entry_fields(data, now)) params.push_back(std::move(field));
    steps.push_back({"INSERT INTO programme (sid, vyid, appid, createdate, itype, important, title, content, label, "
                     "starttime, endtime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     std::move(params)});
    TransactionResult done = db.transaction(steps);
    if (!done.committed) return work_write_failure(done.error, "sid", sid);
    // Comes after the commit, so an entry that failed to save earns nothing; it uses the same
    // `now` as the entry's `createdate`.
    reward_first_of_day(call.node, kEntryReward, writer, sid, now);
    // The scope has its own outcome, returned under `constraints`; `result` and `status` speak of
    // the entry itself.
    Value constraints = save_protocol3_scope(db, sid, writer, permissions, data["constraints"], caller_is_admin(call));
    return Value::of({{"result", 0}, {"status", true}, {"sid", sid}, {"constraints", std::move(constraints)}});
}

Value editprogramme(Call& call) {
    const Value& data = call.data;
    const Value& permissions = require_permissions(data);
    Database& db = call.node.db;
    std::string sid = request_text(data["sid"]);
    if (sid.empty()) return refusal_code(-1);
    Value entry = changeable_item(call.node.db, kEntries, sid, request_text(permissions["appid"]),
                                  numint(acting_user(call, "vyid")), caller_is_admin(call));
    if (entry.is_absent()) return permission_denied();
    if (texts_exceed(call.node.settings, data)) return text_too_long();
    // Reminders are replaced as a whole. The DELETE must come first, or it would remove the new
    // rows as well. A request without `remind` therefore leaves the entry with none, and a failed
    // transaction keeps the old ones.
    std::vector<Statement> steps{{"DELETE FROM programme_remind WHERE pid = ?", {sid}}};
    for (Statement& row : reminder_rows(call.node.settings, sid, data["remind"])) steps.push_back(std::move(row));
    // Every editable column is rewritten from the request, so a client sends the complete entry: a
    // blank `starttime` becomes the current time, not the stored one.
    std::vector<Value> params = entry_fields(data, now_text());
    params.emplace_back(sid);
    steps.push_back({"UPDATE programme SET itype = ?, important = ?, title = ?, content = ?, label = ?, starttime = ?, "
                     "endtime = ? WHERE sid = ?",
                     std::move(params)});
    TransactionResult done = db.transaction(steps);
    if (!done.committed) return work_write_failure(done.error, "sid", sid);
    // The scope is saved under the entry's writer, not the acting user, so an administrator's edit
    // does not move it to the administrator.
    Value constraints = save_protocol3_scope(db, sid, numint(entry["vyid"]), permissions, data["constraints"],
                                             caller_is_admin(call));
    return Value::of({{"result", 0}, {"status", true}, {"sid", sid}, {"constraints", std::move(constraints)}});
}

Value editprogrammeforcontent(Call& call) {
    const Value& data = call.data;
    Database& db = call.node.db;
    std::string sid = request_text(data["sid"]);
    // For an unknown `sid` there is no owner to compare; the UPDATE then matches no row and
    // changes nothing.
    Value entry = first_row_or_throw(db, "SELECT vyid FROM programme WHERE sid = ? LIMIT 1", {sid});
    if (entry.is_present() && !caller_is_admin(call) && numint(entry["vyid"]) != numint(acting_user(call, "vyid")))
        return permission_denied();
    if (texts_exceed(call.node.settings, data)) return text_too_long();
    return statement_reply(db.exec("UPDATE programme SET content = ? WHERE sid = ?", {request_text(data["content"]), sid}));
}

// Reads the acting user's newest entries separately for each category. With `itype` [2, 5] and
// `num` 3 the reply holds up to six rows: the newest three of category 2, then those of 5. Without
// `num` it is one per category.
Value gethistory(Call& call) {
    const Value& data = call.data;
    const Value& categories = data["itype"];
    if (!categories.is_record() || categories.as_record().empty()) return refusal_code(-1);
    int64_t writer = numint(acting_user(call, "vyid"));
    if (writer == 0) return refusal_code(-2);
    const Settings& settings = call.node.settings;
    std::optional<int64_t> wanted = data["num"].is_absent() ? 1 : whole_number(data["num"]);
    if (!wanted) throw std::invalid_argument("num is not a whole number");
    if (int64_t(categories.as_record().size()) > max_list_rows(settings))
        throw std::invalid_argument("too many categories");
    // LIMIT takes no negative number, so a size below zero is raised to 0 and lists nothing.
    int64_t each = std::max<int64_t>(0, bounded_page_size(settings, *wanted));
    // All categories are converted before the first query, so one bad value rejects the whole
    // request.
    std::vector<int64_t> numbers;
    for (const auto& [key, category] : categories.as_record()) {
        std::optional<int64_t> number = whole_number(category);
        if (!number) throw std::invalid_argument("a category is not a whole number");
        numbers.push_back(*number);
    }
    Value list = Value::record();
    for (int64_t category : numbers)
        for (Value& row : call.node.db.rowsa("SELECT content, createdate FROM programme WHERE vyid = ? AND itype = ? "
                                             "ORDER BY createdate DESC, id DESC LIMIT ?",
                                             {writer, category, each}))
            list.push(std::move(row));
    return Value::of({{"result", 1}, {"status", true}, {"glist", std::move(list)}});
}

}  // namespace

FunctionTable schedule_functions() {
    return {{"getprogramme", getprogramme},
            {"getprogrammeinfo", getprogrammeinfo},
            {"delprogramme", delprogramme},
            {"addprogramme", addprogramme},
            {"editprogramme", editprogramme},
            {"editprogrammeforcontent", editprogrammeforcontent},
            {"gethistory", gethistory}};
}

}  // namespace vy
