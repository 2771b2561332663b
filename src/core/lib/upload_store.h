// The upload store: multipart bodies whose files are stored in the web root's `file` folder
// as they are read, each with its `serverfiles` row and, for pictures, a 128 x 128
// thumbnail, so that a page receives the record of the stored file instead of its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/page.h"
#include "core/lib/value.h"

namespace vy {

constexpr int64_t kThumbnailSide = 128;
// The longest extension a stored name takes over from the client's file name.
constexpr size_t kMaxExtensionLength = 16;

// The field table of a multipart body, every file part stored. Refuses (Parsed::error) what
// the multipart reader refuses, a file name without an extension and an upload folder that
// cannot be written; files stored before the refusal stay.
Parsed store_multipart(Node& node, std::string_view content_type, std::string_view body);

// "1024.0B", "1.0K", "2.0M": bytes up to 1024, kilobytes up to 1,048,576, else megabytes,
// rounded to two decimals.
std::string size_text(int64_t bytes);

// The extension of the client's file name: letters and digits (ASCII) after the last dot,
// with something before the dot; nullopt when there is none or it is longer than
// kMaxExtensionLength.
std::optional<std::string> upload_extension(std::string_view client_name);

// A new name for a stored file: local time "%Y%m%d-%H%M%S-", six random digits from 100000,
// "-" and six random hex digits.
std::string unique_stored_name();

// The web root (`webserver.site_root`) and its upload folder, absolute.
std::string web_root(const Settings& settings);
std::string upload_folder(const Settings& settings);

// The file a web path names under the web root ("/file/a.png" and "file/a.png" alike), or
// nullopt when the path holds a NUL byte or a ".." step, or leads out of the root through a
// link. The file itself need not exist.
std::optional<std::string> web_root_file(const Settings& settings, std::string_view web_path);

}  // namespace vy
