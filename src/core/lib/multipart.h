// Reader of multipart/form-data bodies.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

constexpr size_t kMultipartMaxParts = 10000;
constexpr size_t kMultipartMaxHeaderBytes = 16 * 1024;
constexpr size_t kMultipartMaxBoundaryBytes = 200;

// The field table of the body: one member per part under its field name, a later part of
// the same name replacing an earlier one. A text field gives its text; a file field (a part
// whose Content-Disposition has a `filename`, even an empty one) gives the record
// {filename, content_type, name, size, data}, `content_type` absent when the part names
// none. The file's bytes stay in memory in `data`.
// The boundary is the `boundary` parameter of the content type (name in any case, value
// quoted or not); the body must open with it and end with the closing delimiter.
Parsed multipart_read(std::string_view content_type, std::string_view body);

// A file part as the reader meets it; the views point into the body.
struct FilePart {
    std::string_view field;     // the form field name
    std::string_view filename;  // as the client gave it, possibly empty
    std::optional<std::string_view> content_type;
    std::string_view bytes;
};

// The value a file part stands for in the field table, or the refusal of the whole body.
using FilePartStore = std::function<Parsed(const FilePart& part)>;

// As above, each file part handed to `store_file` the moment it is read, so that files of
// earlier parts are stored even when a later part is refused.
Parsed multipart_read(std::string_view content_type, std::string_view body, const FilePartStore& store_file);

}  // namespace vy
