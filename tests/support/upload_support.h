// Multipart bodies and real pictures for the upload tests, and a node whose web root is a
// temporary folder, on a fresh test database, with a real host for image resizing.
#pragma once

#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "core/lib/settings.h"
#include "core/modules/core_schema.h"
#include "e2e/node_process.h"
#include "host/host.h"
#include "support/test_databases.h"

namespace vy::test {

struct FormPart {
    std::string name;
    std::optional<std::string> filename;  // a file part when given, even empty
    std::string bytes;
};

inline FormPart text_field(std::string name, std::string value) { return {std::move(name), std::nullopt, std::move(value)}; }
inline FormPart file_field(std::string name, std::string filename, std::string bytes) {
    return {std::move(name), std::move(filename), std::move(bytes)};
}

// Boundary B with the text field a=1 gives "--B\r\nContent-Disposition: form-data;
// name="a"\r\n\r\n1\r\n--B--\r\n". Nothing is escaped or checked, so the caller must pick a
// boundary that doesn't occur in the bytes.
inline std::string multipart_body(const std::string& boundary, const std::vector<FormPart>& parts) {
    std::string body;
    for (const FormPart& part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        // Tests whether a name was given, not its length: an empty filename still writes
        // filename="" and a content type.
        if (part.filename) body += "; filename=\"" + *part.filename + "\"\r\nContent-Type: application/octet-stream";
        // The blank line ends the part's headers. The last \r\n belongs to the delimiter that
        // follows, not to the part's bytes.
        body += "\r\n\r\n" + part.bytes + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

// ASSERT_EQ returns from this function only, so a caller goes on after a failed start.
inline void start_image_library() { ASSERT_EQ(vips_init("vytests"), 0) << vips_error_buffer(); }

// A PNG of the given size, made by the image library.
inline std::string png_bytes(int width, int height) {
    start_image_library();
    // Three black bands plus 90 give an even grey picture.
    vips::VImage picture = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 90;
    void* buffer = nullptr;
    size_t size = 0;
    picture.write_to_buffer(".png", &buffer, &size);
    std::string bytes(static_cast<const char*>(buffer), size);
    // The library allocated the buffer with GLib, so g_free releases it, after the bytes have been
    // copied.
    g_free(buffer);
    return bytes;
}

// Width and height of a picture file.
inline std::pair<int, int> picture_size(const std::string& path) {
    start_image_library();
    vips::VImage picture = vips::VImage::new_from_file(path.c_str());
    return {picture.width(), picture.height()};
}

// A file that can't be opened reads as empty, just like an empty file.
inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the direct entries, subfolders included, without descending. A missing folder counts as
// 0.
inline size_t files_in(const std::string& folder) {
    if (!std::filesystem::is_directory(folder)) return 0;
    return size_t(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// "20240131-235959-123456-0a1b2c" followed by the extension.
inline bool is_stored_name(const std::string& name, const std::string& extension) {
    // The dot is already in the pattern, so pass "png", not ".png"; the extension is itself read
    // as a regular expression. The third group runs from 100000 to 999999.
    return std::regex_match(name, std::regex(R"(\d{8}-\d{6}-[1-9]\d{5}-[0-9a-f]{6}\.)" + extension));
}

class UploadNodeTest : public DatabaseTest {
protected:
    static constexpr const char* kHost = "files.example.org";

    // The tables are created and seeded, and the settings completed, before the node is built from
    // them.
    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), core_tables());
        seed_core_tables(db());
        workdir_ = make_temp_dir();
        std::filesystem::create_directories(workdir_ + "/html");
        SettingsLoad load = load_settings(std::nullopt, workdir_);
        ASSERT_TRUE(load.ok()) << load.error;
        settings_ = *load.settings;
        set_setting("webserver", "site_root", "html");
        set_setting("server", "host", kHost);
        node_ = std::make_unique<Node>(Node{settings_, host_, db()});
    }
    // The node and the database connection are still alive here; they go later, with the fixture
    // object.
    void TearDown() override { std::filesystem::remove_all(workdir_); }

    Node& node() { return *node_; }
    int64_t count_rows() { return numint(db().first("SELECT COUNT(*) AS n FROM serverfiles").row["n"]); }
    std::string root() const { return workdir_ + "/html"; }
    std::string uploads() const { return root() + "/file"; }

    // Changes one key in a copy of the section and puts the section back, so its other keys stay.
    void set_setting(const std::string& section, const std::string& key, Value value) {
        Value entries = settings_.tree[section];
        entries.set(key, std::move(value));
        settings_.tree.set(section, entries);
    }

    std::string workdir_;
    Settings settings_;
    Host host_;
    // Declared last so that it is destroyed first, before the host and settings it was built from.
    std::unique_ptr<Node> node_;
};

}  // namespace vy::test
