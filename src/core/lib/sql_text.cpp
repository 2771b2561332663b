#include "core/lib/sql_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vy {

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

bool starts_comment(std::string_view text, size_t i) {
    std::string_view two = text.substr(i, 2);
    return two == "--" || two == "/*";
}

size_t end_of_comment(std::string_view text, size_t start) {
    if (text.substr(start, 2) == "--") {
        size_t line_end = text.find('\n', start);
        return line_end == std::string_view::npos ? text.size() : line_end;
    }
    size_t close = text.find("*/", start + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
}

namespace {

// The statement's words (upper case) and punctuation, literals and comments left out.
struct Token {
    std::string text;
    int depth = 0;  // parentheses open around it
};

bool is_word_char(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '$' || c == '@'; }

// Splits `sql` into tokens; gives a refusal when the text hides code from a reader that does
// not know every corner of the dialect.
std::string tokenize(std::string_view sql, bool mysql, std::vector<Token>& tokens) {
    int depth = 0;
    size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (std::isspace((unsigned char)c)) {
            ++i;
        } else if (c == '\'' || c == '"' || c == '`' || (!mysql && c == '[')) {
            // An unclosed one runs to the end, as it does for the database (which refuses it).
            size_t end = c == '[' ? std::min(sql.find(']', i), sql.size() - 1) + 1 : end_of_quoted(sql, i, c);
            // MariaDB reads a backslash inside a literal as an escape, so the literal may end
            // elsewhere than it seems to.
            if (mysql && sql.substr(i, end - i).find('\\') != std::string_view::npos) return "a backslash in a literal";
            tokens.push_back({"'", depth});
            i = end;
        } else if (starts_comment(sql, i)) {
            bool dashes = sql[i] == '-';
            if (mysql && dashes && (i + 2 >= sql.size() || !std::isspace((unsigned char)sql[i + 2])))
                return "\"--\" not followed by a space";
            if (mysql && !dashes && (sql.substr(i, 3) == "/*!" || sql.substr(i, 4) == "/*M!"))
                return "an executable comment";
            i = end_of_comment(sql, i);
        } else if (mysql && c == '#') {
            return "a \"#\" comment";
        } else if (is_word_char(c)) {
            size_t end = i;
            while (end < sql.size() && is_word_char(sql[end])) ++end;
            std::string word(sql.substr(i, end - i));
            std::transform(word.begin(), word.end(), word.begin(), [](unsigned char ch) { return std::toupper(ch); });
            tokens.push_back({std::move(word), depth});
            i = end;
        } else {
            if (c == ')') --depth;
            if (depth < 0) return "unbalanced parentheses";
            std::string mark(1, c);
            if (c == ':' && i + 1 < sql.size() && sql[i + 1] == '=') mark = ":=";
            tokens.push_back({mark, depth});
            if (c == '(') ++depth;
            i += mark.size();
        }
    }
    return depth == 0 ? "" : "unbalanced parentheses";
}

bool is_statement_word(const std::string& word) {
    static const char* const kWords[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "VALUES", "TABLE"};
    return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* w) { return word == w; });
}

// A MariaDB SELECT that writes a file or a variable, takes a lock or locks rows.
std::string mysql_state_change(const std::vector<Token>& tokens) {
    static const char* const kFunctions[] = {"GET_LOCK", "RELEASE_LOCK", "RELEASE_ALL_LOCKS", "NEXTVAL", "SETVAL"};
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        const std::string next = i + 1 < tokens.size() ? tokens[i + 1].text : "";
        if (t == ":=") return "an assignment";
        if (t == "INTO") return "SELECT ... INTO";
        if (t == "FOR" && (next == "UPDATE" || next == "SHARE")) return "a row lock";
        if (t == "LOCK" && next == "IN") return "a row lock";
        if (t == "NEXT" && next == "VALUE") return "a sequence step";
        if (next == "(" && std::any_of(std::begin(kFunctions), std::end(kFunctions), [&](const char* f) { return t == f; }))
            return "the function " + t;
    }
    return "";
}

}  // namespace

std::string read_statement_refusal(std::string_view sql, bool mysql) {
    std::vector<Token> tokens;
    std::string why = tokenize(sql, mysql, tokens);
    if (why.empty()) {
        // One statement: a ";" may only end it.
        if (!tokens.empty() && tokens.back().text == ";") tokens.pop_back();
        if (std::any_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.text == ";"; }))
            why = "more than one statement";
    }
    if (why.empty()) {
        size_t first = 0;
        while (first < tokens.size() && tokens[first].text == "(") ++first;
        const std::string lead = first < tokens.size() ? tokens[first].text : "";
        if (lead == "WITH") {
            // The statement a WITH clause leads to is its first statement word outside the
            // parentheses of its tables.
            auto main = std::find_if(tokens.begin() + long(first), tokens.end(), [&](const Token& t) {
                return t.depth == tokens[first].depth && is_statement_word(t.text);
            });
            if (main == tokens.end() || main->text != "SELECT") why = "a WITH clause that leads to no SELECT";
        } else if (lead != "SELECT") {
            why = lead.empty() ? "no statement" : "a statement other than SELECT";
        }
    }
    if (why.empty() && mysql) why = mysql_state_change(tokens);
    return why.empty() ? why : "only one SELECT may run here: the text has " + why;
}

}  // namespace vy
