// Reading request fields and shaping row lists the way the node's modules reply with them.
#pragma once

#include <string>
#include <vector>

#include "core/lib/json.h"
#include "core/lib/value.h"

namespace vy {

// A request field as the text a column stores: numbers give their decimal text, anything
// that is neither text nor number the empty text.
inline std::string request_text(const Value& field) {
    if (field.is_text()) return field.as_text();
    if (field.is_integer()) return std::to_string(field.as_integer());
    if (field.is_float()) return format_float(field.as_float());
    return "";
}

// Rows as one list record (keys 1..n); no rows give the empty record.
inline Value row_list(const std::vector<Value>& rows) {
    Value list = Value::record();
    for (const Value& row : rows) list.push(row);
    return list;
}

}  // namespace vy
