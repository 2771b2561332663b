#include "core/lib/id_template.h"

namespace vy {

namespace {

// Where the quoted text or comment starting at `start` ends (one past it); a doubled quote
// inside a literal is part of it.
size_t end_of_quoted(std::string_view text, size_t start, char quote) {
    size_t i = start + 1;
    while (i < text.size()) {
        if (text[i] != quote) {
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == quote) {
            i += 2;
        } else {
            return i + 1;
        }
    }
    return text.size();
}

size_t end_of_comment(std::string_view text, size_t start) {
    if (text.substr(start, 2) == "--") {
        size_t line_end = text.find('\n', start);
        return line_end == std::string_view::npos ? text.size() : line_end;
    }
    size_t close = text.find("*/", start + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
}

bool starts_comment(std::string_view text, size_t i) {
    std::string_view two = text.substr(i, 2);
    return two == "--" || two == "/*";
}

}  // namespace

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
