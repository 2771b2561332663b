#include "core/modules/url.h"

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

Value refused() { return Value::of({{"result", -1}, {"status", false}}); }

int64_t card_owner(const Call& call) { return numint(acting_user(call, "vyid")); }

// title, logo, content, indexname, url, unit and type, in that order; absent texts are empty.
std::vector<Value> card_fields(const Value& data) {
    std::vector<Value> fields;
    for (const char* name : {"title", "logo", "content", "indexname", "url", "unit"})
        fields.push_back(request_text(data[name]));
    fields.push_back(numint(data["type"]));
    return fields;
}

// The count of rows written with status true, or the database's error with status false and
// no `sid`, since no card stands under it.
Value written_reply(const DbResult& result, const std::string& sid) {
    if (!result.ok) return Value::of({{"result", result.error}, {"status", false}});
    return Value::of({{"result", result.count}, {"status", true}, {"sid", sid}});
}

// Everyone but an administrator reaches only their own cards: the owner joins the WHERE
// clause, so another user's card matches no row, exactly like an unknown id.
std::string owned_card_condition(const Call& call, std::vector<Value>& params) {
    if (caller_is_admin(call)) return "sid = ?";
    params.push_back(card_owner(call));
    return "sid = ? AND vyid = ?";
}

}  // namespace

Value setshorturl(Call& call) {
    std::string sid = vycuuid();
    std::vector<Value> params = card_fields(call.data);
    params.insert(params.begin(), sid);
    params.push_back(now_text());
    params.push_back(card_owner(call));
    DbResult added = call.node.db.exec(
        "INSERT INTO shorturl (sid, title, logo, content, indexname, url, unit, type, createdate, vyid) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params);
    return written_reply(added, sid);
}

Value editshorturl(Call& call) {
    std::string sid = request_text(call.data["sid"]);
    if (sid.empty()) return refused();
    std::vector<Value> params = card_fields(call.data);
    params.push_back(sid);
    std::string condition = owned_card_condition(call, params);
    DbResult edited = call.node.db.exec(
        "UPDATE shorturl SET title = ?, logo = ?, content = ?, indexname = ?, url = ?, unit = ?, type = ? WHERE " +
            condition,
        params);
    return written_reply(edited, sid);
}

Value delshorturl(Call& call) {
    std::string sid = request_text(call.data["sid"]);
    if (sid.empty()) return refused();
    std::vector<Value> params{sid};
    std::string condition = owned_card_condition(call, params);
    DbResult deleted = call.node.db.exec("DELETE FROM shorturl WHERE " + condition, params);
    Value removed = deleted.ok ? Value(deleted.count) : Value(deleted.error);
    return Value::of({{"result", 1}, {"status", true}, {"data", removed}});
}

Value getshorturl(Call& call) {
    DbFirst card =
        call.node.db.first("SELECT * FROM shorturl WHERE sid = ? LIMIT 1", {request_text(call.data["sid"])});
    return Value::of({{"result", 1}, {"status", true}, {"data", card.row}});
}

Value listshorturl(Call& call) {
    int64_t owner = card_owner(call);
    if (owner == 0) return refused();
    std::vector<Value> cards =
        call.node.db.rowsa("SELECT * FROM shorturl WHERE vyid = ? ORDER BY createdate DESC", {owner});
    return Value::of({{"slist", row_list(cards)}, {"result", 1}, {"status", true}});
}

}  // namespace vy
