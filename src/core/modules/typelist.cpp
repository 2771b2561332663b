/*
 * Answers catalogue requests with whole rows from one table each. The handlers turn request fields
 * into equality conditions on a FilteredSelect, which collects the SQL text and its bound values
 * and runs them once in rows(). Filters whose field is empty or not above 0 are mostly left out,
 * which widens the list instead of emptying it.
 */
#include "core/modules/typelist.h"

#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

// A SELECT over one table narrowed by equality conditions that the caller adds.
class FilteredSelect {
public:
    explicit FilteredSelect(std::string table) : table_(std::move(table)) {}

    // The column name becomes part of the SQL text, so it must be a fixed name from the code and
    // not request data; only the value is bound. The same holds for the table and for the order
    // given to rows().
    void where(const std::string& column, Value value) {
        // The first condition opens the clause and later ones extend it: moduleid then appid gives
        // " WHERE moduleid = ? AND appid = ?", with the values kept in that same order.
        conditions_ += (conditions_.empty() ? " WHERE " : " AND ") + column + " = ?";
        params_.push_back(std::move(value));
    }

    Value rows(Database& db, const std::string& order) const {
        return row_list(db.rowsa("SELECT * FROM " + table_ + conditions_ + " ORDER BY " + order, params_));
    }

private:
    std::string table_;
    std::string conditions_;
    std::vector<Value> params_;
};

}  // namespace

Value getglisttype(Call& call) {
    const Value& permissions = call.data["permissions"];
    if (!permissions.is_record()) throw std::runtime_error("getglisttype needs the permissions of a type-3 request");
    std::string modid = request_text(permissions["modid"]);
    if (modid.empty()) return Value::of({{"result", -1}, {"total", 0}, {"status", false}});

    FilteredSelect categories("dapp_glisttype");
    categories.where("moduleid", modid);
    std::string appid = request_text(permissions["appid"]);
    if (!appid.empty()) categories.where("appid", appid);
    // A status of 0 narrows the list to rows with status 0; any other number drops the condition
    // and lists rows of every status.
    if (numint(call.data["status"]) == 0) categories.where("status", 0);
    Value list = categories.rows(call.node.db, "orderid");
    return Value::of({{"slist", list}, {"total", int64_t(list.size())}, {"result", 1}, {"status", true}});
}

Value getmodfun(Call& call) {
    return Value::of({{"dappmodule", FilteredSelect("dapp_module").rows(call.node.db, "orderid")}, {"status", true}});
}

Value getstyle(Call& call) {
    FilteredSelect styles("dapp_style");
    int64_t itype = numint(call.data["itype"]);
    if (itype > 0) styles.where("itype", itype);
    std::string modid = request_text(call.data["modid"]);
    if (!modid.empty()) styles.where("moduleid", modid);
    return Value::of({{"dappstyle", styles.rows(call.node.db, "orderid")}, {"status", true}});
}

Value getoperation(Call& call) {
    FilteredSelect operations("operations");
    int64_t shown = numint(call.data["type"]);
    if (shown > 0) operations.where("isshow", shown);
    return Value::of({{"operlist", operations.rows(call.node.db, "orderid")}, {"status", true}});
}

Value getbasedapp(Call& call) {
    FilteredSelect dapps("dapp");
    // This filter has no "above 0" test, unlike the one in getoperation: type 0 lists the dapps
    // whose itype is 0, not all dapps.
    dapps.where("itype", numint(call.data["type"]));
    return Value::of({{"dapplist", dapps.rows(call.node.db, "id")}, {"status", true}});
}

}  // namespace vy
