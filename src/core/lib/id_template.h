// Stored query templates that name one id with `%s`, as statements that bind it.
#pragma once

#include <string>
#include <string_view>

namespace vy {

// A query template in which each `%s` (bare, or alone inside quotes) stands for one id, as a
// statement with a `?` in each such place. `placeholders` counts them. A `%s` inside a
// longer quoted literal is literal text.
struct IdTemplateStatement {
    std::string sql;
    size_t placeholders = 0;
};
IdTemplateStatement statement_from_id_template(std::string_view tmpl);

}  // namespace vy
