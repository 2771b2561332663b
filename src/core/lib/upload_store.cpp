/*
 * Stores the files of a multipart body in the web root's upload folder and describes each one in a
 * record for the page. store_multipart hands every file part to one BodyStore, which picks a new
 * name, writes the bytes, has a thumbnail made for pictures and inserts the database rows. A file
 * that cannot be named or written ends the whole body through an exception, while a failed insert
 * is only noted in the record. The remaining functions work out sizes, names and paths.
 */
#include "core/lib/upload_store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/multipart.h"

namespace vy {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUploadWebFolder = "/file/";
constexpr std::string_view kKeepAll = "keep all";
constexpr std::string_view kImageExtensions[] = {"png", "jpg", "jpeg", "bmp", "gif"};
constexpr int64_t kKilo = 1024;
constexpr int64_t kMega = 1024 * 1024;

// A refusal of the whole body, carried out of the file part being stored.
struct UploadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only these exact lower-case extensions get a thumbnail.
bool is_image(std::string_view extension) {
    return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), extension) != std::end(kImageExtensions);
}

// localtime_r fills a struct of our own, so threads do not share a buffer. The text must fit in 32
// bytes with its end mark; "%Y%m%d-%H%M%S-" takes 16 characters.
std::string local_time(std::time_t t, const char* format) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// Never replaces a file: stored names are new, so one that exists is a fault.
void write_new_file(const std::string& path, std::string_view bytes) {
    // The "x" makes fopen fail when the file already exists, in the same step that creates it.
    std::FILE* out = std::fopen(path.c_str(), "wbx");
    if (!out) throw UploadError("the upload folder cannot be written: " + path + ": " + std::strerror(errno));
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose comes first in the test, so the file is closed even after a short write. Its own
    // result counts because buffered bytes may reach the disk only then.
    if (std::fclose(out) != 0 || !written) throw UploadError("the upload folder cannot be written: " + path);
}

std::string prepared_upload_folder(const Settings& settings) {
    std::string folder = upload_folder(settings);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // This test decides, not `ec`: a folder that already exists is as good as a new one.
    if (!fs::is_directory(folder)) throw UploadError("the upload folder cannot be written: " + folder);
    return folder;
}

// The files of one body: they share the folder, the host of their URLs and the save date.
class BodyStore {
public:
    // Throws UploadError when the folder cannot be had, before any part is written. The fields are
    // set in the order of their declaration below, whatever the order here.
    explicit BodyStore(Node& node)
        : node_(node),
          folder_(prepared_upload_folder(node.settings)),
          url_base_("https://" + node.settings.text("server", "host", "") + std::string(kUploadWebFolder)),
          savedate_(now_text()) {}

    // Returns the record that stands for the file in the page's field table. `filename`, `path`
    // and `fullpath` name the file to show; `srcfilename` is the same file unless the branch for
    // pictures replaces it.
    Value store(const FilePart& part) {
        std::optional<std::string> extension = upload_extension(part.filename);
        if (!extension) throw UploadError("the file name has no extension: \"" + std::string(part.filename) + "\"");
        std::string filename = unique_stored_name() + "." + *extension;
        Value record = Value::of({{"alias", part.filename},
                                  {"filesize", size_text(int64_t(part.bytes.size()))},
                                  {"extension", *extension},
                                  {"filename", filename},
                                  {"srcfilename", filename},
                                  {"path", std::string(kUploadWebFolder) + filename},
                                  {"fullpath", url_base_ + filename}});
        // A picture takes two names: the original goes under a second new name and `filename` is
        // left for the thumbnail. So `path` leads to the small picture and `srcpath` to the full
        // one, and each has its own row.
        if (is_image(*extension)) {
            std::string srcfilename = unique_stored_name() + "." + *extension;
            // The original must be on disk before image_resize is called with its path.
            write_new_file(folder_ + "/" + srcfilename, part.bytes);
            insert_row(srcfilename, part.filename);
            record.set("srcfilename", srcfilename);
            record.set("srcpath", url_base_ + srcfilename);
            record.set("imageresize", node_.host.image_resize(folder_ + "/" + srcfilename, folder_ + "/" + filename,
                                                              kThumbnailSide, kThumbnailSide, kKeepAll));
        } else {
            write_new_file(folder_ + "/" + filename, part.bytes);
        }
        // When the lookup finds no row at all, the value is absent and set() leaves `extinfo` out
        // of the record.
        record.set("extinfo", extension_icon(*extension));
        // For a picture this is the thumbnail's row; the two status fields below report on this
        // insert.
        DbResult saved = insert_row(filename, part.filename);
        record.set("dbsavestatus", saved.ok);
        record.set("dbsaveresult", saved.ok ? Value(saved.count) : Value(saved.error));
        return record;
    }

private:
    // A failed insert leaves the upload standing; the caller shows the failure.
    DbResult insert_row(const std::string& stored_name, std::string_view client_name) {
        // A database exception becomes an ordinary failed result here, as otherwise it would
        // refuse the whole body after the file was written.
        try {
            return node_.db.exec(
                "INSERT INTO serverfiles (filecode, filename, path, itype, savedate, status) VALUES (?, ?, ?, 0, ?, 0)",
                {stored_name, client_name, std::string(kUploadWebFolder) + stored_name, savedate_});
        } catch (const std::exception& e) {
            DbResult failed;
            failed.error = e.what();
            return failed;
        }
    }

    // Extensions keep the client's case, so the icon is found in any case on both databases.
    Value extension_icon(const std::string& extension) {
        DbFirst icon = node_.db.first("SELECT * FROM serverfilesicon WHERE LOWER(extname) = LOWER(?) LIMIT 1", {extension});
        if (icon.row.is_present()) return icon.row;
        // An extension without an icon of its own gets the first row of type 0.
        return node_.db.first("SELECT * FROM serverfilesicon WHERE exttype = 0 ORDER BY id LIMIT 1").row;
    }

    Node& node_;
    std::string folder_;
    std::string url_base_;
    std::string savedate_;
};

}  // namespace

Parsed store_multipart(Node& node, std::string_view content_type, std::string_view body) {
    try {
        std::optional<BodyStore> store;  // made at the first file, so a body of texts needs no folder
        return multipart_read(content_type, body, [&](const FilePart& part) {
            if (!store) store.emplace(node);
            return Parsed{store->store(part), ""};
        });
    } catch (const std::exception& e) {
        // Both an UploadError from a file part and other standard exceptions end up as the refusal
        // text.
        return Parsed{Value(), e.what()};
    }
}

std::string size_text(int64_t bytes) {
    double amount = double(bytes);
    std::string_view unit = "B";
    // Both limits are exclusive: 1,048,576 bytes are still 1024 K, and one byte more moves on to
    // M.
    if (bytes > kMega) {
        amount /= double(kMega);
        unit = "M";
    } else if (bytes > kKilo) {
        amount /= double(kKilo);
        unit = "K";
    }
    // Adding 0.5 before floor rounds to the nearest hundredth: 1234 bytes are 1.20507 K, times 100
    // plus 0.5 gives 121.007, so 1.21.
    return format_float(std::floor(amount * 100 + 0.5) / 100) + std::string(unit);
}

// "archive.tar.gz" gives "gz"; ".profile", "photo." and "readme" give nullopt.
std::optional<std::string> upload_extension(std::string_view client_name) {
    size_t dot = client_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view extension = client_name.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtensionLength) return std::nullopt;
    // With letters and digits alone, the extension cannot bring a slash or a dot into the path of
    // the stored file.
    if (!std::all_of(extension.begin(), extension.end(), is_ascii_alnum)) return std::nullopt;
    return std::string(extension);
}

// The time is exact to the second only, so the random parts tell apart files stored within the
// same second.
std::string unique_stored_name() {
    return local_time(std::time(nullptr), "%Y%m%d-%H%M%S-") + uuidfornumber(100000, 999999) + uuidfortemplate("-xxxxxx");
}

std::string web_root(const Settings& settings) {
    return resolve_path(settings, settings.text("webserver", "site_root", "html"));
}

std::string upload_folder(const Settings& settings) { return web_root(settings) + "/file"; }

std::optional<std::string> web_root_file(const Settings& settings, std::string_view web_path) {
    // C file functions stop at a NUL, so the file opened would be another than the path checked.
    if (web_path.find('\0') != std::string_view::npos) return std::nullopt;
    // The leading slash has to go: joining an absolute path to the root would replace the root.
    fs::path relative = fs::path(std::string(web_path)).relative_path();
    for (const fs::path& step : relative) {
        // Whole steps are compared, so a name such as "a..b.png" passes.
        if (step == "..") return std::nullopt;
    }
    // Links inside the root may not lead out of it.
    const std::string root = web_root(settings);
    return path_within(root, (fs::path(root) / relative).string());
}

}  // namespace vy
