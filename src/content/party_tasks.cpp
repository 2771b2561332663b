/*
 * Serves the party tasks of the module: listing, showing, saving and deleting them, signing up,
 * marking favourites and keeping the finish and settlement marks. A handler takes its fields from
 * the call's data and the acting user from `party_user`, works on the database and answers a
 * `Value`; bad input and missing tasks leave as exceptions. The handlers keep nothing in memory
 * between calls, so what they share is the rows of `party`, `party_reserve` and `party_collect`.
 * The paged lists build a count query and a page query over the same condition and hand both to
 * `party_page`. Saving a task first tests its cost against the publisher's points, and a new
 * sign-up is tested against the task's places under a lock named after the task.
 */
#include "content/party_tasks.h"

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/party_rows.h"
#include "core/lib/helpers.h"
#include "core/lib/named_lock.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/lib/text_limits.h"
#include "ledger/amount.h"
#include "ledger/points.h"
#include "messaging/send.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr const char* kAnonymous = "佚名";
constexpr const char* kNotGiven = "暂无";
constexpr const char* kOverBudget = "积分预算，超出您的积分余额";
constexpr const char* kFull = "报名人数已经满";
constexpr const char* kSignedUpMessage = "恭喜您，报名成功";
// Stands for "no deadline" in `closetime`. It is compared as exact text before parsing, so it must
// keep its seconds, while `kNoTime` for start and end has none.
constexpr const char* kNoDeadline = "0000-00-00 00:00:00";
constexpr const char* kNoTime = "0000-00-00 00:00";
constexpr int64_t kSignUpLockSeconds = 10;

// One list serves selects with different columns, so a row passed with it need not hold each of
// these.
constexpr std::initializer_list<const char*> kTaskNumbers = {
    "id", "vyid", "itype", "pnumber", "integral", "examine_status", "settlement_status", "reserve_people_num"};

// The text fields of a task as a save stores them, in column order.
constexpr const char* kTaskTexts[] = {"stitle",      "scontent",    "spic",    "province",  "city",    "area",
                                      "description", "actlocation", "address", "starttime", "endtime", "closetime"};

// The publisher's name, company and job of a listed task; "佚名" for a publisher without an
// account row.
constexpr const char* kPublisherColumns =
    ", u.vyid AS account, u.svyname AS suname, u.company AS company, u.job AS job"
    " FROM party p LEFT JOIN userreg u ON u.vyid = p.vyid";

// `account` is the publisher's `vyid` from the left join, so it is absent exactly when no account
// row matched. It serves only this test and is removed before the row is answered. A publisher
// with an account but an empty company keeps that value as stored.
Value listed_task(Value row) {
    if (row["account"].is_absent())
        for (const char* column : {"suname", "company", "job"}) row.set(column, kAnonymous);
    row.remove("account");
    return with_numbers(std::move(row), kTaskNumbers);
}

// The columns of a task in the user's lists.
constexpr const char* kListColumns =
    "SELECT p.id AS id, p.vyid AS vyid, p.stitle AS stitle, p.integral AS integral, p.address AS address,"
    " p.settlement_status AS settlement_status, p.scontent AS scontent, p.spic AS spic, p.province AS province,"
    " p.city AS city, p.area AS area, p.itype AS itype, p.createdate AS createdate, p.closetime AS closetime";

// `columns` goes into the SQL as it is, so callers pass fixed text; only the id is bound. A
// missing task ends the call here, which lets callers use the result without a test.
Value task_or_throw(Database& db, const std::string& columns, int64_t id) {
    Value task = first_row_or_throw(db, "SELECT " + columns + " FROM party WHERE id = ?", {id});
    if (task.is_absent()) throw std::runtime_error("no task " + std::to_string(id));
    return with_numbers(task, kTaskNumbers);
}

// The SQL must name its count `n`. With `held` the query runs on that connection, which `sign_up`
// needs to count inside its lock; without it the count stands outside any lock of the caller.
int64_t count_of(Database& db, const std::string& sql, const std::vector<Value>& params,
                 HeldConnection* held = nullptr) {
    Value counted = first_row_or_throw(db, sql, params, held);
    return numint(counted["n"]);
}

// Counts present sign-ups for display; cancelled rows, with `status` 2, are left out. The test of
// free places in `sign_up` uses a different count, over rows of any status.
int64_t signed_up_count(Database& db, int64_t party_id) {
    return count_of(db, "SELECT COUNT(*) AS n FROM party_reserve WHERE party_id = ? AND status = 1", {party_id});
}

// The stored time as a moment; the error reply for a time that does not read as one.
std::time_t stored_moment(const Value& stored, bool with_seconds) {
    // `with_seconds` must fit the column: `closetime` is read with seconds, `starttime` and
    // `endtime` without.
    auto moment = local_moment(request_text(stored), with_seconds);
    if (!moment) throw std::runtime_error("a stored time does not read as a date and time: " + request_text(stored));
    return *moment;
}

// 0 while sign-up is open (also without a deadline), 1 from the deadline on.
int64_t close_status(const Value& closetime) {
    // The placeholder has to be caught before `stored_moment`, which parses the text as a real
    // date. A deadline equal to the current second already counts as closed, since only a later
    // one gives 0.
    if (request_text(closetime) == kNoDeadline) return 0;
    return stored_moment(closetime, true) > std::time(nullptr) ? 0 : 1;
}

// "0" before the start (or without both times), "1" under way, "2" from the end on.
std::string activity_status(const Value& starttime, const Value& endtime) {
    // One missing time is enough for "0", even if the other has passed. With a start of 10:00 and
    // an end of 12:00, 09:59 gives "0", 10:00 gives "1" and 12:00 gives "2".
    if (request_text(starttime) == kNoTime || request_text(endtime) == kNoTime) return "0";
    std::time_t now = std::time(nullptr);
    if (stored_moment(starttime, false) > now) return "0";
    return now < stored_moment(endtime, false) ? "1" : "2";
}

// The viewer's state of a sign-up or favourite row: 0 none, 1 when `column` is 1, else 2.
int64_t viewer_state(Database& db, const char* table, const char* column, int64_t party_id, int64_t viewer) {
    // `table` and `column` are joined into the SQL and must come from literals in the code, never
    // from the request. The alias `state` lets one function read both `party_reserve.status` and
    // `party_collect.collect_status`.
    Value row = first_row_or_throw(db, std::string("SELECT ") + column + " AS state FROM " + table + " WHERE party_id = ? AND vyid = ?",
                 {party_id, viewer});
    if (row.is_absent()) return 0;
    return numint(row["state"]) == 1 ? 1 : 2;
}

// The fallback has the same five fields as the select, so `party_detail` can copy either onto the
// task and its reply keeps the same shape.
Value publisher_record(Database& db, int64_t vyid) {
    Value account = first_row_or_throw(db, "SELECT svyname, avatar, company, job, sphone FROM userreg WHERE vyid = ?", {vyid});
    if (account.is_present()) return account;
    return Value::of({{"svyname", kAnonymous},
                      {"avatar", kNotGiven},
                      {"company", kNotGiven},
                      {"job", kNotGiven},
                      {"sphone", kNotGiven}});
}

// The balance of the user's points account, in micro-units; the error reply when it is unreadable.
Micro points_balance(Node& node, int64_t vyid) {
    // The balance is read through the ledger's own function as an internal call for `vyid`, who
    // may differ from the caller when an administrator edits the task. An unreadable balance
    // throws instead of counting as zero.
    Call read{node, Road::Internal, "fun", "integral_getintegralforvyid", Value::of({{"vyid", vyid}})};
    Value account = integral_getintegralforvyid(read);
    auto balance = stored_amount(account["balance"]);
    if (!balance) throw std::runtime_error("the points balance cannot be read");
    return *balance;
}

// Places and reward of a save: whole numbers of 0 or more, else the error reply.
int64_t count_field(const Value& data, const char* field) {
    int64_t number = required_id(data, field);
    if (number < 0) throw std::invalid_argument(std::string(field) + ": must not be negative");
    return number;
}

// The whole cost is places times reward, turned into micro-units to match the balance: 10 places
// at 5 points need 50 points, and a balance of exactly 50 passes. Both multiplications are
// checked, so a product too large for the type is refused as over budget instead of wrapping to a
// small number. The balance is only read; nothing is set aside for the task.
bool within_budget(Node& node, int64_t vyid, int64_t pnumber, int64_t integral) {
    Micro budget = 0;
    if (__builtin_mul_overflow(pnumber, integral, &budget) || __builtin_mul_overflow(budget, kMicroPerUnit, &budget))
        return false;
    return budget <= points_balance(node, vyid);
}

// The order of these 15 values is the order of the placeholders in both statements of
// `party_create`: the twelve texts, then `itype`, `pnumber` and `integral`. A new column has to be
// added at the same position in the list and in both statements.
std::vector<Value> task_values(const Value& data) {
    std::vector<Value> values;
    for (const char* field : kTaskTexts) values.push_back(request_text(data[field]));
    values.push_back(numint(data["itype"]));
    values.push_back(numint(data["pnumber"]));
    values.push_back(numint(data["integral"]));
    return values;
}

// On success `result` is set to true over whatever `statement_reply` put there. A failed insert
// carries an absent id, while a failed edit still names the task.
Value create_reply(const DbResult& written, const Value& id) {
    Value reply = statement_reply(written);
    if (written.ok) reply.set("result", true);
    reply.set("id", id);
    return reply;
}

// One of the user's lists: `joined` and `owned` name the user's tasks, `extra` the columns
// beside the list columns.
Value user_list(Call& call, const std::string& extra, const std::string& joined, const std::string& owned,
                std::initializer_list<const char*> numbers) {
    // An `itype` of 0 switches the type filter off, because `? = 0` then holds for each row; with
    // 3 only tasks of type 3 remain. That is why the value is bound twice.
    int64_t itype = numint(call.data["itype"]);
    std::string where = " WHERE " + owned + " AND (? = 0 OR p.itype = ?)";
    // `owned` must hold exactly one placeholder, for the user, ahead of the two for `itype`.
    // `kPublisherColumns` ends with the FROM clause, so `extra` has to come before it and `joined`
    // after it. The row function keeps `numbers`, whose elements live only as long as the caller's
    // argument, so the query must be used up within this call.
    PagedRows query{"SELECT COUNT(*) AS n FROM party p" + joined + where,
                    kListColumns + extra + kPublisherColumns + joined + where + " ORDER BY p.id DESC LIMIT ? OFFSET ?",
                    {party_user(call), itype, itype},
                    [numbers](Value row) { return with_numbers(listed_task(std::move(row)), numbers); }};
    return party_page(call, query, "actlist");
}

// `result` and `status` are open values because the replies differ in type: texts for an invalid
// parameter, numbers for a full task, and the statement's own values otherwise.
Value reserve_reply(Value result, Value status, const char* msg) {
    return Value::of({{"result", std::move(result)}, {"status", std::move(status)}, {"msg", msg}});
}

// `Full` is the one outcome for which `written` is not filled, so the caller has to test for it
// before reading the result.
enum class SignUp { Added, Renewed, Full };

// The sign-up as one step per task: the test of the user's row, the count of every row of the
// task and the insert.
SignUp sign_up(Database& db, int64_t party_id, int64_t vyid, int64_t places, DbResult& written) {
    // Two users going for the last place could both count one free place and both insert. The lock
    // name contains the task id, so sign-ups to one task wait for each other while other tasks go
    // on.
    NamedLock lock(db, "party_reserve." + std::to_string(party_id), kSignUpLockSeconds);
    if (!lock.locked()) throw std::runtime_error("the sign-up cannot be made: " + lock.error());
    // The reads and the write below all take this connection, which keeps them together with the
    // lock that guards them.
    HeldConnection* held = lock.connection();
    Value own = first_row_or_throw(db, "SELECT id FROM party_reserve WHERE party_id = ? AND vyid = ?", {party_id, vyid}, held);
    SignUp outcome = SignUp::Renewed;
    // A user with a row gets it set back to 1 without a test of places, since that row is already
    // in the count. The count takes rows of any status, so a cancelled sign-up goes on holding its
    // place: with 3 places and 3 rows, one of them cancelled, a fourth user gets `Full`, while the
    // one who cancelled can return.
    if (own.is_present()) {
        written =
            db.exec("UPDATE party_reserve SET status = 1 WHERE party_id = ? AND vyid = ?", {party_id, vyid}, held);
    } else if (count_of(db, "SELECT COUNT(*) AS n FROM party_reserve WHERE party_id = ?", {party_id}, held) >= places) {
        return SignUp::Full;
    } else {
        outcome = SignUp::Added;
        written = db.exec(
            "INSERT INTO party_reserve (vyid, party_id, addtime, status, finish_status, settlement_status, remark)"
            " VALUES (?, ?, ?, 1, 0, 0, '')",
            {vyid, party_id, now_text()}, held);
    }
    // `release` is told whether the write succeeded. If it fails after a good write, the result is
    // turned into a failure, so the caller neither reports a sign-up nor sends a message for it.
    if (!lock.release(written.ok) && written.ok) {
        written.ok = false;
        written.error = "the sign-up did not commit";
    }
    return outcome;
}

}  // namespace

// Without `itype` the answer is an empty list, not the tasks of all types. Here 0 is an ordinary
// type to match, unlike in the user's own lists, and only tasks with `examine_status` 1 that are
// not yet settled appear.
Value party_list(Call& call) {
    if (call.data["itype"].is_absent()) return Value::of({{"totaltmp", 0}, {"actlist", Value::record()}});
    std::string where = " WHERE p.itype = ? AND p.examine_status = 1 AND p.settlement_status = 0";
    PagedRows query{"SELECT COUNT(*) AS n FROM party p" + where,
                    "SELECT p.id AS id, p.settlement_status AS settlement_status, p.stitle AS stitle, p.spic AS spic,"
                    " p.vyid AS vyid, p.itype AS itype, p.integral AS integral, p.closetime AS closetime,"
                    " p.createdate AS createdate" +
                        std::string(kPublisherColumns) + where + " ORDER BY p.id DESC LIMIT ? OFFSET ?",
                    {numint(call.data["itype"])},
                    listed_task};
    return party_page(call, query, "actlist");
}

Value party_type(Call& call) {
    std::vector<Value> types;
    for (Value& row : call.node.db.rowsa("SELECT id, name FROM party_type ORDER BY id"))
        types.push_back(with_numbers(std::move(row), {"id"}));
    return Value::of({{"arclist", row_list(types)}});
}

Value party_detail(Call& call) {
    Database& db = call.node.db;
    int64_t id = id_or(call.data, "id", 0);
    Value task = task_or_throw(db, "*", id);
    // Worked out before the further queries, so a deadline that cannot be read ends the call
    // early.
    int64_t closed = close_status(task["closetime"]);
    const Value publisher = publisher_record(db, numint(task["vyid"]));  // kept alive for the loop
    // The publisher's fields are laid over the task's and replace any column of the same name. The
    // live count of sign-ups then replaces `reserve_people_num` in the same way.
    for (const auto& [column, value] : publisher.as_record()) task.set(column, value);
    task.set("reserve_people_num", signed_up_count(db, id));
    int64_t viewer = party_user(call);
    std::vector<Value> users;
    for (Value& row : db.rowsa("SELECT u.svyname AS svyname, u.avatar AS avatar FROM party_reserve r"
                               " JOIN userreg u ON u.vyid = r.vyid WHERE r.party_id = ? AND r.status = 1 ORDER BY r.id",
                               {id}))
        users.push_back(std::move(row));
    // A viewer id of 0 means no user to look up, so both states are 0 without a query.
    return Value::of(
        {{"slist", task},
         {"sign_status", viewer != 0 ? viewer_state(db, "party_reserve", "status", id, viewer) : 0},
         {"collect_status", viewer != 0 ? viewer_state(db, "party_collect", "collect_status", id, viewer) : 0},
         {"userlist", row_list(users)},
         {"close_status", closed}});
}

Value party_create(Call& call) {
    Database& db = call.node.db;
    const Value& data = call.data;
    // Both numbers are checked before anything is written; `task_values` later reads them again
    // with `numint`, which relies on this check.
    int64_t pnumber = count_field(data, "pnumber");
    int64_t integral = count_field(data, "integral");
    // An absent or empty `id` makes a new task; any other text must be a whole number and edits
    // that task.
    bool editing = request_text(data["id"]) != "";
    int64_t id = editing ? required_id(data, "id") : 0;
    int64_t publisher = party_user(call);
    if (editing) {
        auto owner = task_publisher(db, id);
        if (!owner) throw std::runtime_error("no task " + std::to_string(id));
        if (!acts_for_publisher(call, *owner)) return permission_denied();
        // From here `publisher` is the task's owner, so an administrator's edit is measured
        // against the owner's points and not their own.
        publisher = *owner;
    }
    if (fields_exceed(call.node.settings, data,
                      {"stitle", "scontent", "spic", "province", "city", "area", "description", "actlocation",
                       "address", "starttime", "endtime", "closetime"}))
        return text_too_long();
    if (!within_budget(call.node, publisher, pnumber, integral))
        return Value::of({{"result", 0}, {"status", 0}, {"msg", kOverBudget}});
    std::vector<Value> values = task_values(data);
    // The 16th value, used as `editdate` by the update and `createdate` by the insert. The 17th
    // follows in each branch: the task id for the WHERE clause, or the publisher for `vyid`.
    values.push_back(now_text());
    if (editing) {
        values.push_back(id);
        DbResult written = db.exec(
            "UPDATE party SET stitle = ?, scontent = ?, spic = ?, province = ?, city = ?, area = ?, description = ?,"
            " actlocation = ?, address = ?, starttime = ?, endtime = ?, closetime = ?, itype = ?, pnumber = ?,"
            " integral = ?, editdate = ?, party_status = '0' WHERE id = ?",
            values);
        return create_reply(written, id);
    }
    values.push_back(publisher);
    DbResult written = db.exec(
        "INSERT INTO party (stitle, scontent, spic, province, city, area, description, actlocation, address,"
        " starttime, endtime, closetime, itype, pnumber, integral, createdate, vyid, party_status, examine_status,"
        " examine_remark, settlement_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '0', 0, '', 0)",
        values);
    return create_reply(written, written.ok ? Value(written.last_insert_id) : Value());
}

Value party_myreserve(Call& call) {
    return user_list(call, ", p.party_status AS party_status", " JOIN party_reserve r ON r.party_id = p.id",
                     "r.vyid = ? AND r.status = 1", {});
}

// Only rows with `collect_status` 1 are listed; a favourite taken back keeps its row with 2 and
// drops out here.
Value party_mycollect(Call& call) {
    return user_list(call, ", c.collect_status AS collect_status", " JOIN party_collect c ON c.party_id = p.id",
                     "c.vyid = ? AND c.collect_status = 1", {"collect_status"});
}

Value party_my(Call& call) {
    return user_list(call, ", p.examine_status AS examine_status, p.examine_remark AS examine_remark", "", "p.vyid = ?",
                     {"examine_status"});
}

Value party_reservedetial(Call& call) {
    Database& db = call.node.db;
    int64_t id = required_id(call.data, "id");
    Value task = task_or_throw(db,
                               "id, starttime, endtime, closetime, vyid, stitle, integral, address, scontent, spic,"
                               " province, city, area, itype, createdate, settlement_status",
                               id);
    // Participants' phone numbers are in the reply, so this test has to stay ahead of the query
    // that reads them.
    if (!acts_for_publisher(call, numint(task["vyid"]))) return permission_denied();
    task.set("activity_status", activity_status(task["starttime"], task["endtime"]));
    std::vector<Value> participants;
    for (Value& row : db.rowsa("SELECT u.sphone AS sphone, u.vyid AS vyid, u.svyname AS svyname, u.avatar AS avatar,"
                               " u.company AS company, u.job AS job, r.settlement_status AS settlement_status"
                               " FROM party_reserve r JOIN userreg u ON u.vyid = r.vyid"
                               " WHERE r.party_id = ? AND r.status = 1 ORDER BY r.id",
                               {id})) {
        row.set("integral", task["integral"]);
        participants.push_back(with_numbers(std::move(row), {"vyid", "settlement_status"}));
    }
    // `pnumbers` counts the sign-up rows themselves, while `actlist` joins the accounts, so the
    // list is shorter than the number when a participant has no account row.
    return Value::of({{"detials", task}, {"pnumbers", signed_up_count(db, id)}, {"actlist", row_list(participants)}});
}

Value party_myCreateReserve(Call& call) {
    Database& db = call.node.db;
    int64_t party_id = required_id(call.data, "party_id");
    int64_t vyid = party_user(call);
    const Value& status = call.data["status"];
    // Cancelling changes the row to 2 and keeps it, so a later sign-up finds it and takes the
    // renewing path. It needs neither the task row nor the lock, as it adds no row.
    if (status == Value("2")) {
        DbResult written =
            db.exec("UPDATE party_reserve SET status = 2 WHERE party_id = ? AND vyid = ?", {party_id, vyid});
        Value reply = statement_reply(written);
        return reserve_reply(reply["result"], reply["status"], "取消报名成功");
    }
    if (status != Value("1")) return reserve_reply("false", "0", "参数无效");
    Value task = task_or_throw(db, "pnumber, vyid", party_id);
    DbResult written;
    SignUp outcome = sign_up(db, party_id, vyid, numint(task["pnumber"]), written);
    if (outcome == SignUp::Full) return reserve_reply(0, 0, kFull);
    // Runs after `sign_up` has released its lock, so sending does not hold up other sign-ups, and
    // only when the write stands.
    if (written.ok)
        msg_send_internal(call.node, Value::of({{"vyid", vyid},
                                                {"tovyid", task["vyid"]},
                                                {"msg_type", 0},
                                                {"op_type", "msg"},
                                                {"msg", kSignedUpMessage}}));
    Value reply = statement_reply(written);
    return reserve_reply(reply["result"], reply["status"], outcome == SignUp::Added ? "报名成功" : "报名成功了");
}

Value party_myCreateCollect(Call& call) {
    Database& db = call.node.db;
    int64_t party_id = id_or(call.data, "party_id", 0);
    int64_t vyid = party_user(call);
    // A row is inserted once per task and user; a marking that finds it flips it in one statement.
    DbResult written = db.exec(
        insert_ignore(db.dialect()) + " party_collect (party_id, vyid, collect_status, addtime) VALUES (?, ?, 1, ?)",
        {party_id, vyid, now_text()});
    // A count of 0 from a successful insert means the row was there already. The first call thus
    // stores 1, the second finds the row and turns it to 2, the third back to 1. The CASE reads
    // and changes the state in one statement, so two quick calls cannot both start from the same
    // old value.
    if (written.ok && written.count == 0)
        written = db.exec(
            "UPDATE party_collect SET collect_status = CASE WHEN collect_status = 1 THEN 2 ELSE 1 END"
            " WHERE party_id = ? AND vyid = ?",
            {party_id, vyid});
    return Value::of(
        {{"collect_result", written.ok ? Value(written.count) : Value(written.error)}, {"collect_status", written.ok}});
}

Value party_delete(Call& call) {
    int64_t id = required_id(call.data, "id");
    // An administrator deletes by id alone. For others the owner is part of the condition, so a
    // task of someone else matches no row and stays.
    if (caller_is_admin(call)) return statement_reply(call.node.db.exec("DELETE FROM party WHERE id = ?", {id}));
    return statement_reply(call.node.db.exec("DELETE FROM party WHERE id = ? AND vyid = ?", {id, party_user(call)}));
}

Value party_finsh_status(Call& call) {
    int64_t party_id = required_id(call.data, "party_id");
    // The caller's own id is in the condition, so users can mark only their own sign-up as
    // finished and no separate permission test is needed.
    return statement_reply(call.node.db.exec("UPDATE party_reserve SET finish_status = 1 WHERE party_id = ? AND vyid = ?",
                                         {party_id, party_user(call)}));
}

Value party_settlement_status(Call& call) {
    Database& db = call.node.db;
    int64_t party_id = required_id(call.data, "party_id");
    int64_t participant = required_id(call.data, "user_id");
    auto publisher = task_publisher(db, party_id);
    // Without a publisher for the task there is nobody to act for, so only an administrator
    // passes. The optional is read only when it holds a value.
    if (!(publisher ? acts_for_publisher(call, *publisher) : caller_is_admin(call))) return permission_denied();
    if (fields_exceed(call.node.settings, call.data, {"remark"})) return text_too_long();
    // Sets the mark and remark on the sign-up row only; no points move here.
    return statement_reply(
        db.exec("UPDATE party_reserve SET settlement_status = ?, remark = ? WHERE party_id = ? AND vyid = ?",
                {numint(call.data["settlement_status"]), request_text(call.data["remark"]), party_id, participant}));
}

// The names on the left are what callers ask for, so their spelling, `party_finsh_status`
// included, has to stay as it is even if a C++ function is renamed.
FunctionTable party_task_functions() {
    return {{"party_list", party_list},
            {"party_type", party_type},
            {"party_detail", party_detail},
            {"party_create", party_create},
            {"party_myreserve", party_myreserve},
            {"party_mycollect", party_mycollect},
            {"party_my", party_my},
            {"party_reservedetial", party_reservedetial},
            {"party_myCreateReserve", party_myCreateReserve},
            {"party_myCreateCollect", party_myCreateCollect},
            {"party_delete", party_delete},
            {"party_finsh_status", party_finsh_status},
            {"party_settlement_status", party_settlement_status}};
}

}  // namespace vy
