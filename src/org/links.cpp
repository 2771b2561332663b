/*
 * Lets one organisation ask another for a parent or child link, lets the other answer, and reads
 * or removes the resulting links. An application is a row in orgrelevanceapply; only an agreeing
 * answer turns it into a row of orgrelevance, where the application's type decides who is the
 * child. Applying and answering each write first and then message the other side's creator.
 * Removing a link also deletes the applications between the two, which frees them to apply again.
 */
#include "org/links.h"

#include <optional>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/lib/text_limits.h"
#include "messaging/applications.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"
#include "messaging/send.h"
#include "org/members.h"
#include "org/org_rows.h"

namespace vy {

namespace {

using application_status::kAgreed;
constexpr int64_t kJoinAsChild = 1;  // any other kind makes the organisation asked the child

// Matches direction and type exactly: an application from 5 to 9 does not block one from 9 to 5,
// or one of another type. Status is not looked at, so an answered application still blocks a
// repeat until `org_delorgtoorgapply` deletes it.
bool application_exists(Database& db, int64_t applying, int64_t asked, int64_t type) {
    return db.first("SELECT id FROM orgrelevanceapply WHERE applyorgid = ? AND answerorgid = ? AND type = ? LIMIT 1",
                    {applying, asked, type})
        .row.is_present();
}

// Sends a link message with the request's other fields (such as `websocket_name`) along.
void send_link_message(Node& node, Value fields, int64_t from, int64_t to, int64_t type, int64_t applying,
                       int64_t asked, const std::string& text) {
    // `fields` is the caller's own copy of the request, so these settings leave the request
    // untouched. They come after the copy so that a sender, receiver or type given by the client
    // is overwritten.
    fields.set("vyid", from);
    fields.set("tovyid", to);
    fields.set("msg_type", type);
    // Replaces the plain `msg` text of the request with a record, so the receiver learns which two
    // organisations the text is about.
    fields.set("msg", Value::of({{"orgid", applying}, {"toorgid", asked}, {"msg", text}}));
    fields.set("op_type", "msg");
    // The reply is not looked at: the application or answer is already stored and stands however
    // the sending turns out.
    msg_send_internal(node, fields);
}

// The node of one organisation in the parent tree: its display record, named and pictured.
Value tree_node(const Value& orginfo, int64_t tag) {
    Value node = orginfo;
    // The `id` of a node is the organisation's name, not its number.
    node.set("id", orginfo["orgname"]);
    node.set("tag", tag);
    node.set("img", orginfo["companylogo"]);
    return node;
}

// `wanted` and `given` are column names joined straight into the SQL, so they must be fixed words
// from the code and never request text. Rows come in the order the links were made, cut off at the
// list bound.
std::vector<int64_t> linked(Database& db, const Settings& settings, const char* wanted, const char* given,
                            int64_t orgid) {
    std::vector<int64_t> found;
    for (const Value& row : db.rowsa(std::string("SELECT ") + wanted + " AS linked FROM orgrelevance WHERE " + given +
                                         " = ? ORDER BY id LIMIT ?",
                                     {orgid, max_list_rows(settings)}))
        found.push_back(numint(row["linked"]));
    return found;
}
// With a row of orgid 5 and parentorgid 9, this gives 9 for organisation 5, and `children_of`
// gives 5 for organisation 9.
std::vector<int64_t> parents_of(Database& db, const Settings& settings, int64_t orgid) {
    return linked(db, settings, "parentorgid", "orgid", orgid);
}
std::vector<int64_t> children_of(Database& db, const Settings& settings, int64_t orgid) {
    return linked(db, settings, "orgid", "parentorgid", orgid);
}

// The removal entries of `orglist`: a list, or its JSON text. None when there are none or
// more than the list bound.
std::optional<std::vector<Value>> removal_entries(const Settings& settings, const Value& field) {
    // An empty text is passed on unparsed and fails the record test below, as does JSON that holds
    // a single number or string.
    Value list = field.is_text() && !field.as_text().empty() ? json_read(field.as_text()).value : field;
    // A list over the bound is refused whole, not shortened, so a caller is never told of success
    // for entries that were skipped.
    if (!list.is_record() || list.size() == 0 || int64_t(list.size()) > max_list_rows(settings)) return std::nullopt;
    std::vector<Value> entries;
    for (const auto& [key, entry] : list.as_record()) entries.push_back(entry);
    return entries;
}

// Type 1 removes the link in which `orgid` is the child, type 2 the one in which it is the parent,
// and 0 both. For orgid 5, toorgid 9 and type 1, the row with child 5 and parent 9 goes. Another
// type deletes no link.
std::vector<Statement> removal_statements(int64_t orgid, const Value& entry) {
    int64_t other = numint(entry["toorgid"]);
    int64_t type = numint(entry["type"]);
    std::vector<Statement> statements;
    if (type == 0 || type == 1)
        statements.push_back({"DELETE FROM orgrelevance WHERE orgid = ? AND parentorgid = ?", {orgid, other}});
    if (type == 0 || type == 2)
        statements.push_back({"DELETE FROM orgrelevance WHERE orgid = ? AND parentorgid = ?", {other, orgid}});
    // Runs for every type and in both directions. A leftover application would make
    // `application_exists` refuse a new one with -5.
    statements.push_back({"DELETE FROM orgrelevanceapply WHERE (applyorgid = ? AND answerorgid = ?) OR "
                          "(applyorgid = ? AND answerorgid = ?)",
                          {orgid, other, other, orgid}});
    return statements;
}

}  // namespace

// Answers 1 when the application is stored. The refusals are -4 for no type, -6 for an
// organisation asking itself, -5 for an application already there, -1 and -2 when the applying or
// the asked organisation has no creator to be found, and -3 for a failed insert.
Value org_setorgtoorgapply(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"msg"})) return text_too_long();
    Database& db = call.node.db;
    int64_t applying = numint(call.data["orgid"]);
    int64_t asked = numint(call.data["toorgid"]);
    int64_t type = numint(call.data["type"]);
    std::string text = request_text(call.data["msg"]);
    if (from_client(call) && !may_manage_org(call, db, applying)) return permission_denied();
    if (type == 0) return result_reply(-4, false);
    if (applying == asked) return result_reply(-6, false);
    if (application_exists(db, applying, asked, type)) return result_reply(-5, false);
    std::optional<int64_t> applying_creator = organisation_creator(db, applying);
    if (!applying_creator) return result_reply(-1, false);
    std::optional<int64_t> asked_creator = organisation_creator(db, asked);
    if (!asked_creator) return result_reply(-2, false);

    // Both creators are stored with the row, and the answer message and the list of applications
    // go by them later. The new row starts with status 0 and as unread for the asked side only.
    DbResult inserted =
        db.exec("INSERT INTO orgrelevanceapply (sid, applyorgid, applyvyid, answerorgid, answervyid, type, status, "
                "applymsg, applydate, answerunread, applyunread) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, 1, 0)",
                {vycuuid(), applying, *applying_creator, asked, *asked_creator, type, text, now_text()});
    // An application written a moment before by another caller wins the unique key.
    if (!inserted.ok) return result_reply(application_exists(db, applying, asked, type) ? -5 : -3, false);

    send_link_message(call.node, call.data, *applying_creator, *asked_creator, msg_type::kOrgLinkApplication, applying,
                      asked, text);
    return result_reply(1, true);
}

// The organisations and the type are read from the stored application, not from the request, so a
// client can choose only the status and the text.
Value org_setorgtoorganswer(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"msg"})) return text_too_long();
    Database& db = call.node.db;
    std::string sid = request_text(call.data["sid"]);
    int64_t status = numint(call.data["status"]);
    std::string text = request_text(call.data["msg"]);
    if (sid.empty()) return result_reply(-1, false);
    if (status == 0) return result_reply(-2, false);
    Value application = db.first("SELECT * FROM orgrelevanceapply WHERE sid = ? LIMIT 1", {sid}).row;
    if (application.is_absent()) return result_reply(-3, false);
    int64_t type = numint(application["type"]);
    int64_t applying = numint(application["applyorgid"]);
    int64_t asked = numint(application["answerorgid"]);
    if (type == 0) return result_reply(-4, false);
    // It is the asked organisation that must be managed by the caller; managing the applying one
    // does not allow answering its own application.
    if (from_client(call) && !may_manage_org(call, db, asked)) return permission_denied();

    bool approved = status == kAgreed;
    std::vector<Statement> statements;
    if (approved) {
        // If 5 applies to 9 with type 1, then 5 becomes the child and 9 the parent; with any other
        // type 9 becomes the child of 5.
        int64_t child = type == kJoinAsChild ? applying : asked;
        int64_t parent = type == kJoinAsChild ? asked : applying;
        // The insert ignores a link that already exists; a plain one would fail on the duplicate
        // and take the status update down with it.
        statements.push_back({insert_ignore(db.dialect()) + " orgrelevance (orgid, parentorgid, orderid) VALUES (?, ?, 0)",
                              {child, parent}});
    }
    // The status is stored as sent, and any value but `kAgreed` counts as a refusal. Setting
    // `applyunread` marks the answer as new for the applying side.
    statements.push_back({"UPDATE orgrelevanceapply SET status = ?, answermsg = ?, answerdate = ?, applyunread = 1 "
                          "WHERE sid = ?",
                          {status, text, now_text(), sid}});
    TransactionResult written = db.transaction(statements);
    if (!written.committed) return result_reply(written.error, false);

    // The direction is reversed from the application: the message goes from the asked creator to
    // the applying one.
    send_link_message(call.node, call.data, numint(application["answervyid"]), numint(application["applyvyid"]),
                      approved ? msg_type::kOrgLinkAgreed : msg_type::kOrgLinkRefused, applying, asked, text);
    return result_reply(1, true);
}

// Either side can end a link, since the caller needs to manage only the `orgid` it sends, whether
// that is the parent or the child.
Value org_delorgtoorgapply(Call& call) {
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    if (from_client(call) && !may_manage_org(call, db, orgid)) return permission_denied();
    std::optional<std::vector<Value>> entries = removal_entries(call.node.settings, call.data["orglist"]);
    if (!entries) return result_reply(-1, false);
    // The statements of all entries go into one transaction, so a failure on one entry leaves
    // every link in place.
    std::vector<Statement> statements;
    for (const Value& entry : *entries)
        for (Statement& statement : removal_statements(orgid, entry)) statements.push_back(std::move(statement));
    TransactionResult removed = db.transaction(statements);
    if (!removed.committed) return result_reply(removed.error, false);
    return result_reply(1, true);
}

Value org_getorgtoorgapplylist(Call& call) {
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    // Shared by the count and the row query, so both select the same applications: those the
    // viewer sent and those sent to them.
    const std::string selected = " FROM orgrelevanceapply WHERE applyvyid = ? OR answervyid = ?";
    // `front()` needs a row to exist, and a COUNT without grouping returns one even when nothing
    // matches.
    int64_t total = numint(db.rowsa("SELECT COUNT(id) AS n" + selected, {viewer, viewer}).front()["n"]);
    // The rows are bounded and `total` is not, so `total` can be larger than the number of entries
    // returned.
    std::vector<Value> rows = db.rowsa("SELECT *" + selected + " ORDER BY applydate DESC, id DESC LIMIT ?",
                                       {viewer, viewer, max_list_rows(call.node.settings)});
    OrgInfo orgs(db);
    Value days = Value::record();
    for (const DayGroup& day : group_by_day(rows, "applydate")) {
        Value list = Value::record();
        for (const Value& row : day.rows) {
            Value entry = with_numbers(row, {"id", "applyorgid", "applyvyid", "answerorgid", "answervyid", "type",
                                             "status", "answerunread", "applyunread"});
            entry.set("applyorgidinfo", orgs.of(numint(row["applyorgid"])));
            entry.set("answerorgidinfo", orgs.of(numint(row["answerorgid"])));
            list.push(entry);
        }
        days.push(Value::of({{"cdate", day.cdate}, {"datelist", list}, {"count", int64_t(day.rows.size())}}));
    }
    return Value::of({{"slist", days}, {"total", total}, {"result", 0}, {"status", true}});
}

// Goes one level up and one level down, not through the whole tree. Parents and children share the
// `children` list, and only `tag` tells them apart: 0 for the organisation itself, 1 for a parent,
// 2 for a child.
Value org_getorgparent(Call& call) {
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    if (orgid == 0) return result_reply(-1, false);
    OrgInfo orgs(db);
    Value children = Value::record();
    for (int64_t parent : parents_of(db, call.node.settings, orgid)) children.push(tree_node(orgs.of(parent), 1));
    for (int64_t child : children_of(db, call.node.settings, orgid)) children.push(tree_node(orgs.of(child), 2));
    Value node = tree_node(orgs.of(orgid), 0);
    node.set("children", children);
    return Value::of({{"orglist", node}, {"status", true}, {"result", 0}});
}

// Returns the plain display records, without the `id`, `tag` and `img` that `tree_node` adds. An
// organisation without children gets an empty list and still result 0.
Value org_getorgchild(Call& call) {
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    if (orgid == 0) return result_reply(-1, false);
    OrgInfo orgs(db);
    Value childlist = Value::record();
    for (int64_t child : children_of(db, call.node.settings, orgid)) childlist.push(orgs.of(child));
    return Value::of({{"childlist", childlist}, {"status", true}, {"result", 0}});
}

FunctionTable org_link_functions() {
    return {{"org_setorgtoorgapply", org_setorgtoorgapply},
            {"org_setorgtoorganswer", org_setorgtoorganswer},
            {"org_delorgtoorgapply", org_delorgtoorgapply},
            {"org_getorgtoorgapplylist", org_getorgtoorgapplylist},
            {"org_getorgparent", org_getorgparent},
            {"org_getorgchild", org_getorgchild}};
}

}  // namespace vy
