/*
 * Rewrites a query in one left-to-right scan, taking quoted runs and comments whole so that
 * markers inside them are not mistaken for ids.
 */
#include "core/lib/id_template.h"

#include "core/lib/sql_text.h"

namespace vy {

IdTemplateStatement statement_from_id_template(std::string_view tmpl) {
    IdTemplateStatement statement;
    size_t i = 0;
    while (i < tmpl.size()) {
        char c = tmpl[i];
        size_t end = i + 1;
        if (c == '\'' || c == '"' || c == '`') {
            end = end_of_quoted(tmpl, i, c);
        } else if (starts_comment(tmpl, i)) {
            end = end_of_comment(tmpl, i);
        } else if (tmpl.substr(i, 2) == "%s") {
            end = i + 2;
        }
        std::string_view piece = tmpl.substr(i, end - i);
        // In `a = '%s' AND b = 'x%s'` the first literal becomes `?` and the second is copied. A
        // backquoted marker is copied too.
        if (piece == "%s" || piece == "'%s'" || piece == "\"%s\"") {
            statement.sql += '?';
            ++statement.placeholders;
        } else {
            statement.sql += piece;
        }
        i = end;
    }
    return statement;
}

}  // namespace vy
