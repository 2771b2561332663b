// The node file-transfer protocol: which messages it takes, what it pushes to the clients,
// which files a download request may have, and the download request it sends.
#include "sync/file_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/fake_host.h"
#include "core/lib/cache_keys.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "core/lib/wsreg.h"
#include "e2e/node_process.h"

namespace vy::test {
namespace {

namespace fs = std::filesystem;

// Records the files sent on links, and answers them with a chosen result.
class FileHost : public FakeHost {
public:
    struct SentFile {
        int64_t link;
        std::string path;
    };
    // The file is recorded before the result is returned, so a send that reports failure shows up
    // in `files` as well.
    int64_t send_file_on_link(int64_t link, const std::string& path) override {
        files.push_back({link, path});
        return file_result;
    }
    std::vector<SentFile> files;
    int64_t file_result = 0;
};

// Gives each test a fresh work directory with a web root `html` in it, one file inside that root
// and one beside it, so that a path can be tried on both sides of the border.
class FileProtocolTest : public testing::Test {
protected:
    // Stands for the link a message came in on; replies and files are expected back on this one.
    static constexpr int64_t kLink = 42;

    void SetUp() override {
        workdir_ = make_temp_dir();
        fs::create_directories(workdir_ + "/html/pkg");
        std::ofstream(workdir_ + "/html/pkg/a.tar.gz") << "archive";
        std::ofstream(workdir_ + "/secret.txt") << "outside the web root";
        settings_.tree = default_settings();
        // site_root is relative and is taken from the work directory, so the web root here is
        // workdir_/html.
        settings_.tree.set("webserver", Value::of({{"site_root", "html"}, {"ext_root", "/ext"}}));
        settings_.workdir = workdir_;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the link to the work
    // directory that one test makes does no harm here.
    void TearDown() override { fs::remove_all(workdir_); }

    // As the node core offers a file-transfer event.
    bool offer(const Value& message) {
        // The link record names the link in `cid` and carries the op in `msg` and the whole
        // message in `lmsg`. The result tells whether the protocol took the message or left it for
        // another parser.
        Value link_record = Value::of({{"cid", kLink}, {"msg", message["op"]}, {"cmd", ""}, {"ver", ""}, {"flag", ""},
                                       {"lmsg", message}});
        return protocol_.parse(link_record, message);
    }

    static Value event(const std::string& op) {
        return Value::of({{"msg", "接收文件:a.txt"},
                          {"from", "VYID1001"},
                          {"cid", kLink},
                          {"cmd", "file"},
                          {"op", op},
                          {"fitem", Value::of({{"filename", "a.txt"}, {"user", "VYID1001"}})}});
    }

    // `msgid` and `saveto` play no part in finding the file; they are there to be found again in
    // the reply.
    Value download_request(const std::string& path) {
        return Value::of({{"cmd", "file"}, {"op", "download"}, {"path", path}, {"saveto", "/tmp/x"}, {"msgid", "m1"}});
    }

    // The one record-notation reply sent on the request's link.
    Value only_reply() {
        std::vector<FakeHost::Sent> sent = host_.sent();
        // An ASSERT cannot be used in a function that returns a value, so the early return below
        // keeps sent[0] from being read when nothing was sent.
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return {};
        EXPECT_EQ(sent[0].link, kLink);
        Parsed reply = tabletext_read(sent[0].text);
        EXPECT_TRUE(reply.ok()) << reply.error;
        return reply.value;
    }

    std::string workdir_;
    Settings settings_;
    FileHost host_;
    // Declared after host_ and settings_, which it is built from. SetUp fills settings_ only after
    // this object exists, so the protocol has to read the settings when a message comes, not when
    // it is constructed.
    FileProtocol protocol_{host_, settings_};
};

TEST_F(FileProtocolTest, EachFollowedEventGoesOnceToEachAdministratorsLinkWithARelativePath) {
    settings_.tree.set("auth", Value::of({{"admins", Value::list({9001, 9002})}}));
    // 9001 and 9002 are administrators. 1001 is just as online and bound to a link, but is not in
    // the list and must get nothing.
    struct Bound {
        int64_t vyid;
        int64_t link;
    } bound[] = {{9001, 5}, {9002, 6}, {1001, 7}};
    for (const Bound& b : bound) {
        host_.cache_set(online_key(b.vyid), "{}");
        ws_reg(host_, b.vyid, kWsRegAdd, "pc", b.link);
    }
    for (const char* op : {"getfileinfo", "filetrans", "filetransfinish"}) {
        // Clears the pushes of the op before, so that the count of two below holds for each op by
        // itself.
        host_.forget_sent();
        Value message = event(op);
        Value item = message["fitem"];
        // The path goes in as an absolute one below the work directory; the clients are to see it
        // without that prefix, as incoming/a.txt, and the rest of the message unchanged.
        item.set("path", workdir_ + "/incoming/a.txt");
        message.set("fitem", item);
        EXPECT_TRUE(offer(message)) << op;
        std::vector<FakeHost::SentWs> pushes = host_.sent_ws();
        ASSERT_EQ(pushes.size(), 2u) << op;
        Value expected = message;
        item.set("path", "incoming/a.txt");
        expected.set("fitem", item);
        for (size_t i = 0; i < pushes.size(); ++i) {
            // The pushes come in the order of the `admins` list, which is why `bound` starts with
            // the same two users in the same order.
            EXPECT_EQ(pushes[i].link, Value(bound[i].link)) << op;
            EXPECT_EQ(json_read(pushes[i].text).value, expected) << op;
        }
        EXPECT_TRUE(host_.sent().empty()) << "no reply on the link";
    }
}

// Taken and ignored are two things: parse returns true, so no later parser gets the message, yet
// nothing is pushed, answered or sent.
TEST_F(FileProtocolTest, OtherFileMessagesAreTakenAndIgnored) {
    for (const char* op : {"fileoffer", "", "download_result"}) {
        EXPECT_TRUE(offer(event(op))) << op;
    }
    EXPECT_TRUE(host_.sent_ws().empty());
    EXPECT_TRUE(host_.sent().empty());
    EXPECT_TRUE(host_.files.empty());
}

TEST_F(FileProtocolTest, MessagesOfOtherCommandsAreLeftToTheNextParser) {
    Value message = event("filetrans");
    // The op stays one that is followed, so the command alone decides. It must match exactly: an
    // absent command and "File" with a capital are left alone too.
    for (Value cmd : {Value("pkg"), Value(), Value("File")}) {
        message.set("cmd", cmd);
        EXPECT_FALSE(offer(message));
    }
    EXPECT_TRUE(host_.sent_ws().empty());
    EXPECT_TRUE(host_.sent().empty());
}

TEST_F(FileProtocolTest, ADownloadInsideTheWebRootSendsTheFileBackOnTheLink) {
    EXPECT_TRUE(offer(download_request("html/pkg/a.tar.gz")));
    ASSERT_EQ(host_.files.size(), 1u);
    EXPECT_EQ(host_.files[0].link, kLink);
    // The host is handed the resolved path. The expected side goes through canonical as well,
    // since the temporary directory may itself lie behind a symbolic link.
    EXPECT_EQ(fs::path(host_.files[0].path), fs::canonical(workdir_ + "/html/pkg/a.tar.gz"));
    // The reply is compared whole: code is the host's result, 0 here, and msgid and saveto are
    // copied from the request so the asker can match them.
    EXPECT_EQ(only_reply(), Value::of({{"cmd", "file"},
                                       {"op", "download_result"},
                                       {"msg", Value::of({{"code", 0},
                                                          {"msgid", "m1"},
                                                          {"msg", "send success"},
                                                          {"saveto", "/tmp/x"}})}}));
}

TEST_F(FileProtocolTest, AFailedSendPassesTheHostsResultOn) {
    // Any result other than 0 counts as a failed send; it becomes the reply's code, and the
    // success text must not go with it.
    host_.file_result = 5;
    offer(download_request("html/pkg/a.tar.gz"));
    Value answer = only_reply()["msg"];
    EXPECT_EQ(answer["code"], Value(5));
    EXPECT_NE(answer["msg"], Value("send success"));
}

TEST_F(FileProtocolTest, ADownloadOutsideTheWebRootSendsNothing) {
    // Both links lie inside the web root but lead out of it: link.txt is the outer file itself,
    // and `up` is the work directory, so html/up/secret.txt looks inside and resolves outside.
    // Comparing path texts would let both through.
    fs::create_symlink(workdir_ + "/secret.txt", workdir_ + "/html/link.txt");
    fs::create_symlink(workdir_, workdir_ + "/html/up");
    // Besides paths that leave the root, the list has a missing file, two directories within the
    // root and an empty path. The last entry is given its length, 17 bytes of a valid path, a NUL
    // and an x, because without it the string would end at the NUL and name the valid file.
    const std::string refused[] = {
        "secret.txt",          "html/../secret.txt", workdir_ + "/secret.txt", "html/link.txt", "html/up/secret.txt",
        "html/missing.txt",    "html/pkg",           "html",                   "",              "/etc/passwd",
        std::string("html/pkg/a.tar.gz\0x", 19),
    };
    for (const std::string& path : refused) {
        // only_reply expects exactly one message, so the reply to the path before must go first.
        host_.forget_sent();
        EXPECT_TRUE(offer(download_request(path)));
        Value answer = only_reply()["msg"];
        EXPECT_NE(answer["code"], Value(0)) << path;
        // A refusal still carries the request's msgid, so the asker knows which download was
        // turned down.
        EXPECT_EQ(answer["msgid"], Value("m1"));
    }
    // `files` is not emptied between the paths, so one check after the loop covers the whole list.
    EXPECT_TRUE(host_.files.empty());
}

TEST_F(FileProtocolTest, ADownloadWithoutAPathSendsNothing) {
    Value request = download_request("");
    // An absent path is tried apart from the empty one in the list above; both must end in a
    // refusal.
    request.remove("path");
    offer(request);
    EXPECT_EQ(only_reply()["msg"]["code"], Value(kDownloadRefused));
    EXPECT_TRUE(host_.files.empty());
}

TEST(FileProtocolDownfile, SendsTheDownloadRequestOnANewLink) {
    FakeHost host;
    Settings settings;
    settings.tree = default_settings();
    // The result says only that the request went out. The file and the peer's answer come later on
    // the same link, which is why a success leaves it open.
    Value reply = downfile(host, settings, "peer.test", 10600, "html/pkg/a.tar.gz", "");
    EXPECT_EQ(reply["code"], Value(0));
    EXPECT_EQ(reply["msg"], Value("success"));
    ASSERT_EQ(host.connected().size(), 1u);
    EXPECT_EQ(host.connected()[0].host, "peer.test");
    EXPECT_EQ(host.connected()[0].port, 10600);
    ASSERT_EQ(host.sent().size(), 1u);
    EXPECT_EQ(host.sent()[0].link, host.connected()[0].link);
    EXPECT_EQ(tabletext_read(host.sent()[0].text).value,
              Value::of({{"cmd", "file"}, {"op", "download"}, {"path", "html/pkg/a.tar.gz"}, {"saveto", ""}}));
    EXPECT_TRUE(host.closed().empty()) << "the link stays open for the answer";
}

TEST(FileProtocolDownfile, ReportsAFailedConnectAndAFailedSendWhoseLinkIsClosed) {
    Settings settings;
    settings.tree = default_settings();
    // No link was opened, so there is none to close; the code is 3. In the second half the connect
    // works and the send fails, which gives code 1 and closes the new link.
    FakeHost no_link;
    no_link.set_connect_fails(true);
    Value refused = downfile(no_link, settings, "peer.test", 10600, "a", "");
    EXPECT_EQ(refused["code"], Value(3));
    EXPECT_EQ(refused["msg"], Value("cann't connect to server"));
    EXPECT_TRUE(no_link.closed().empty());

    FakeHost broken;
    // A send result of 0 means that nothing was sent.
    broken.set_send_result(0);
    Value failed = downfile(broken, settings, "peer.test", 10600, "a", "");
    EXPECT_EQ(failed["code"], Value(1));
    EXPECT_EQ(failed["msg"], Value("network error."));
    ASSERT_EQ(broken.connected().size(), 1u);
    EXPECT_EQ(broken.closed(), std::vector<int64_t>{broken.connected()[0].link});
    EXPECT_TRUE(broken.cache_get(kDownLinksKey).is_absent()) << "nothing waits on it";
}

// The links downfile opens: closed by the finished transfer or by the idle sweep, kept while
// file events come; the links of others are never touched.
class DownLinkTest : public FileProtocolTest {
protected:
    // A made-up time in seconds, handed to downfile and the sweep so that no test has to wait.
    static constexpr int64_t kNow = 1'000'000;
    static constexpr int64_t kIdle = 30;

    void SetUp() override {
        // The base must run first: it assigns the whole settings tree and would wipe out the idle
        // time set here.
        FileProtocolTest::SetUp();
        settings_.tree.set("server", Value::of({{"down_idle_seconds", kIdle}}));
    }
    int64_t open_down_link() {
        EXPECT_EQ(downfile(host_, settings_, "peer.test", 10600, "html/a", "", kNow)["code"], Value(0));
        // The newest connection is the one just made. Its idle time starts at kNow.
        return host_.connected().back().link;
    }
    bool file_event(int64_t link, const std::string& op) {
        Value message = event(op);
        message.set("cid", link);
        Value link_record = Value::of({{"cid", link}, {"msg", op}, {"cmd", ""}, {"ver", ""}, {"flag", ""}, {"lmsg", message}});
        return protocol_.parse(link_record, message);
    }
    int64_t clock_ = kNow;
    // Reads clock_ anew at each call, so a test moves the time by assigning to it. It shares host_
    // with protocol_, and with it the record of open down links kept in the host's cache.
    FileProtocol timed_{host_, settings_, [this] { return clock_; }};
};

TEST_F(DownLinkTest, TheFinishedTransferClosesItsDownLinkOnly) {
    int64_t link = open_down_link();
    for (const char* op : {"getfileinfo", "filetrans"}) EXPECT_TRUE(file_event(link, op));
    EXPECT_TRUE(host_.closed().empty()) << "the file is still coming";
    // The same finishing event on a link that downfile did not open closes nothing.
    EXPECT_TRUE(file_event(kLink, "filetransfinish"));
    EXPECT_TRUE(host_.closed().empty()) << "a link a peer opened stays";
    EXPECT_TRUE(file_event(link, "filetransfinish"));
    EXPECT_EQ(host_.closed(), std::vector<int64_t>{link});
    // 300 s later the link would be long overdue. A count that stays at one shows that its record
    // went with the close, so it is not closed twice.
    close_idle_down_links(host_, kNow + 10 * kIdle);
    EXPECT_EQ(host_.closed().size(), 1u) << "forgotten once closed";
}

TEST_F(DownLinkTest, TheSweepClosesLinksIdlePastTheirTimeAndAFileEventPutsItOff) {
    int64_t silent = open_down_link();
    int64_t busy = open_down_link();
    // Both links start at 1,000,000; the event at 1,000,029 renews the busy one only. The message
    // itself still names kLink, so it is the link record's `cid` that decides which link is
    // renewed.
    clock_ = kNow + kIdle - 1;
    Value message = event("getfileinfo");
    Value link_record = Value::of({{"cid", busy}, {"msg", "getfileinfo"}, {"cmd", ""}, {"ver", ""}, {"flag", ""}, {"lmsg", message}});
    EXPECT_TRUE(timed_.parse(link_record, message));

    close_idle_down_links(host_, kNow + kIdle - 1);
    EXPECT_TRUE(host_.closed().empty()) << "not yet idle";
    // At 1,000,030 the silent link has been idle for exactly 30 s, which is enough to close it;
    // the busy one has been idle for 1 s.
    close_idle_down_links(host_, kNow + kIdle);
    EXPECT_EQ(host_.closed(), std::vector<int64_t>{silent});
    // 1,000,059 is 30 s after the busy link's event, so now it goes as well, and with the last
    // link the cache entry is removed.
    close_idle_down_links(host_, kNow + 2 * kIdle - 1);
    EXPECT_EQ(host_.closed(), (std::vector<int64_t>{silent, busy}));
    EXPECT_TRUE(host_.cache_get(kDownLinksKey).is_absent());
}

}  // namespace
}  // namespace vy::test
