/*
 * Checks a stored query against one narrow SELECT form and writes a fresh statement from it. The
 * text is first cut into tokens, which a small cursor then matches in grammar order; the names
 * found are looked up in the given table descriptions. The result takes its table, column and key
 * spellings from those descriptions, so no piece of the query's own text reaches it. A mismatch at
 * any stage gives an empty optional.
 */
#include "core/lib/item_query.h"

#include <algorithm>
#include <cctype>

namespace vy {

namespace {

enum class TokenKind { Word, Star, Comma, Equals, Placeholder, Number };

// The text is filled only for words and numbers; for the other kinds the kind says everything.
struct Token {
    TokenKind kind;
    std::string text;
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Words, numbers, `*`, `,`, `=` and the placeholder; any other character refuses the text.
std::optional<std::vector<Token>> tokens_of(std::string_view text) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '*' || c == ',' || c == '=') {
            tokens.push_back({c == '*' ? TokenKind::Star : c == ',' ? TokenKind::Comma : TokenKind::Equals, {}});
            ++i;
        } else if (text.substr(i, 2) == "%s") {
            tokens.push_back({TokenKind::Placeholder, {}});
            i += 2;
        } else if ((c == '\'' || c == '"') && text.substr(i + 1, 3) == std::string("%s") + c) {
            // The closing quote must be the same as the opening one, so `'%s"` is refused. The
            // four characters are quote, percent sign, letter and quote.
            tokens.push_back({TokenKind::Placeholder, {}});
            i += 4;
        } else if (word_char(c)) {
            size_t end = i;
            while (end < text.size() && word_char(text[end])) ++end;
            std::string word(text.substr(i, end - i));
            // `1` is a number, but `2fa` is a word, since not every character is a digit.
            bool digits = std::all_of(word.begin(), word.end(), [](unsigned char d) { return std::isdigit(d); });
            tokens.push_back({digits ? TokenKind::Number : TokenKind::Word, std::move(word)});
            i = end;
        } else {
            // Semicolons, brackets, dots, backquotes and comment signs end up here, which rules
            // out subqueries and second statements before any grammar is checked.
            return std::nullopt;
        }
    }
    return tokens;
}

// A cursor over the tokens: a method that matches moves one token on, and one that fails leaves
// the position alone, so optional parts can simply be tried. It holds a reference, so the token
// vector must outlive it.
class Reader {
public:
    explicit Reader(const std::vector<Token>& tokens) : tokens_(tokens) {}
    bool done() const { return at_ == tokens_.size(); }
    bool take(TokenKind kind) {
        if (done() || tokens_[at_].kind != kind) return false;
        ++at_;
        return true;
    }
    bool keyword(std::string_view word) {
        if (done() || tokens_[at_].kind != TokenKind::Word || !same_name(tokens_[at_].text, word)) return false;
        ++at_;
        return true;
    }
    // Keywords are words as well: in `SELECT a, FROM t` the FROM is read as a column, and the
    // query then fails because `t` is not FROM.
    std::optional<std::string> word() {
        if (done() || tokens_[at_].kind != TokenKind::Word) return std::nullopt;
        return tokens_[at_++].text;
    }
    bool number_one() {
        if (done() || tokens_[at_].kind != TokenKind::Number || tokens_[at_].text != "1") return false;
        ++at_;
        return true;
    }

private:
    const std::vector<Token>& tokens_;
    size_t at_ = 0;
};

const ColumnSpec* column_of(const TableSpec& table, std::string_view name) {
    for (const ColumnSpec& column : table.columns)
        if (same_name(column.name, name)) return &column;
    return nullptr;
}

// The pointer leads into the caller's vector and is valid only as long as that is unchanged.
const TableSpec* item_table(const std::vector<TableSpec>& tables, std::string_view name) {
    for (const TableSpec& table : tables)
        if (!table.item_key.empty() && same_name(table.name, name)) return &table;
    return nullptr;
}

}  // namespace

std::optional<std::string> item_query_statement(std::string_view query, const std::vector<TableSpec>& tables) {
    std::optional<std::vector<Token>> tokens = tokens_of(query);
    if (!tokens) return std::nullopt;
    Reader reader(*tokens);
    if (!reader.keyword("SELECT")) return std::nullopt;
    std::vector<std::string> columns;
    // A star leaves `columns` empty, which is what later selects `*`; a column list has at least
    // one name.
    if (!reader.take(TokenKind::Star)) {
        do {
            std::optional<std::string> column = reader.word();
            if (!column) return std::nullopt;
            columns.push_back(*column);
        } while (reader.take(TokenKind::Comma));
    }
    if (!reader.keyword("FROM")) return std::nullopt;
    std::optional<std::string> table_name = reader.word();
    if (!table_name || !reader.keyword("WHERE")) return std::nullopt;
    std::optional<std::string> key = reader.word();
    if (!key || !reader.take(TokenKind::Equals) || !reader.take(TokenKind::Placeholder)) return std::nullopt;
    if (reader.keyword("LIMIT") && !reader.number_one()) return std::nullopt;
    // Leftover tokens refuse the query, for example a further `AND b = 1` after the placeholder.
    if (!reader.done()) return std::nullopt;

    const TableSpec* table = item_table(tables, *table_name);
    if (!table || !same_name(*key, table->item_key)) return std::nullopt;
    std::string selected;
    for (const std::string& name : columns) {
        const ColumnSpec* column = column_of(*table, name);
        if (!column) return std::nullopt;
        // With a column described as `name`, a query asking for `NAME` yields `name`. An unknown
        // column refuses the whole query instead of being dropped.
        selected += (selected.empty() ? "" : ", ") + column->name;
    }
    return "SELECT " + (selected.empty() ? std::string("*") : selected) + " FROM " + table->name + " WHERE " +
           table->item_key + " = ? LIMIT 1";
}

}  // namespace vy
