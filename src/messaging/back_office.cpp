/*
 * Back-office work on stored messages: a filtered, paged list, the text of one message, and two
 * deletions. For the list, message_filter turns the request into conditions with their bound
 * values, message_rows fetches one page and adds names, and the same filter then counts the total.
 * Its conditions use the alias `m`, so a query that takes the filter must name the message table
 * so.
 */
#include "messaging/back_office.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr int64_t kDefaultPageSize = 10;
// Stands for a missing field, since 0 is itself a value to filter `type` and `ischain` by.
constexpr int64_t kNoFilter = -1;
constexpr const char* kUnnamedType = "其他";

struct MessageFilter {
    // Always true, so that each condition can be joined with AND, and a request without filters
    // still gives a valid WHERE.
    std::string where = "1 = 1";
    std::vector<Value> params;

    // Each condition must hold exactly one `?`, as one value is bound with it.
    void add(const char* condition, Value value) {
        where += std::string(" AND ") + condition;
        params.push_back(std::move(value));
    }
};

MessageFilter message_filter(const Value& data, const std::string& swhere) {
    MessageFilter f;
    // User ids filter only above 0, so 0 or a missing id means any user.
    if (int64_t sender = numint(data["vyid"]); sender > 0) f.add("m.sendvyid = ?", sender);
    if (int64_t receiver = numint(data["tovyid"]); receiver > 0) f.add("m.tovyid = ?", receiver);
    if (int64_t type = numint(data["msg_type"], kNoFilter); type >= 0) f.add("m.type = ?", type);
    if (int64_t ischain = numint(data["ischain"], kNoFilter); ischain >= 0) f.add("m.ischain = ?", ischain);
    if (std::string sdate = request_text(data["sdate"]); !sdate.empty()) f.add("m.created >= ?", sdate);
    if (std::string edate = request_text(data["edate"]); !edate.empty()) f.add("m.created <= ?", edate);
    // The escape character named here has to be the one contains_pattern writes before wildcards.
    if (!swhere.empty()) f.add("m.message LIKE ? ESCAPE '!'", contains_pattern(swhere));
    return f;
}

Value back_office_row(const Value& stored, SenderInfo& users) {
    Value row = with_numbers(stored, {"sendvyid", "tovyid", "type", "ischain"});
    row.set("sendname", users.of(numint(row["sendvyid"]))["svyname"]);
    row.set("toname", users.of(numint(row["tovyid"]))["svyname"]);
    // The query joins the types with LEFT JOIN, so a message whose type is not in `messagetype` is
    // still listed.
    row.set("typename", stored.get("sname", kUnnamedType));
    row.remove("sname");
    return row;
}

Value message_rows(Database& db, const MessageFilter& f, int64_t pagesize, int64_t offset) {
    std::vector<Value> params = f.params;
    // Bound last, because LIMIT and OFFSET follow the filter's placeholders.
    params.insert(params.end(), {pagesize, offset});
    std::vector<Value> page = db.rowsa("SELECT m.msgid, m.sendvyid, m.tovyid, m.type, m.created, m.ischain, t.sname "
                                       "FROM message m LEFT JOIN messagetype t ON t.type = m.type WHERE " +
                                           f.where + " ORDER BY m.created DESC, m.id DESC LIMIT ? OFFSET ?",
                                       params);
    SenderInfo users(db);
    // Hands over both id columns of the whole page before the rows ask for names one by one.
    users.prefetch(page, {"sendvyid", "tovyid"});
    Value list = Value::record();
    for (const Value& stored : page) list.push(back_office_row(stored, users));
    return list;
}

Value failed(const std::string& error) { return Value::of({{"result", -1}, {"status", false}, {"msg", error}}); }

// The count of deleted rows is not consulted, so a message that is already gone is also answered
// with result 1.
Value deletion_reply(const DbResult& result) {
    if (!result.ok) return failed(result.error);
    return Value::of({{"result", 1}, {"status", true}});
}

}  // namespace

Value getmsglistforback(Call& call) {
    const Value& data = call.data;
    if (data["page"].is_absent()) throw std::runtime_error("getmsglistforback needs a page");
    std::string swhere = request_text(data["swhere"]);
    // Tested before any query runs.
    if (exceeds(swhere, search_text_limit(call.node.settings))) return text_too_long_code();
    // Kept above the lowest number, so that the page answered (one less) exists.
    int64_t page = std::max(numint(data["page"]), std::numeric_limits<int64_t>::min() + 1);
    int64_t pagesize = bounded_page_size(call.node.settings, numint(data.get("pagesize", kDefaultPageSize)));
    Database& db = call.node.db;
    MessageFilter filter = message_filter(data, swhere);

    // Pages count from 1 in the request and from 0 in the reply: page 3 takes its offset from
    // page_offset(2, pagesize) and is answered as page 2. Without an offset the list is empty, but
    // the total is still counted.
    std::optional<int64_t> offset = page >= 1 ? page_offset(page - 1, pagesize) : std::nullopt;
    Value reply = Value::of({{"msglist", offset ? message_rows(db, filter, pagesize, *offset) : Value::record()},
                             {"code", 0},
                             {"page", page - 1},
                             {"pagesize", pagesize}});
    DbFirst counted = db.first("SELECT COUNT(m.id) AS n FROM message m WHERE " + filter.where, filter.params);
    // A failed count leaves `total` out and keeps the list already read.
    if (counted.ok) reply.set("total", numint(counted.row["n"]));
    return reply;
}

Value getmsginfolistforback(Call& call) {
    DbFirst found =
        call.node.db.first("SELECT message FROM message WHERE msgid = ? LIMIT 1", {request_text(call.data["msgid"])});
    if (!found.ok) return failed(found.error);
    return Value::of({{"result", 1}, {"status", true}, {"message", request_text(found.row["message"])}});
}

Value delmsglistforback(Call& call) {
    return deletion_reply(call.node.db.exec("DELETE FROM message WHERE msgid = ?", {request_text(call.data["msgid"])}));
}

Value delmsg(Call& call) {
    // Both must match: a `msgid` stored with another `sendtype` is left alone, unlike in
    // delmsglistforback.
    return deletion_reply(call.node.db.exec("DELETE FROM message WHERE msgid = ? AND sendtype = ?",
                                            {request_text(call.data["msgid"]), numint(call.data["sendtype"])}));
}

}  // namespace vy
