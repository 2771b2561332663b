/*
 * Checks how an upload travels from multipart text to files on disk and rows in serverfiles. The
 * first tests call the naming, size and path helpers directly; the parameterised ones run
 * store_multipart once per test database label and compare three views of one upload: the returned
 * record, the bytes in the upload folder and the table rows. The generated stored name ties the
 * three together, so expected paths and codes are built from the names the record returns. Counts
 * of files and rows show that nothing extra was written.
 */
#include "core/lib/upload_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "support/upload_support.h"

namespace vy::test {
namespace {

// The boundary has to match the one handed to multipart_body, or store_multipart finds no parts in
// the body.
constexpr const char* kType = "multipart/form-data; boundary=B0und";

// Keeps the keys in the order the record iterates them, so a comparison with a list also checks
// their order.
std::vector<std::string> keys_of(const Value& record) {
    std::vector<std::string> keys;
    for (const auto& entry : record.as_record()) keys.push_back(entry.first.as_text());
    return keys;
}

// A unit is left only when the size exceeds 1024 of it: 1024 stays "1024.0B" and 1025 becomes
// "1.0K". At most two decimals are shown and at least one: 1152 / 1024 = 1.125 gives "1.13K", 1536
// / 1024 gives "1.5K".
TEST(UploadSizeText, UnitsAndRounding) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.0B"},          {1024, "1024.0B"},      {1025, "1.0K"},       {1152, "1.13K"},  // a half rounds up
        {1536, "1.5K"},       {1048576, "1024.0K"},   {1048577, "1.0M"},    {2097152, "2.0M"},
        {1073741824, "1024.0M"},
    };
    for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

// The extension is what follows the last dot, in the client's own case, and must be 1 to 16 ASCII
// letters or digits: the 16 characters ending in f pass, the 17 ending in g do not. A name that
// starts with its only dot has no extension.
TEST(UploadNames, Extensions) {
    struct Case {
        const char* client_name;
        std::optional<std::string> extension;
    } cases[] = {
        {"photo.png", "png"},
        {"report.PDF", "PDF"},
        {"archive.tar.gz", "gz"},
        {"C:\\Users\\me\\scan.jpeg", "jpeg"},
        {"a.0123456789abcdef", "0123456789abcdef"},
        {"a.0123456789abcdefg", std::nullopt},  // longer than a stored name takes
        {"README", std::nullopt},
        {".png", std::nullopt},
        {"photo.", std::nullopt},
        {"photo.p-g", std::nullopt},
        {"photo.png/../x", std::nullopt},
        {"photo.\xc3\xa9", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(upload_extension(c.client_name), c.extension) << c.client_name;
}

// The pattern is eight digits, six digits, a six-digit number without a leading zero, and six
// lower-case hex digits. Two names made back to back must still differ, although their leading
// digits may be equal.
TEST(UploadNames, UniqueStoredNames) {
    std::string first = unique_stored_name();
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{8}-\d{6}-[1-9]\d{5}-[0-9a-f]{6})"))) << first;
    EXPECT_NE(first, unique_stored_name());
}

TEST(UploadNames, WebPathsStayInsideTheWebRoot) {
    std::string workdir = make_temp_dir();
    std::filesystem::create_directories(workdir + "/html/file");
    // This link sits inside the web root but points outside it, so a check on the path text alone
    // would accept /file/etc/passwd.
    std::filesystem::create_symlink("/etc", workdir + "/html/file/etc");
    SettingsLoad load = load_settings(std::nullopt, workdir);
    ASSERT_TRUE(load.ok()) << load.error;
    Settings settings = *load.settings;
    // The subtree is taken out, changed and set back, so the new site_root reaches settings
    // through tree.set.
    Value webserver = settings.tree["webserver"];
    webserver.set("site_root", "html");
    settings.tree.set("webserver", webserver);
    // The expected paths start from the canonical root, because the temporary folder may itself be
    // reached through a link.
    std::string root = std::filesystem::canonical(workdir + "/html").string();

    // The files need not exist: a.png is never created and still resolves. The explicit length 12
    // keeps the zero byte in the last path; without it the string would end at "/file/a" and be
    // accepted.
    struct Case {
        std::string path;
        std::optional<std::string> file;
    } cases[] = {
        {"/file/a.png", root + "/file/a.png"},
        {"file/a.png", root + "/file/a.png"},
        {"//file/./a.png", root + "/file/a.png"},
        {"/file/../../secret.png", std::nullopt},
        {"../secret.png", std::nullopt},
        {"/file/etc/passwd", std::nullopt},  // a link that leads out
        {std::string("/file/a\0.png", 12), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(web_root_file(settings, c.path), c.file) << c.path;
    // remove_all deletes the link itself and does not follow it into /etc.
    std::filesystem::remove_all(workdir);
}

// Adds nothing to the base fixture; it gives these parameterised tests a suite name of their own.
class UploadStore : public UploadNodeTest {};

// Follows one body with two texts and two files through to the folder and the table. The picture
// yields two stored files, the document one.
TEST_P(UploadStore, PicturesAndDocumentsAreStoredWithTheirRecords) {
    std::string png = png_bytes(300, 150);
    // 9 header bytes and 1100 filler bytes make 1109, and 1109 / 1024 = 1.083 gives the "1.08K"
    // expected below.
    std::string pdf = "%PDF-1.4\n" + std::string(1100, 'x');
    Parsed stored = store_multipart(node(), kType,
                                    multipart_body("B0und", {text_field("title", "hello"), text_field("note", ""),
                                                             file_field("filename0", "photo.png", png),
                                                             file_field("filename1", "report.PDF", pdf)}));
    ASSERT_TRUE(stored.ok()) << stored.error;
    EXPECT_EQ(stored.value["title"], Value("hello"));
    EXPECT_EQ(stored.value["note"], Value(""));

    const Value& picture = stored.value["filename0"];
    // The order of the keys is part of the expectation, not just their presence.
    EXPECT_EQ(keys_of(picture), (std::vector<std::string>{"alias", "filesize", "extension", "filename", "srcfilename",
                                                          "path", "fullpath", "srcpath", "imageresize", "extinfo",
                                                          "dbsavestatus", "dbsaveresult"}));
    // For a picture, filename names the thumbnail and srcfilename the untouched upload; path and
    // fullpath follow the first, srcpath the second.
    std::string thumbnail = picture["filename"].as_text();
    std::string original = picture["srcfilename"].as_text();
    EXPECT_TRUE(is_stored_name(thumbnail, "png")) << thumbnail;
    EXPECT_TRUE(is_stored_name(original, "png")) << original;
    EXPECT_NE(thumbnail, original);
    EXPECT_EQ(picture["alias"], Value("photo.png"));
    EXPECT_EQ(picture["filesize"], Value(size_text(int64_t(png.size()))));
    EXPECT_EQ(picture["extension"], Value("png"));
    EXPECT_EQ(picture["path"], Value("/file/" + thumbnail));
    EXPECT_EQ(picture["fullpath"], Value("https://files.example.org/file/" + thumbnail));
    EXPECT_EQ(picture["srcpath"], Value("https://files.example.org/file/" + original));
    // The width 300 shrinks to 128 and the height keeps the ratio: 150 * 128 / 300 = 64.
    EXPECT_EQ(picture["imageresize"], Value::of({{"result", true}, {"width", 128}, {"height", 64}}));
    EXPECT_EQ(numint(picture["extinfo"]["exttype"]), 1);
    EXPECT_EQ(picture["dbsavestatus"], Value(true));
    EXPECT_EQ(numint(picture["dbsaveresult"]), 1);
    EXPECT_EQ(file_bytes(uploads() + "/" + original), png);
    EXPECT_EQ(picture_size(uploads() + "/" + thumbnail), std::make_pair(128, 64));

    const Value& document = stored.value["filename1"];
    std::string name = document["filename"].as_text();
    EXPECT_TRUE(is_stored_name(name, "PDF")) << name;
    // Without a thumbnail both names refer to the one stored file, and the keys srcpath and
    // imageresize are left out.
    EXPECT_EQ(document["srcfilename"], Value(name));
    EXPECT_EQ(document["filesize"], Value("1.08K"));
    EXPECT_EQ(document["extension"], Value("PDF"));
    EXPECT_FALSE(document.has("srcpath"));
    EXPECT_FALSE(document.has("imageresize"));
    // The type lookup answers in lower case, while the record's extension and the stored name keep
    // the client's "PDF".
    EXPECT_EQ(document["extinfo"]["extname"], Value("pdf"));
    EXPECT_EQ(file_bytes(uploads() + "/" + name), pdf);
    EXPECT_EQ(files_in(uploads()), 3u);

    std::vector<Value> rows =
        db().rowsa("SELECT filecode, filename, path, itype, savedate, status FROM serverfiles ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    // Row order by id shows the order of saving: the original first, then its thumbnail, then the
    // document. Both picture rows carry the same client name.
    std::vector<std::string> codes = {original, thumbnail, name};
    std::vector<std::string> client_names = {"photo.png", "photo.png", "report.PDF"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["filecode"], Value(codes[i]));
        EXPECT_EQ(rows[i]["filename"], Value(client_names[i]));
        EXPECT_EQ(rows[i]["path"], Value("/file/" + codes[i]));
        EXPECT_EQ(numint(rows[i]["itype"]), 0);
        EXPECT_EQ(numint(rows[i]["status"]), 0);
        EXPECT_EQ(rows[i]["savedate"], rows[0]["savedate"]);
    }
    EXPECT_TRUE(std::regex_match(rows[0]["savedate"].as_text(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

// "PNG" in upper case is stored like an ordinary file even though its bytes are a real picture, so
// each upload makes one file and one row.
TEST_P(UploadStore, OnlyLowerCaseImageExtensionsGetAThumbnail) {
    Parsed stored = store_multipart(node(), kType,
                                    multipart_body("B0und", {file_field("a", "image.PNG", png_bytes(10, 10)),
                                                             file_field("b", "notes.xyz", "plain")}));
    ASSERT_TRUE(stored.ok()) << stored.error;
    for (const char* field : {"a", "b"}) {
        const Value& record = stored.value[field];
        EXPECT_EQ(record["filename"], record["srcfilename"]) << field;
        EXPECT_FALSE(record.has("imageresize")) << field;
    }
    EXPECT_EQ(numint(stored.value["b"]["extinfo"]["exttype"]), 0);  // the default icon
    EXPECT_EQ(count_rows(), 2);
}

// Parts are stored as they come, with no rollback: when the second part is refused, the first
// keeps its file and its row.
TEST_P(UploadStore, RefusalsKeepTheFilesStoredBefore) {
    struct Case {
        const char* client_name;
        const char* error;
    } cases[] = {
        {"README", "the file name has no extension: \"README\""},
        {"", "the file name has no extension: \"\""},
        {".png", "the file name has no extension: \".png\""},
    };
    // Grows by one per refused body, since each leaves its "kept.txt" behind: 1, 2, then 3.
    int64_t stored_before = 0;
    for (const Case& c : cases) {
        Parsed refused = store_multipart(node(), kType,
                                         multipart_body("B0und", {file_field("first", "kept.txt", "kept"),
                                                                  file_field("second", c.client_name, "lost")}));
        EXPECT_EQ(refused.error, c.error);
        ++stored_before;
        EXPECT_EQ(count_rows(), stored_before) << c.client_name;
        EXPECT_EQ(files_in(uploads()), size_t(stored_before)) << c.client_name;
    }
    // The delimiter "--other" does not belong to the boundary in kType, so the body as a whole is
    // refused.
    EXPECT_EQ(store_multipart(node(), kType, "--other\r\n").error, "invalid format of POST data");
}

TEST_P(UploadStore, FailedThumbnailAndFailedRowShowInTheRecord) {
    // With the table gone the insert must fail. The upload still counts as stored, and the
    // failures appear in the record instead of in stored.error.
    ASSERT_TRUE(db().exec("DROP TABLE serverfiles").ok);
    Parsed stored = store_multipart(node(), kType, multipart_body("B0und", {file_field("f", "fake.png", "not a picture")}));
    ASSERT_TRUE(stored.ok()) << stored.error;
    const Value& record = stored.value["f"];
    EXPECT_EQ(record["imageresize"]["result"], Value(false));
    EXPECT_TRUE(record["imageresize"]["errmsg"].is_text());
    EXPECT_EQ(record["dbsavestatus"], Value(false));
    // On success this field holds a number; on failure it holds a non-empty text.
    EXPECT_FALSE(record["dbsaveresult"].as_text().empty());
    EXPECT_EQ(file_bytes(uploads() + "/" + record["srcfilename"].as_text()), "not a picture");
}

TEST_P(UploadStore, AnUnwritableUploadFolderRefusesTheBody) {
    // A regular file at this path blocks the folder whatever the user's permissions are.
    std::ofstream(uploads()) << "a file where the folder belongs";
    Parsed refused = store_multipart(node(), kType, multipart_body("B0und", {file_field("f", "a.txt", "x")}));
    EXPECT_EQ(refused.error, "the upload folder cannot be written: " + uploads());
    // A body with no file part needs no folder, so it succeeds even now.
    Parsed texts = store_multipart(node(), kType, multipart_body("B0und", {text_field("t", "only text")}));
    ASSERT_TRUE(texts.ok()) << texts.error;
    EXPECT_EQ(texts.value, Value::of({{"t", "only text"}}));
}

// Runs every UploadStore test once per database label, with test_database_name supplying the
// readable suffix.
INSTANTIATE_TEST_SUITE_P(Upload, UploadStore, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
