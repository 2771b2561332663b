/*
 * Checks, for each test database label, how a stored file is handed to a page and how a finished
 * download is reported. Rows go straight into serverfiles, then a hand-built Call runs through
 * funindex while a FakePage records the head written and the paths sent. The download report is
 * mostly run with a callback that collects FileDownloaded values, so the tests can see what was
 * raised. A row has to be added before getfile is called with its code, or the lookup ends in -2.
 */
#include "core/modules/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/dispatch.h"
#include "core/lib/fake_page.h"
#include "core/lib/json.h"
#include "support/upload_support.h"

namespace vy::test {
namespace {

const std::string kCors =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Access-Control-Allow-Credentials: true\r\n";

class FileDownload : public UploadNodeTest {
protected:
    void add_row(const std::string& code, const std::string& filename, const std::string& path) {
        // ASSERT_TRUE returns from this helper only: a failed insert marks the test as failed, but
        // the calling test runs on.
        ASSERT_TRUE(db().exec("INSERT INTO serverfiles (filecode, filename, path, itype, savedate, status) "
                              "VALUES (?, ?, ?, 0, '2024-01-02 03:04:05', 0)",
                              {code, filename, path})
                        .ok);
    }

    Value getfile(Road road, const Value& filecode, FakePage& page) {
        Value data = Value::record();
        data.set("filecode", filecode);
        // The Call holds a pointer to this local, so funindex must finish before the function
        // returns. On the internal road there is no token user and the pointer is null.
        Value tokenuser = Value::of({{"vyid", 5}});
        Call call{node(), road, "fun", "getfile", data, road == Road::Gateway ? &tokenuser : nullptr, nullptr, &page};
        return funindex(call);
    }
};

TEST_P(FileDownload, WritesTheStoredFileUnderItsUploadName) {
    add_row("20240102-030405-123456-abcdef.pdf", "annual report.pdf", "/file/20240102-030405-123456-abcdef.pdf");
    FakePage page;
    Value reply = getfile(Road::Internal, "20240102-030405-123456-abcdef.pdf", page);
    EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", true}, {"cmd", "fun"}, {"op", "getfile"}}));
    // An exact match also fixes the order of the headers. The text ends at the blank line because
    // the file itself is recorded in sent_files, not in written().
    EXPECT_EQ(page.written(), "HTTP/1.1 200 OK\r\nConnection: close\r\n" + kCors +
                                  "Content-Disposition: filename=\"annual report.pdf\"\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\n");
    // Paths are compared as strings, so the root is made canonical first; a temp directory reached
    // through a symbolic link would differ otherwise.
    std::string root = std::filesystem::canonical(this->root()).string();
    EXPECT_EQ(page.sent_files(), std::vector<std::string>{root + "/file/20240102-030405-123456-abcdef.pdf"});
}

TEST_P(FileDownload, TheOfferedNameCannotLeaveItsQuotes) {
    // The quote, backslash, CR, LF, 0x01 and 0x7f are dropped while the colon and space stay. With
    // CR and LF gone, the Set-Cookie text remains part of the file name instead of starting a
    // header.
    add_row("x.txt", std::string("a\"b\\c\r\nSet-Cookie: d\x01\x7f.txt"), "/file/x.txt");
    FakePage page;
    getfile(Road::Internal, "x.txt", page);
    EXPECT_NE(page.written().find("Content-Disposition: filename=\"abcSet-Cookie: d.txt\"\r\n"), std::string::npos)
        << page.written();
}

TEST_P(FileDownload, RefusalsWriteNothing) {
    add_row("noname.txt", "", "/file/noname.txt");
    add_row("nopath.txt", "a.txt", "");
    add_row("outside.txt", "a.txt", "/file/../../outside.txt");
    // A null or empty code gives -1, a code without a row -2, and a row with an empty name, an
    // empty path or a path above the root -3. The row noname.txt gives -3 internally but -403 on
    // the gateway, so the road is checked before the row's name.
    struct Case {
        Road road;
        Value code;
        int result;
    } cases[] = {
        {Road::Internal, Value(), -1},       {Road::Internal, "", -1},           {Road::Internal, "unknown.txt", -2},
        {Road::Internal, "noname.txt", -3},  {Road::Internal, "nopath.txt", -3}, {Road::Internal, "outside.txt", -3},
        {Road::Gateway, "noname.txt", -403},  // the gateway's reply would follow the file
    };
    for (const Case& c : cases) {
        FakePage page;
        Value reply = getfile(c.road, c.code, page);
        EXPECT_EQ(numint(reply["result"]), c.result) << json_write(c.code);
        EXPECT_EQ(page.written(), "") << json_write(c.code);
        EXPECT_TRUE(page.sent_files().empty());
    }
}

TEST_P(FileDownload, DownloadReportNamesTheMessageAndTheReader) {
    // Only zero counts as Direct, as a number or as the text "0". The text "00" is not read as a
    // number and falls to Room, as does a null type.
    struct Case {
        Value msgtype;
        DownloadedMessageKind kind;
    } cases[] = {
        {0, DownloadedMessageKind::Direct},    {"0", DownloadedMessageKind::Direct}, {0.0, DownloadedMessageKind::Direct},
        {1, DownloadedMessageKind::Room},      {"1", DownloadedMessageKind::Room},   {"00", DownloadedMessageKind::Room},
        {Value(), DownloadedMessageKind::Room},
    };
    Value tokenuser = Value::of({{"vyid", 77}});
    for (const Case& c : cases) {
        std::vector<FileDownloaded> raised;
        Value data = Value::of({{"code", "f.txt"}, {"msgid", "m-1"}, {"vyid", 5}});
        data.set("msgtype", c.msgtype);
        Call call{node(), Road::Gateway, "fun", "setloadfilestatus", data, &tokenuser, nullptr, nullptr};
        Value reply = setloadfilestatus_with(call, [&](Call&, const FileDownloaded& d) { raised.push_back(d); });
        EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", true}}));
        ASSERT_EQ(raised.size(), 1u) << json_write(c.msgtype);
        EXPECT_EQ(raised[0].kind, c.kind) << json_write(c.msgtype);
        EXPECT_EQ(raised[0].msgid, Value("m-1"));
        EXPECT_EQ(raised[0].reader, Value(77));  // the token's user, not the request's vyid
    }

    std::vector<FileDownloaded> raised;
    // Without a code the result is -1 although status stays true, so callers must look at result.
    // Nothing may be raised in that case.
    Call without_code{node(), Road::Internal, "fun", "setloadfilestatus", Value::of({{"msgid", "m-1"}}), nullptr,
                      nullptr, nullptr};
    EXPECT_EQ(setloadfilestatus_with(without_code, [&](Call&, const FileDownloaded& d) { raised.push_back(d); }),
              Value::of({{"result", -1}, {"status", true}}));
    EXPECT_TRUE(raised.empty());

    // No callback can be passed through funindex, so this shows only that the table reaches the
    // operation and it answers 0.
    Call through_table{node(), Road::Internal, "fun", "setloadfilestatus",
                       Value::of({{"code", "f.txt"}, {"msgid", "m-1"}, {"msgtype", 0}}), nullptr, nullptr, nullptr};
    EXPECT_EQ(funindex(through_table)["result"], Value(0));
}

INSTANTIATE_TEST_SUITE_P(FileDownload, FileDownload, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
