/*
 * Stores a form a user has defined by building one insert for the form and one for each of its
 * fields, then running them as a single transaction. The field list and the texts are checked
 * before anything is written. Statement order links the parts: it sets the ranks the slot counter
 * gives out, and it tells which field failed. A second entry passes node messages to the same
 * functions.
 */
#include "content/custom_forms.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr int64_t kDefaultFieldLength = 60;

// The type letters whose fields are numbered by rank; any other type gets a bare slot.
constexpr std::array<char, 3> kRankedTypes{'i', 's', 'd'};

// Gives each field its slot: "<type>field<rank>" for the ranked letters, "<type>field" else.
class SlotCounter {
public:
    // Ranks start at 0 and count per letter: the types s, i, s, x give sfield0, ifield0, sfield1,
    // xfield. A type that is not exactly one character gets no rank.
    std::string next(const std::string& type) {
        std::string slot = type + "field";
        if (type.size() != 1) return slot;
        for (size_t i = 0; i < kRankedTypes.size(); ++i)
            if (type[0] == kRankedTypes[i]) return slot + std::to_string(counts_[i]++);
        return slot;
    }

private:
    std::array<int64_t, kRankedTypes.size()> counts_{};
};

// The request's field list, or nullopt when it is too long or one of its texts is.
std::optional<std::vector<Value>> field_entries(const Settings& settings, const Value& list) {
    // A missing list, or one that is no record, gives no entries, so a form without fields is
    // still stored.
    std::vector<Value> entries;
    if (!list.is_record()) return entries;
    if (int64_t(list.size()) > max_list_rows(settings)) return std::nullopt;
    for (const auto& [key, entry] : list.as_record()) {
        if (fields_exceed(settings, entry, {"clmname", "clmtype", "clmdefvalue"})) return std::nullopt;
        entries.push_back(entry);
    }
    return entries;
}

Statement form_row(const std::string& sid, const Value& data, const Value& creator) {
    return {
        "INSERT INTO customtabledefine (sid, tbname, tbtitle, vyid, tbtype, tbinfo, tblogo, createdate, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)",
        {sid, request_text(data["tbname"]), request_text(data["tbtitle"]), numint(creator), numint(data["tbtype"]),
         request_text(data["tbinfo"]), request_text(data["tblogo"]), now_text()}};
}

Statement field_row(const std::string& form, const Value& entry, SlotCounter& slots) {
    std::string type = request_text(entry["clmtype"]);
    int64_t length = numint(entry["clmlen"]);
    return {
        "INSERT INTO customtabledefineclm (sid, tbid, clmfield, clmname, clmtype, clmlen, clmdefvalue, clmorder, "
        "status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)",
        {uuid(), form, slots.next(type), request_text(entry["clmname"]), type,
         length == 0 ? kDefaultFieldLength : length, request_text(entry["clmdefvalue"]), numint(entry["clmorder"])}};
}


Value node_parse(Call& call) {
    // Built once, without `parse`, so a node message cannot call this function again through the
    // table.
    static const FunctionTable table = [] {
        FunctionTable custom = custom_form_functions();
        custom.erase("parse");
        return custom;
    }();
    return run_node_message(call, "custom", table);
}

}  // namespace

Value setcustomtable(Call& call) {
    const Value& data = call.data;
    const Settings& settings = call.node.settings;
    std::optional<std::vector<Value>> entries = field_entries(settings, data["clmlist"]);
    if (!entries || fields_exceed(settings, data, {"tbname", "tbtitle", "tbinfo", "tblogo"})) return text_too_long();

    std::string form = uuid();
    // The form's row has to be statement 0, with entries[n] at statement n + 1: the error codes
    // below depend on it.
    std::vector<Statement> rows{form_row(form, data, acting_user(call, "vyid"))};
    SlotCounter slots;
    for (const Value& entry : *entries) rows.push_back(field_row(form, entry, slots));

    TransactionResult written = call.node.db.transaction(rows);
    if (written.committed) return Value::of({{"result", 0}, {"status", true}});
    // A failure without a step number is reported like one of the form's row. Otherwise step 2,
    // for example, is the second field, entries[1].
    size_t step = written.failed_step.value_or(0);
    if (step == 0) return refusal_code(-1);
    return refusal_code(-2).set("errorfield", (*entries)[step - 1]["clmname"]);
}

FunctionTable custom_form_functions() { return {{"setcustomtable", setcustomtable}, {"parse", node_parse}}; }

}  // namespace vy
