// MySQL scripts from the schema dictionary: the table-creation script of a class, and the
// difference script that brings one dictionary's structure up to another's. Scripts are
// appended to "tablecreate<local time %Y%m%d%H%M%S>.sql" in the working folder, lines ending
// in CR LF.
//
// The dictionary may come from a peer, so every identifier is written in backticks with
// backticks doubled, every literal quoted with quotes and backslashes escaped, widths as
// integers, and types only from a list of MySQL type names; a property whose type is not on
// the list is left out (and printed).
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/call.h"

namespace vy {

// The creator's name on the third header line.
constexpr const char* kScriptCreator = "vynode";

// The table-creation script of the class (LangID, ClassID); empty text when there is no such
// class or the database is not MySQL. Throws when a statement fails.
std::string gettablecreatetablesql(Node& node, const std::string& lang_id, int64_t class_id);

// Appends the scripts of every class of the language to the script file: 1. The version is
// not used. Throws when the file cannot be opened or a statement fails.
int64_t getallcreatetablesql(Node& node, const std::string& lang_id, const std::string& version);

// Appends what brings `destination` up to `source`: creation scripts of the tables only the
// source has, ADD COLUMN for columns the destination lacks, MODIFY COLUMN for columns whose
// type or width differs (bigint on both sides excepted). Gives 0; throws like the above.
int64_t diffdatabasetosql(Node& node, const std::string& source, const std::string& destination);

}  // namespace vy
