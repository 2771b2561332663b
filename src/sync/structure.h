// Structure dump and comparison for administrators: the tables and columns of a MySQL schema
// as a structure file in the database folder, and what a second structure file lacks or
// holds differently, as a difference file beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Most table names a `tablename` list may give.
constexpr size_t kMaxListedTables = 1024;

// The names of a `tablename` list such as ('orgtype','news'): a parenthesised, comma-separated
// list of single-quoted names of letters, digits and '_'. Nullopt for any other text.
std::optional<std::vector<std::string>> parse_table_list(std::string_view text);

// The file-name part of a `source` or `purpose` value; nullopt when that is empty, ".", ".."
// or holds a NUL byte.
std::optional<std::string> structure_file_name(const std::string& value);

// What `purpose` lacks or holds differently compared with `source`, both decoded structure
// files: the difference file's list. `logtype` 0 lists missing and differing columns, 1
// missing columns only, anything else no columns (missing tables only).
Value compare_structures(const Value& source, const Value& purpose, int64_t logtype);

// The three operations; each a thrown error (the error reply) on SQLite's catalogue or a
// file that cannot be read, decoded or written.
Value dbsql_getstructure(Call& call);
Value dbsql_loadstructurefromfile(Call& call);
Value dbsql_checkstructurefromfile(Call& call);

}  // namespace vy
