// Uploads over real HTTP: the upload page, stored files served back, the download by code,
// and the gateway's image-resize test.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "core/lib/web.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/upload_support.h"

namespace vy::test {
namespace {

// Both sides share this key: node_settings writes it into the node's [auth] section and bearer
// signs with it. A change in only one place would make the node refuse the tokens made here.
constexpr const char* kKey = "upload-test-key";
// Must stay equal to the literal 9001 in the admins list of node_settings, which is not built from
// this constant. If the two drift apart, the resize tests get 403 instead of a resized picture.
constexpr int64_t kAdmin = 9001;
// The boundary named here must be the one upload hands to multipart_body, or the node cannot find
// the parts in the body.
constexpr const char* kMultipart = "multipart/form-data; boundary=----e2eBoundary";

// The database section comes last because it opens TOML tables of its own, and a key written after
// it would fall into those tables. The relative site_root "html" is the directory that stored and
// in_root look for under the node's workdir.
std::string node_settings(const std::string& database_section) {
    return std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
           "\"\nurl = \"localhost\"\nadmins = [9001]\n\n[webserver]\nsite_root = \"html\"\n\n" + database_section;
}

// Signs a token directly with the node's key, so a test can act as any vyid without an account or
// a login. The current time goes in as the signing time.
std::string bearer(int64_t vyid) {
    Value user = Value::of({{"vyid", vyid}});
    return "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
}

// Uses EXPECT because the ASSERT macros need a function returning void. On bad JSON the test is
// marked as failed with the text shown, and the caller goes on with whatever value the parser
// left.
Value json_of(const std::string& text) {
    Parsed parsed = json_read(text);
    EXPECT_TRUE(parsed.ok()) << parsed.error << " in " << text;
    return parsed.value;
}

class UploadPage : public testing::TestWithParam<std::string> {
protected:
    // The database is made first because its TOML section is part of the settings the node starts
    // with. Each test gets its own node, so rows and files of one test do not show up in the
    // counts of another.
    void SetUp() override {
        database_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, node_settings(toml_database_section(database_)));
    }
    void TearDown() override { node_.reset(); }

    HttpReply upload(const std::vector<FormPart>& parts) {
        return http_post(node_->web_port(), "/files", kMultipart, multipart_body("----e2eBoundary", parts));
    }
    std::string stored(const std::string& name) const { return node_->workdir() + "/html/file/" + name; }

    TestDatabase database_;
    std::unique_ptr<NodeProcess> node_;
};

// Three parts go in but two records come out, as the text part "other" leaves none. Records are
// keyed from 1, so records[1] is the picture and records[2] the document.
TEST_P(UploadPage, StoresPicturesAndDocumentsAndAnswersTheirRecords) {
    std::string png = png_bytes(64, 256);
    std::string pdf = "%PDF-1.4\n%test\n";
    HttpReply reply = upload({file_field("filename0", "photo.png", png), text_field("other", "text"),
                              file_field("filename2", "report.pdf", pdf)});
    ASSERT_EQ(reply.status, 200) << reply.raw;
    Value records = json_of(reply.body);
    ASSERT_EQ(records.seq_len(), 2u) << reply.body;

    const Value& picture = records[1];
    EXPECT_EQ(picture["alias"], Value("photo.png"));
    // The 64x256 picture is stored at half size, 32x128, which keeps its 1:4 shape. The picture
    // therefore has two files: filename is the reduced one and srcfilename the upload, unchanged
    // byte for byte.
    EXPECT_EQ(picture["imageresize"], Value::of({{"result", true}, {"width", 32}, {"height", 128}}));
    EXPECT_EQ(picture_size(stored(picture["filename"].as_text())), std::make_pair(32, 128));
    EXPECT_EQ(file_bytes(stored(picture["srcfilename"].as_text())), png);
    const Value& document = records[2];
    EXPECT_EQ(document["alias"], Value("report.pdf"));
    // The text is 9 + 6 = 15 bytes long, so the expected size reads "15.0B".
    EXPECT_EQ(document["filesize"], Value(std::to_string(pdf.size()) + ".0B"));
    EXPECT_EQ(document["dbsavestatus"], Value(true));
    EXPECT_EQ(file_bytes(stored(document["filename"].as_text())), pdf);

    Database db(database_.options);
    // Ordering by id gives the order of insertion: source picture, reduced picture, document. Two
    // uploads make three rows, and this vector counts from 0 while the records count from 1.
    std::vector<Value> rows = db.rowsa("SELECT filecode, filename FROM serverfiles ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["filecode"], picture["srcfilename"]);
    EXPECT_EQ(rows[1]["filecode"], picture["filename"]);
    EXPECT_EQ(rows[2]["filecode"], document["filename"]);
    EXPECT_EQ(rows[2]["filename"], Value("report.pdf"));

    HttpReply served = http_get(node_->web_port(), picture["path"].as_text());
    EXPECT_EQ(served.header("Content-Type"), "image/png");
    EXPECT_EQ(served.header("Content-Disposition"), "inline");
    EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
}

TEST_P(UploadPage, RefusedBodiesGetTheErrorReply) {
    // A refusal still carries HTTP status 200, so a client has to read the error from cmd, code
    // and result in the body.
    HttpReply reply = upload({file_field("filename0", "README", "no extension")});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(json_of(reply.body), Value::of({{"cmd", "error"},
                                              {"op", "error"},
                                              {"code", 500},
                                              {"result", false},
                                              {"errmsg", "the file name has no extension: \"README\""}}));
    // A text part under the name filename0 is answered with its text, while the one named x is
    // left out: the field name decides what gets an answer. A body that is not multipart gives an
    // empty list rather than an error.
    EXPECT_EQ(json_of(upload({text_field("filename0", "a text"), text_field("x", "y")}).body), Value::list({"a text"}));
    EXPECT_EQ(http_post(node_->web_port(), "/files", "application/x-www-form-urlencoded", "a=1").body, "[]");
    // The file alone already fills kMaxBodyBytes, so the boundary lines and part headers around it
    // push the whole body over the limit.
    Value too_large = json_of(upload({file_field("filename0", "big.bin", std::string(kMaxBodyBytes, 'z'))}).body);
    EXPECT_EQ(too_large["cmd"], Value("error"));
    EXPECT_EQ(too_large["errmsg"], Value(std::string(kBodyTooLarge)));
}

// HTML and SVG can run script when a browser opens them, so uploads of both must come back as a
// generic attachment with type sniffing turned off. The bytes themselves stay unchanged; only the
// headers differ from those of an uploaded PNG, which is served inline.
TEST_P(UploadPage, UploadedPagesAreOfferedAsDownloadsOnly) {
    std::string page = "<html><script>alert(document.cookie)</script></html>";
    Value records =
        json_of(upload({file_field("filename0", "page.html", page), file_field("filename1", "x.svg", "<svg/>")}).body);
    ASSERT_EQ(records.seq_len(), 2u);
    for (int i = 1; i <= 2; ++i) {
        HttpReply served = http_get(node_->web_port(), records[i]["path"].as_text());
        EXPECT_EQ(served.status, 200) << served.raw;
        EXPECT_EQ(served.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(served.header("Content-Disposition"), "attachment");
        EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(http_get(node_->web_port(), records[1]["path"].as_text()).body, page);

    // Pages of the site itself are served as before.
    std::ofstream(node_->workdir() + "/html/home.html") << "<p>home</p>";
    // The temporary stream above is destroyed at the end of its statement, which flushes and
    // closes home.html before this request asks for it.
    HttpReply home = http_get(node_->web_port(), "/home.html");
    EXPECT_EQ(home.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(home.header("Content-Disposition"), "");
}

TEST_P(UploadPage, FileDownloadByCode) {
    // The CR LF pair and the control byte would show up any text conversion on the way. The space
    // after \x01 is needed: b is a hex digit and would otherwise become part of the escape.
    std::string bytes = "%PDF-1.4\nbinary \r\n\x01 bytes";
    // The uploaded name holds a single backslash, Q1\report.pdf. The download header below gives
    // it back without that character, as Q1report.pdf.
    Value records = json_of(upload({file_field("filename0", "Q1\\report.pdf", bytes)}).body);
    std::string code = records[1]["filename"].as_text();
    HttpReply download = http_get(node_->web_port(), "/index?a=loadfile&code=" + url_encode(code));
    EXPECT_EQ(download.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(download.header("Content-Disposition"), "filename=\"Q1report.pdf\"");
    EXPECT_EQ(download.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(download.body, bytes);

    // An unknown code gets no bytes at all, not even a status line, so the raw exchange is
    // compared instead of a parsed reply.
    EXPECT_EQ(http_exchange(node_->web_port(), "GET /index?a=loadfile&code=unknown.pdf HTTP/1.1\r\nHost: x\r\n\r\n"), "");
}

// Runs each UploadPage test once for every label that test_database_labels returns.
INSTANTIATE_TEST_SUITE_P(Upload, UploadPage, testing::ValuesIn(test_database_labels()), test_database_name);

// The type-4 request: an administrator's resize test ahead of the request itself.
class ImageTest : public testing::Test {
protected:
    // One node on SQLite serves the whole suite. source.png lies inside the web root and
    // secret.png one level above it, so the path tests aim at a file that really exists. The
    // directory has to be made first, as ofstream creates none and would fail silently.
    static void SetUpTestSuite() {
        const char* sqlite = "[database]\ntype = \"sqlite3\"\n[database.conn]\npath = \"image.sqlite3\"\n";
        node_ = new NodeProcess(VYNODE_BINARY, node_settings(sqlite));
        std::filesystem::create_directories(node_->workdir() + "/html/file");
        std::ofstream(node_->workdir() + "/html/file/source.png", std::ios::binary) << png_bytes(30, 30);
        std::ofstream(node_->workdir() + "/secret.png", std::ios::binary) << png_bytes(30, 30);
    }
    static void TearDownTestSuite() {
        delete node_;
        node_ = nullptr;
    }

    // An empty authorization sends no header, and an empty functionname leaves the key out of the
    // request altogether. The default name "nosuchop" is simply echoed by the node, which shows
    // that the request was carried on after the resize.
    static HttpReply resize(const std::string& srcpic, const std::string& despic, const std::string& authorization,
                            const std::string& functionname = "nosuchop") {
        Value request = Value::of({{"protocoltype", "4"}, {"srcpic", srcpic}, {"despic", despic}});
        if (!functionname.empty()) request.set("functionname", functionname);
        std::map<std::string, std::string> headers;
        if (!authorization.empty()) headers["Authorization"] = authorization;
        return http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                         "data=" + url_encode(json_write(request)), headers);
    }
    // The path must begin with a slash, as none is added between "/html" and it.
    static std::string in_root(const std::string& path) { return node_->workdir() + "/html" + path; }

    // The tests of this suite share the node and its files, so each picks its own target names.
    // Reusing one, such as larger.png, could upset a check that a file was not written.
    static NodeProcess* node_;
};
NodeProcess* ImageTest::node_ = nullptr;

TEST_F(ImageTest, OnlyAdministratorsRunIt) {
    // The three cases are no header, a header that holds no token, and a correctly signed token of
    // vyid 5, who is not in the admins list.
    for (const std::string& authorization : {std::string(), std::string("Bearer nonsense"), bearer(5)}) {
        HttpReply reply = resize("/file/source.png", "/file/refused.png", authorization);
        EXPECT_EQ(reply.status, 403) << authorization;
        EXPECT_EQ(reply.body.find("HTTP/1.1"), std::string::npos) << "one reply only";
    }
    EXPECT_FALSE(std::filesystem::exists(in_root("/file/refused.png")));
}

TEST_F(ImageTest, PathsOutsideTheWebRootAreRefused) {
    // From html/file two steps up lead to the workdir, so the first case points at
    // html/file/../../secret.png, the real secret.png. The second tries it without a leading
    // slash. The third has a valid source and leaves the root only through its target.
    struct Case {
        const char* srcpic;
        const char* despic;
    } cases[] = {
        {"/file/../../secret.png", "/file/copy.png"},
        {"../secret.png", "/file/copy.png"},
        {"/file/source.png", "/file/../../written.png"},
    };
    for (const Case& c : cases) {
        HttpReply reply = resize(c.srcpic, c.despic, bearer(kAdmin));
        EXPECT_EQ(json_of(reply.body), Value::of({{"cmd", "error"},
                                                  {"op", "error"},
                                                  {"code", 500},
                                                  {"result", false},
                                                  {"errmsg", "the image paths must stay inside the web root"}}))
            << c.srcpic << " " << c.despic;
    }
    EXPECT_FALSE(std::filesystem::exists(in_root("/file/copy.png")));
    EXPECT_FALSE(std::filesystem::exists(node_->workdir() + "/written.png"));
}

TEST_F(ImageTest, ResizesThenGoesOnWithTheRequest) {
    HttpReply reply = resize("/file/source.png", "/file/larger.png", bearer(kAdmin));
    ASSERT_EQ(reply.status, 200) << reply.raw;
    // The body of the outer reply starts with the test's own answer "0", followed by a complete
    // second HTTP reply, status line included.
    ASSERT_TRUE(reply.body.starts_with("0HTTP/1.1 200 OK\r\n")) << reply.raw;
    // Dropping the one character "0" leaves text that parse_reply can read as an ordinary reply,
    // whose body is then the JSON of the request.
    EXPECT_EQ(json_of(parse_reply(reply.body.substr(1)).body), Value::of({{"cmd", "fun"}, {"op", "nosuchop"}}));
    // The source is 30x30, so the resize test enlarges it to 40x40.
    EXPECT_EQ(picture_size(in_root("/file/larger.png")), std::make_pair(40, 40));

    // An error after the test reply follows it on the same response.
    HttpReply unnamed = resize("/file/source.png", "/file/again.png", bearer(kAdmin), "");
    ASSERT_TRUE(unnamed.body.starts_with("0HTTP/1.1 200 OK\r\n")) << unnamed.raw;
    EXPECT_EQ(json_of(parse_reply(unnamed.body.substr(1)).body)["errmsg"], Value("the request names no function"));
}

}  // namespace
}  // namespace vy::test
