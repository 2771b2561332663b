// Reader of multipart/form-data bodies.
#pragma once

#include <cstddef>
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
// none. The file's bytes stay in memory in `data`; the upload store later stores the file
// and replaces that record by the record of the stored file.
// The boundary is the `boundary` parameter of the content type (name in any case, value
// quoted or not); the body must open with it and end with the closing delimiter.
Parsed multipart_read(std::string_view content_type, std::string_view body);

}  // namespace vy
