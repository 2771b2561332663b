// Reading SQL text without a parser: where its quoted pieces and comments end, and whether a
// text is one plain read that may run where only reads are allowed; placeholder lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vy {

// Where the quoted text starting at `start` ends (one past it); a doubled quote inside it is
// part of it. The text's end when it never closes.
size_t end_of_quoted(std::string_view text, size_t start, char quote);
// True when a "--" or "/*" comment starts at `i`; end_of_comment gives one past its end.
bool starts_comment(std::string_view text, size_t i);
size_t end_of_comment(std::string_view text, size_t start);

// Why `sql` may not run as a read, or empty when it may: it must be one SELECT (or WITH ...
// SELECT), with nothing that changes the connection's or the database's state. Decided on
// the text alone, before anything is prepared. `mysql`: the MariaDB dialect, whose SELECT can
// write files and variables, take locks and lock rows.
std::string read_statement_refusal(std::string_view sql, bool mysql);

// "?, ?, ..." with `count` placeholders, for an IN list of bound values.
inline std::string placeholders(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
    return text;
}

}  // namespace vy
