// The record notation that nodes send each other over TCP and UDP.
//
// Writing: the sequence part (keys 1, 2, ... up to the first gap) on the line of the opening
// brace, then every other key on a line of its own, sorted: numbers ascending, then false and
// true, then texts by byte order; two spaces of indentation per level. Texts are escaped so
// that a reader sees every byte again; floats as %.14g with ".0" on a whole float.
//
// Reading: data only (records, texts, numbers, true, false, nil); nothing is ever evaluated.
// A refusal names the byte offset (counted from 0) and the reason.
#pragma once

#include <string>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

constexpr size_t kTabletextMaxDepth = 64;
constexpr size_t kTabletextMaxBytes = 160u * 1024 * 1024;  // matches the JSON reader's limit

std::string tabletext_write(const Value& v);
Parsed tabletext_read(std::string_view text);

}  // namespace vy
