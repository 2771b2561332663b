/*
 * Serves report-in items, fault reports and their comment threads from the database; each public
 * function takes one request and returns its reply record. Functions that write check their input
 * first and then run a single insert, so a refused request leaves no row. A thread is built from
 * the top down: the comments of a report, the direct answers to each, then answer_tree for the
 * rest, with one allowance of entries counted down through all of them.
 */
#include "content/community_reports.h"

#include <set>
#include <stdexcept>
#include <string>

#include "content/party_rows.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr int64_t kDefaultReportOrg = 800197;
// The deepest level allowed, with a direct answer to a comment at level 0: 64 admits 65 levels of
// answers, and a 66th throws in nested.
constexpr int64_t kDefaultReplyDepth = 64;
// One allowance per request for comments and answers together. With 5000, the 5000th entry brings
// the count to 0 and still passes; the 5001st brings it to -1 and throws.
constexpr int64_t kDefaultTreeAnswers = 5000;
constexpr const char* kAlreadyApplied = "已经申请";

constexpr std::initializer_list<const char*> kAnswerNumbers = {"id",       "comment_id", "reply_type",
                                                               "reply_id", "to_uid",     "from_uid"};

// The user a look-up is for: the token's user, or for administrators the one `user_id` names.
int64_t looked_up_user(const Call& call) {
    // For a client that is no administrator a sent `user_id` is not read here; administrators and
    // callers that are not clients must name one.
    if (from_client(call) && !caller_is_admin(call)) return party_user(call);
    return required_id(call.data, "user_id");
}

Value insert_flag(const DbResult& written) {
    return Value::of({{"result", written.ok ? Value(true) : Value(written.error)}});
}

// The table name goes into the SQL as text, because a placeholder cannot stand for one, so pass
// only fixed names from the code.
Value all_rows(Call& call, const char* table, std::initializer_list<const char*> numbers) {
    std::string from = std::string(" FROM ") + table;
    // The lambda copies the initializer_list but not the array behind it, which lives until the
    // caller's statement ends, so the query must be used up within this call. Ordering by id keeps
    // the pages of an unchanged table from overlapping.
    PagedRows query{
        "SELECT COUNT(*) AS n" + from, "SELECT *" + from + " ORDER BY id LIMIT ? OFFSET ?", {}, [numbers](Value row) {
            return with_numbers(std::move(row), numbers);
        }};
    return party_page(call, query, "arclist");
}

// Walks depth first and returns a copy of the answer with its own answers under `key`. Answer 5,
// answered by 8, which is answered by 9, becomes 5 with `reply` [8], 8 with `children` [9] and 9
// with empty `children`. `path` holds the ids from the top answer to the current one.
Value nested(const Value& answer, const char* key, const std::function<std::vector<Value>(int64_t)>& answers_to,
             std::set<int64_t>& path, int64_t depth, int64_t max_depth, int64_t& budget) {
    if (depth > max_depth) throw std::runtime_error("the answers nest deeper than " + std::to_string(max_depth));
    int64_t id = numint(answer["id"]);
    // insert reports false when the id is already on the path: with 5 answered by 8 and 8 by 5,
    // the second 5 throws instead of going round until the depth limit.
    if (!path.insert(id).second) throw std::runtime_error("the answers lead back to answer " + std::to_string(id));
    Value children = Value::record();
    for (const Value& child : answers_to(id)) {
        if (--budget < 0) throw std::runtime_error("the comment tree holds too many answers");
        children.push(nested(child, "children", answers_to, path, depth + 1, max_depth, budget));
    }
    // Only ancestors may stay in the path; left in, an id would count as a loop if it came up
    // again in a sibling branch.
    path.erase(id);
    Value shown = answer;
    shown.set(key, children);
    return shown;
}

}  // namespace

// The answer passed in is not counted here, only those found below it, so the caller has to count
// it.
Value answer_tree(const Value& answer, const std::function<std::vector<Value>(int64_t)>& answers_to, int64_t max_depth,
                  int64_t& answers_left) {
    std::set<int64_t> path;
    return nested(answer, "reply", answers_to, path, 0, max_depth, answers_left);
}

Value report_list(Call& call) { return all_rows(call, "party_report", {"id"}); }

Value report_serarchUser(Call& call) {
    Database& db = call.node.db;
    int64_t vyid = looked_up_user(call);
    int64_t id = required_id(call.data, "id");
    Value user = first_row_or_throw(db, "SELECT svyname, sphone, company, sarea FROM userreg WHERE vyid = ?", {vyid});
    if (user.is_absent()) throw std::runtime_error("no account " + std::to_string(vyid));
    Value item = first_row_or_throw(db, "SELECT id, title FROM party_report WHERE id = ?", {id});
    if (item.is_absent()) throw std::runtime_error("no report-in item " + std::to_string(id));
    // This is the report-in item's id. The account query selects no id or title, so neither value
    // overwrites a column of the user.
    user.set("id", numresult(item["id"]));
    user.set("title", item["title"]);
    return Value::of({{"arclist", user}});
}

Value report_createReport(Call& call) {
    Database& db = call.node.db;
    int64_t id = required_id(call.data, "id");
    if (fields_exceed(call.node.settings, call.data, {"content", "remark"})) return text_too_long();
    // The UNIQUE key makes the test and the insert one step: a second application inserts nothing.
    DbResult written = db.exec(
        insert_ignore(db.dialect()) +
            " party_report_log (vyid, report_id, addtime, content, remark) VALUES (?, ?, ?, ?, ?)",
        {party_user(call), id, now_text(), request_text(call.data["content"]), request_text(call.data["remark"])});
    // Only a statement that succeeded without inserting means a repeated application; a failed one
    // goes on to statement_reply.
    if (written.ok && written.count == 0)
        return Value::of({{"result", 0}, {"status", false}, {"msg", kAlreadyApplied}});
    Value reply = statement_reply(written);
    if (written.ok) reply.set("id", written.last_insert_id);
    return reply;
}

Value report_fault(Call& call) {
    const Value& data = call.data;
    if (fields_exceed(call.node.settings, data,
                      {"title", "content", "mobile", "contacts_people", "address", "fault_img"}))
        return text_too_long();
    return statement_reply(call.node.db.exec(
        "INSERT INTO party_fault (title, content, contact_people, mobile, address, vyid, addtime, fault_img)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {request_text(data["title"]), request_text(data["content"]), request_text(data["contacts_people"]),
         request_text(data["mobile"]), request_text(data["address"]), party_user(call), now_text(),
         request_text(data["fault_img"])}));
}

Value report_fault_list(Call& call) { return all_rows(call, "party_fault", {"id", "vyid"}); }

Value report_fault_detail(Call& call) {
    int64_t id = required_id(call.data, "fault_id");
    Value fault = first_row_or_throw(call.node.db, "SELECT * FROM party_fault WHERE id = ?", {id});
    return Value::of({{"result", fault.is_absent() ? Value() : with_numbers(fault, {"id", "vyid"})}, {"status", true}});
}

Value report_fault_comment(Call& call) {
    int64_t topic_id = required_id(call.data, "topic_id");
    if (fields_exceed(call.node.settings, call.data, {"content"})) return text_too_long();
    return insert_flag(
        call.node.db.exec("INSERT INTO party_comment (topic_id, content, from_uid, create_time) VALUES (?, ?, ?, ?)",
                          {topic_id, request_text(call.data["content"]), party_user(call), now_text()}));
}

// `reply_type` decides where the answer appears in the thread: 1 puts it directly under the
// comment `comment_id`, 2 under the answer `reply_id`. The listing selects no other type.
Value report_fault_reply(Call& call) {
    const Value& data = call.data;
    int64_t comment_id = required_id(data, "comment_id");
    int64_t reply_id = required_id(data, "reply_id");
    int64_t to_uid = required_id(data, "to_uid");
    if (fields_exceed(call.node.settings, data, {"content"})) return text_too_long();
    return insert_flag(call.node.db.exec(
        "INSERT INTO party_comment_reply (comment_id, reply_type, reply_id, content, to_uid, from_uid, create_time)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        {comment_id, numint(data["reply_type"]), reply_id, request_text(data["content"]), to_uid,
         party_user(call, "from_uid"), now_text()}));
}

Value report_fault_comment_list(Call& call) {
    Database& db = call.node.db;
    int64_t fault_id = required_id(call.data, "fault_id");
    const Settings& settings = call.node.settings;
    int64_t max_depth = settings.number("content", "reply_depth", kDefaultReplyDepth);
    int64_t answers_left = settings.number("content", "reply_tree_answers", kDefaultTreeAnswers);
    // Comments and their direct answers are counted here, deeper answers in nested, all from the
    // same variable, so many small threads are bounded as well as one large one.
    auto count_one = [&] {
        if (--answers_left < 0) throw std::runtime_error("the comment tree holds too many answers");
    };
    auto answers = [&](const char* where, int64_t id) {
        std::vector<Value> rows;
        for (Value& row :
             db.rowsa(std::string("SELECT * FROM party_comment_reply WHERE ") + where + " ORDER BY id", {id}))
            rows.push_back(with_numbers(std::move(row), kAnswerNumbers));
        return rows;
    };
    auto answers_to = [&](int64_t id) { return answers("reply_type = 2 AND reply_id = ?", id); };
    Value comments = Value::record();
    for (Value& comment : db.rowsa("SELECT * FROM party_comment WHERE topic_id = ? ORDER BY id", {fault_id})) {
        count_one();
        comment = with_numbers(std::move(comment), {"id", "topic_id", "from_uid"});
        Value common = Value::record();
        for (const Value& answer : answers("reply_type = 1 AND comment_id = ?", numint(comment["id"]))) {
            count_one();
            common.push(answer_tree(answer, answers_to, max_depth, answers_left));
        }
        comment.set("reply_commmon", common);
        comments.push(comment);
    }
    return Value::of({{"arclist", comments}});
}

Value report_getUser(Call& call) {
    Value user =
        first_row_or_throw(call.node.db, "SELECT svyname, sphone FROM userreg WHERE vyid = ?", {looked_up_user(call)});
    return Value::of({{"arclist", user}});
}

// Gives one level of the tree per call: the departments whose parentno is the sent `deptno`.
// Sending a deptno from one reply gives the level below it.
Value report_getDepartment(Call& call) {
    int64_t orgid = numint(call.node.settings.section("report_orgid"), kDefaultReportOrg);
    std::string parentno = call.data.has("deptno") ? request_text(call.data["deptno"]) : "";
    std::vector<Value> departments;
    for (Value& row : call.node.db.rowsa("SELECT * FROM orgdept WHERE orgid = ? AND parentno = ? ORDER BY deptno",
                                         {orgid, parentno}))
        departments.push_back(with_numbers(std::move(row), {"orgid", "orderid", "edittype"}));
    return Value::of({{"arclist", row_list(departments)}});
}

FunctionTable community_report_functions() {
    return {{"list", report_list},
            {"serarchUser", report_serarchUser},
            {"createReport", report_createReport},
            {"fault", report_fault},
            {"fault_list", report_fault_list},
            {"fault_detail", report_fault_detail},
            {"fault_comment", report_fault_comment},
            {"fault_reply", report_fault_reply},
            {"fault_comment_list", report_fault_comment_list},
            {"getUser", report_getUser},
            {"getDepartment", report_getDepartment}};
}

}  // namespace vy
