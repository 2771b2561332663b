// Small helpers that handlers of every subsystem share: number conversion of request and
// database values, random identifiers, list and text helpers, folder listing, file helpers
// and the daily log file.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lib/value.h"

namespace vy {

// The number a value stands for. Numbers stay as they are; numeric text gives its number
// (integers stay integers, fractions give floats); other text, true and records give 0.
// Absent and false take the fallback, converted the same way except that a fallback that
// is not numeric gives absent; with no fallback they give 0.
// Numeric text: optional blanks around, then an optional sign and a decimal integer or
// fraction with an optional exponent, or a hexadecimal integer after "0x" (taken modulo 2^64).
// "inf", "nan" and decimals beyond the range of a double are not numeric. A decimal integer
// too large for 64 bits becomes a float.
Value numresult(const Value& v, const Value& fallback = Value());

// numresult as a 64-bit integer (floats truncated, clamped to the integer range);
// the fallback when the result is absent.
int64_t numint(const Value& v, int64_t fallback = 0);

// Random version-4 UUID text, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid();
// Same as uuid(); kept apart for the callers that name it.
std::string vycuuid();
// The template with each "x" replaced by a random hex digit and each "y" by one of 8, 9, a, b.
std::string uuidfortemplate(std::string_view tmpl);
// 12 random lower-case hex digits.
std::string vycappid();
// A random whole number in [low, high] as decimal text.
std::string uuidfornumber(int64_t low, int64_t high);

// Pieces of the text between delimiters, empty pieces kept; the empty text gives one empty
// piece. An empty delimiter gives the whole text as one piece.
std::vector<std::string> split(std::string_view text, std::string_view delimiter);

// Position (from 1) of the first element of the list equal to the value, walking 1, 2, ...
// up to the first missing element; -1 when there is none. Integers and floats compare by
// value; a number never equals a text.
int64_t is_include(const Value& v, const Value& list);

// Names of the folder's sub-folders in listing order. Throws std::runtime_error when the
// folder cannot be listed.
std::vector<std::string> list_dir(const std::string& folder);

// The folder's tree: member "." lists the names of its other entries, and each sub-folder is
// a member holding its own tree. Links are listed as entries, never followed, so a link
// loop cannot recurse. Throws std::runtime_error when a folder or entry cannot be read.
Value list_all(const std::string& folder);

// Replaces every non-overlapping occurrence of `search` (plain text) in the file by
// `replacement` and writes the file back. Returns {true, count}; a file that cannot be read
// prints the system's reason on stderr and gives {false, 0}. Throws std::runtime_error when
// the file cannot be written back. An empty search text replaces nothing.
std::pair<bool, int64_t> replacestring(const std::string& path, std::string_view search,
                                       std::string_view replacement);

// True when the path can be opened for reading.
bool file_exists(const std::string& path);

// The path with its links followed (the last steps need not exist), or nullopt when it holds
// a NUL byte or leads out of `folder` (whose own links are followed too).
std::optional<std::string> path_within(const std::string& folder, const std::string& path);

// Appends "YYYY-mm-dd HH:MM:SS  :  text" and a line feed to vylog<YYYYMMDD>.txt (local
// date) in the folder, creating the folder when missing. A failure is reported on stderr.
void writelogtofile(const std::string& log_folder, std::string_view text);

// Local time in a strftime format (at most 31 characters of result).
std::string local_time_as(const char* format, std::time_t t);
// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_time_text(std::time_t t);
// The local date as eight digits, "%Y%m%d".
std::string local_date_digits(std::time_t t);
// The node's clock: the local time now, in the form rows store it.
std::string now_text();

// The Unix time of a local-time text "%Y-%m-%d %H:%M:%S"; nullopt for any other text.
std::optional<int64_t> datestrtotime(std::string_view text);

}  // namespace vy
