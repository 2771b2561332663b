// The action page and the diagnostic pages over real HTTP against a running node, and the
// launcher script.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/htmlesc.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"

extern char** environ;

namespace vy::test {
namespace {

namespace fs = std::filesystem;

// The node's settings and bearer() share this key, so the tests can sign tokens that the node
// accepts without logging in.
constexpr const char* kKey = "action-page-test-key";
// Has to match the admins entry written out as 9001 in settings_for.
constexpr int64_t kAdmin = 9001;
constexpr int64_t kUser = 1001;
constexpr const char* kForbiddenBody = "Forbidden request.\r\n\r\nYou need login first.\r\n\r\n";

// site_root and ext_root decide where the upload and llpkg tests look for files, and the
// client_config values come back from the clientconfig action.
std::string settings_for(const std::string& database_section) {
    return std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
           "\"\nadmins = [9001]\n\n"
           "[webserver]\nsite_root = \"html\"\next_root = \"/ext\"\n\n"
           "[client_config]\nckfinder_root = \"/ck\"\ndefault_orgid = \"42\"\n\n" +
           database_section;
}

// Signed with the present time; the vyid is the only claim given.
std::string bearer(int64_t vyid) {
    Value user = Value::of({{"vyid", vyid}});
    return "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
}

Value body_json(const HttpReply& reply) {
    Parsed parsed = json_read(reply.body);
    // A parse failure is recorded but does not stop the test, so the caller's comparisons still
    // run on whatever value came back.
    EXPECT_TRUE(parsed.ok()) << parsed.error << " in " << reply.raw;
    return parsed.value;
}

// The failure is told in the body while the HTTP status stays 200. The error text is only required
// not to be empty.
void expect_error_reply(const HttpReply& reply, const std::string& what) {
    EXPECT_EQ(reply.status, 200) << what;
    Value v = body_json(reply);
    EXPECT_EQ(v["cmd"], Value("error")) << what;
    EXPECT_EQ(v["op"], Value("error")) << what;
    EXPECT_EQ(v["code"], Value(500)) << what;
    EXPECT_EQ(v["result"], Value(false)) << what;
    EXPECT_FALSE(v["errmsg"].as_text().empty()) << what;
}

// A loopback port that nothing listens on.
uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes bind choose a free one. The socket is
    // closed without listen, so connecting to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname tells which port was chosen, in network byte order, hence the ntohs below.
    socklen_t size = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// One node and one database serve the whole suite, so what a test stores stays for the later ones.
// The cache tests therefore use keys of their own, "refused" and "k1".
class ActionPage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            database_ = new TestDatabase(make_test_database("sqlite"));
            node_ = new NodeProcess(VYNODE_BINARY, settings_for(toml_database_section(*database_)));
        } catch (const std::exception& e) {
            // The text is kept so that SetUp can show it as the reason in each test.
            start_error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        // The node goes before the database it works on.
        delete node_;
        node_ = nullptr;
        delete database_;
        database_ = nullptr;
    }
    // Without this, a node that failed to start would be a null dereference in the first request.
    void SetUp() override { ASSERT_NE(node_, nullptr) << start_error_; }

    // The query is put into the address as it stands, so callers encode it themselves.
    static HttpReply get(const std::string& query) { return http_get(node_->web_port(), "/index?" + query); }

    // A form post to the action; `authorization` empty sends no token.
    static HttpReply post(const std::string& action, const std::string& form, const std::string& authorization) {
        std::map<std::string, std::string> headers;
        // An empty argument leaves the header out altogether, which is not the same as sending it
        // empty.
        if (!authorization.empty()) headers["Authorization"] = authorization;
        return http_post(node_->web_port(), "/index?a=" + action, "application/x-www-form-urlencoded", form, headers);
    }
    static HttpReply as_admin(const std::string& action, const std::string& form) {
        return post(action, form, bearer(kAdmin));
    }

    static TestDatabase* database_;
    static NodeProcess* node_;
    static std::string start_error_;
};
TestDatabase* ActionPage::database_ = nullptr;
NodeProcess* ActionPage::node_ = nullptr;
std::string ActionPage::start_error_;

TEST_F(ActionPage, OpenActionsAnswer) {
    struct Case {
        std::string query;
        Value reply;
    };
    // No token is sent for any of these. An upload without a file is reported in the record and
    // still has status 200.
    const Case cases[] = {
        {"a=getstatus", Value::of({{"code", 0}})},
        {"a=clientconfig", Value::of({{"conf", Value::of({{"ckfinder_root", "/ck"}, {"default_orgid", "42"}})}})},
        {"a=version", Value::of({{"version", VYNODE_VERSION}})},
        {"a=upload", Value::of({{"error", "no upfile"}})},
    };
    for (const Case& c : cases) {
        HttpReply reply = get(c.query);
        EXPECT_EQ(reply.status, 200) << c.query;
        EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8") << c.query;
        EXPECT_EQ(body_json(reply), c.reply) << c.query;
    }
}

TEST_F(ActionPage, UploadAnswersTheStoredFilesRecord) {
    // The boundary "bb" has to agree with the Content-Type header below, and multipart lines end
    // in CRLF.
    const std::string body =
        "--bb\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"notes.txt\"\r\n\r\nsome notes\r\n--bb--\r\n";
    HttpReply reply = http_post(node_->web_port(), "/index?a=upload", "multipart/form-data; boundary=bb", body);
    Value record = body_json(reply);
    EXPECT_EQ(record["alias"], Value("notes.txt")) << reply.raw;
    // Fatal, because the path is used to open the stored file.
    ASSERT_TRUE(record["path"].is_text()) << reply.raw;
    // The path is relative to the site root, html under the node's working directory.
    std::ifstream stored(node_->workdir() + "/html" + record["path"].as_text());
    // The extra parentheses keep this from being parsed as a function declaration. The stream
    // buffer iterators read every byte, whitespace included, and a file that did not open gives an
    // empty text.
    std::string content((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "some notes");
}

TEST_F(ActionPage, ListpkgNeedsALoggedInMainServerSession) {
    Value reply = body_json(get("a=listpkg&appid=a1&cmd=news&orgid=42&apptype=1"));
    EXPECT_EQ(reply["code"], Value(3));
    EXPECT_EQ(reply["msg"], Value("you need login first"));
}

TEST_F(ActionPage, LlpkgListsTheInstalledDappModules) {
    // The folders are made while the node is already running.
    const std::string ext = node_->workdir() + "/html/ext";
    fs::create_directories(ext + "/news");
    fs::create_directories(ext + "/activity");
    // A plain file next to the module folders must not be listed. The temporary stream closes at
    // the end of the statement, so the file exists before the request.
    std::ofstream(ext + "/notes.txt") << "not a module";
    Value list = body_json(get("a=llpkg"));
    std::set<std::string> names;
    // Sequence positions count from 1. The set would hide a duplicate, which is why the size is
    // checked as well.
    for (size_t i = 1; i <= list.seq_len(); ++i) names.insert(list[int64_t(i)].as_text());
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(names, (std::set<std::string>{"news", "activity"}));
}

TEST_F(ActionPage, AnythingElseRedirectsToTheHomePage) {
    // Covers an empty query, an empty action, an unknown one, a known one in the wrong case and a
    // known one under the wrong parameter name.
    for (const char* query : {"", "a=", "a=nosuch", "a=GETSTATUS", "b=getstatus"}) {
        HttpReply reply = get(query);
        EXPECT_EQ(reply.status, 307) << query;
        EXPECT_EQ(reply.header("Location"), "/homepage.html#/") << query;
    }
}

TEST_F(ActionPage, ActionsWithoutACalleeAnswerTheErrorReply) {
    // These answer the error reply without a token, not a refusal.
    for (const char* action : {"login", "logout", "message", "obj", "user", "usertree", "userinfo", "reqmsglist",
                               "reqmsghistory", "reqclearunread", "reqmsglistitem", "reqsetfavoriteuser", "area",
                               "industry"}) {
        expect_error_reply(post(action, "username=u&password=p&code=11", ""), action);
    }
    // This action asks for a login first: without a token it is refused with 403, and with an
    // ordinary user's token it gets as far as the error reply.
    HttpReply refused = post("reqfavoriteuserlist", "", "");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, kForbiddenBody);
    expect_error_reply(post("reqfavoriteuserlist", "", bearer(kUser)), "reqfavoriteuserlist with a token");
}

TEST_F(ActionPage, AdministratorActionsRefuseEveryoneElse) {
    // No token, a valid token of an ordinary user, a text that is no token, and the
    // administrator's own token cut short. Of the 40 characters kept, "Bearer " takes 7, which
    // leaves 33 of the token.
    const std::string callers[] = {"", bearer(kUser), "Bearer not-a-token", bearer(kAdmin).substr(0, 40)};
    for (const char* action : {"sendfile", "recvfile", "getfileinfo", "down", "msgloop", "cache", "echo", "test",
                               "shutdownnow", "r301"}) {
        for (const std::string& caller : callers) {
            // One form carries arguments for all the actions, so the refusal is not down to an
            // empty request.
            HttpReply reply = post(action, "key=refused&value=stored&filename=a&cid=1&msg=x&url=http%3A%2F%2Fa", caller);
            EXPECT_EQ(reply.status, 403) << action << " " << caller;
            EXPECT_EQ(reply.body, kForbiddenBody) << action;
        }
    }
    // The loop also tried to store "stored" under this key. A reply without data shows that none
    // of the callers got through.
    EXPECT_EQ(body_json(as_admin("cache", "key=refused")), Value::of({{"cmd", "cache"}, {"code", "ok"}}))
        << "the refused store wrote nothing";
    // shutdownnow was among the refused actions.
    EXPECT_EQ(body_json(get("a=getstatus")), Value::of({{"code", 0}})) << "the node still runs";
}

TEST_F(ActionPage, CacheStoresReadsAndDeletesAKey) {
    auto cache = [](const std::string& form) { return body_json(as_admin("cache", form)); };
    auto reply = [](Value data) { return Value::of({{"cmd", "cache"}, {"code", "ok"}, {"data", data}}); };
    EXPECT_EQ(cache("key=k1"), reply(Value()));
    // A plus sign in a form stands for a space, so "hello+world" is stored as "hello world".
    EXPECT_EQ(cache("key=k1&value=hello+world"), reply("hello world"));
    EXPECT_EQ(cache("key=k1"), reply("hello world"));
    EXPECT_EQ(cache("key=k1&value=other"), reply("other"));
    // The value "nil" deletes the key. The read that follows shows that the text itself was not
    // stored.
    EXPECT_EQ(cache("key=k1&value=nil"), reply(Value()));
    EXPECT_EQ(cache("key=k1"), reply(Value()));
    expect_error_reply(as_admin("cache", "value=v"), "cache without a key");
}

TEST_F(ActionPage, AdministratorsRedirectAndReachOtherNodes) {
    // The address is in the query and the body is empty. The answer is a 307 despite the action's
    // name.
    HttpReply redirect = http_post(node_->web_port(), "/index?a=r301&url=%2Fsomewhere.html", "text/plain", "",
                                   {{"Authorization", bearer(kAdmin)}});
    EXPECT_EQ(redirect.status, 307);
    EXPECT_EQ(redirect.header("Location"), "/somewhere.html");

    // Nothing listens on that port, so the connection fails at once and no second node is needed.
    std::string nobody = "server=127.0.0.1&port=" + std::to_string(closed_port());
    Value down = body_json(as_admin("down", "filename=html%2Fa.txt&" + nobody));
    EXPECT_EQ(down["code"], Value(3));
    EXPECT_EQ(down["msg"], Value("cann't connect to server"));
    // Without a filename, down answers an empty record and sendfile answers result 1.
    EXPECT_EQ(body_json(as_admin("down", nobody)), Value::record());
    EXPECT_EQ(body_json(as_admin("sendfile", nobody))["result"], Value(1));

    HttpReply program = as_admin("test", "");
    // This action sends the node's own executable, recognised by its size and its first four
    // bytes.
    EXPECT_EQ(program.header("Content-Disposition"), "filename=\"haha.exe\"");
    EXPECT_EQ(program.body.size(), fs::file_size(VYNODE_BINARY));
    // The literal is split because a hex escape takes in every hex digit that follows: "\x7fELF"
    // in one piece would read the E as part of the escape.
    EXPECT_EQ(program.body.substr(0, 4), "\x7f" "ELF");
}

// Waits until the node has printed a match of the pattern; gives the match, or "" when none
// came within a generous deadline.
std::smatch wait_for_output(const NodeProcess& node, const std::regex& pattern, std::string& output) {
    // A match holds iterators into the searched text, not copies. That is why the text lives in
    // the caller's output argument: a local string would be gone when the match is used. Calling
    // again with the same string invalidates the earlier match.
    std::smatch match;
    // The steady clock keeps the deadline right even if the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        output = node.output();
        if (std::regex_search(output, match, pattern)) return match;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return match;
}

// The node sends the file to its own TCP port, so it is both sender and receiver: the file leaves
// from outbox and arrives in incoming.
TEST_F(ActionPage, AFileSentToTheNodeIsFollowedAndAccepted) {
    const std::string source = node_->workdir() + "/outbox/report.txt";
    fs::create_directories(node_->workdir() + "/outbox");
    std::ofstream(source) << "report body";
    // The path contains slashes and goes into a form field, so it is encoded.
    Value sent = body_json(as_admin("sendfile", "filename=" + url_encode(source) + "&server=127.0.0.1&port=" +
                                                    std::to_string(node_->tcp_port())));
    ASSERT_EQ(sent["result"], Value(0)) << json_write(sent);

    std::string output;
    // Captures the number after "cid = " in the printed offer. The pattern allows exactly one
    // closing brace between the "file" command and the "getfileinfo" op, which keeps both within
    // the same message.
    std::smatch offered = wait_for_output(*node_, std::regex(R"(cid = (\d+),\s+cmd = "file",[^}]*\}[^}]*op = "getfileinfo")"), output);
    ASSERT_FALSE(offered.empty()) << "the file parser saw no offer: " << output;
    // Copied out now, because the next wait overwrites output, into which the match points.
    std::string cid = offered[1];
    EXPECT_EQ(body_json(as_admin("recvfile", "cid=" + cid)), Value::of({{"result", 0}, {"clientid", cid}}));
    // The received file is read only after the node has reported the end of the transfer; before
    // that it may be missing or incomplete.
    std::smatch finished = wait_for_output(*node_, std::regex("op = \"filetransfinish\""), output);
    ASSERT_FALSE(finished.empty()) << output;
    std::ifstream received(node_->workdir() + "/incoming/report.txt");
    std::string content((std::istreambuf_iterator<char>(received)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "report body");
}

TEST(ActionPageShutdown, AnAdministratorStopsTheNode) {
    TestDatabase database = make_test_database("sqlite");
    // A node of its own, since the test stops it and the suite's shared node has to go on serving.
    NodeProcess node(VYNODE_BINARY, settings_for(toml_database_section(database)));
    // The refusal comes first. That the administrator's request is answered afterwards shows the
    // node was still running.
    HttpReply refused = http_post(node.web_port(), "/index?a=shutdownnow", "text/plain", "", {{"Authorization", bearer(kUser)}});
    EXPECT_EQ(refused.status, 403);
    HttpReply reply = http_post(node.web_port(), "/index?a=shutdownnow", "text/plain", "", {{"Authorization", bearer(kAdmin)}});
    EXPECT_EQ(reply.body, "Server is reboot, please visit later.");
    std::string output;
    // The reply alone does not prove a stop, so the test waits for the node's own message.
    EXPECT_FALSE(wait_for_output(node, std::regex("vynode: stopping"), output).empty()) << output;
}

TEST_F(ActionPage, LoadfileDownloadsAStoredFileByItsCode) {
    const std::string body =
        "--bb\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"plan.txt\"\r\n\r\nthe plan\r\n--bb--\r\n";
    Value record = body_json(http_post(node_->web_port(), "/index?a=upload", "multipart/form-data; boundary=bb", body));
    // The stored filename serves as the download code, while the name given at upload comes back
    // in Content-Disposition.
    ASSERT_TRUE(record["filename"].is_text()) << json_write(record);
    HttpReply download = get("a=loadfile&code=" + url_encode(record["filename"].as_text()));
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("Content-Disposition"), "filename=\"plan.txt\"");
    EXPECT_EQ(download.body, "the plan");
    // An unknown, a missing and an empty code are treated alike: not even a status line is sent,
    // so the raw reply is empty.
    for (const char* query : {"a=loadfile&code=no-such-code", "a=loadfile", "a=loadfile&code="}) {
        EXPECT_EQ(get(query).raw, "") << query << ": nothing is written";
    }
}

// ---- Diagnostic pages, on each database ----

class TestPagesOnNode : public testing::TestWithParam<std::string> {
protected:
    // Unlike ActionPage, each test here starts a node of its own, on the database named by the
    // parameter.
    void SetUp() override {
        database_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(toml_database_section(database_)));
    }
    void TearDown() override { node_.reset(); }

    // Takes the whole target, path included, because the tests visit two different pages.
    HttpReply get(const std::string& target) { return http_get(node_->web_port(), target); }

    TestDatabase database_;
    std::unique_ptr<NodeProcess> node_;
};

TEST_P(TestPagesOnNode, DbtestAnswersItsActions) {
    // The ports expected here are fixed values, not the port on which this node is being asked.
    Value addresses = body_json(get("/dbtest?a=dbcreate"));
    EXPECT_EQ(addresses, Value::of({{"host", "localhost"}, {"port", 10503}, {"web_port", 10504}}));
    // In the last target u decodes to 1' OR '1'='1, so a value containing quotes must give the
    // same empty reply as a plain phone number.
    for (const char* target : {"/dbtest?a=dbsql", "/dbtest?a=getUserFromDB&u=13800000000",
                               "/dbtest?a=getUserFromDB&u=1%27%20OR%20%271%27%3D%271&p=1"}) {
        EXPECT_EQ(get(target).raw, "") << target << ": the query runs and nothing is written";
    }
    // An unknown action and a missing one get the same answer on both pages, with status 200.
    for (const char* target : {"/dbtest?a=other", "/dbtest", "/nettest?a=other", "/nettest"}) {
        HttpReply reply = get(target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << target;
        EXPECT_EQ(reply.body, "error!!") << target;
    }
}

TEST_P(TestPagesOnNode, NettestShowsTheHostsWaitResult) {
    HttpReply reply = get("/nettest?a=test");
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    // The expected text is built with the library's own writer and escaper from an empty record,
    // so the check follows any change in their format.
    EXPECT_EQ(reply.body, htmlEsc(tabletext_write(Value::record())));
}

INSTANTIATE_TEST_SUITE_P(TestPages, TestPagesOnNode, testing::ValuesIn(test_database_labels()), test_database_name);

// ---- The launcher ----

// Runs the launcher with `xdg-open` replaced by a script that notes its arguments.
std::string launch(const std::string& folder, const std::vector<std::string>& options) {
    // The fake xdg-open writes here, and the content becomes the result of launch.
    const std::string noted = folder + "/opened";
    {
        // The inner block closes the script before it is run, because Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream fake(folder + "/xdg-open");
        // "$*" joins the arguments with spaces and printf adds no newline, so the result can be
        // compared exactly.
        fake << "#!/bin/sh\nprintf '%s' \"$*\" > '" << noted << "'\n";
    }
    fs::permissions(folder + "/xdg-open", fs::perms::owner_all);
    std::vector<std::string> args = {std::string(VYNODE_SOURCE_DIR) + "/scripts/open-browser"};
    args.insert(args.end(), options.begin(), options.end());
    // The pointers refer to the strings in args, which must not change from here until the spawn.
    // Both arrays have to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // This replaces the whole environment. The folder stands first in PATH, so its xdg-open is
    // found before an installed one.
    std::vector<std::string> env = {"PATH=" + folder + ":/usr/bin:/bin", std::string("VYNODE_BINARY=") + VYNODE_BINARY};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the launcher is given by its path. It returns the error
    // number itself, and 0 means success.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return "spawn failed";
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed launcher is reported by its exit code, so a test can expect "exit 1" as it would an
    // address.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(WEXITSTATUS(status));
    std::ifstream in(noted);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TestPagesLauncher, OpensTheNodesWebPortOnTheLoopbackHost) {
    std::string folder = make_temp_dir();
    // The three runs cover a configured port, no configuration at all and port 0. With port 0 the
    // file names no port a browser could open, and the launcher is expected to fail.
    std::ofstream(folder + "/site.toml") << "[server]\nweb_port = 10777\n";
    std::ofstream(folder + "/ephemeral.toml") << "[server]\nweb_port = 0\n";
    EXPECT_EQ(launch(folder, {"--config", folder + "/site.toml"}), "http://127.0.0.1:10777/");
    fs::create_directories(folder + "/empty");
    EXPECT_EQ(launch(folder, {"--workdir", folder + "/empty"}), "http://127.0.0.1:10504/") << "the defaults";
    EXPECT_EQ(launch(folder, {"--config", folder + "/ephemeral.toml"}), "exit 1");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace vy::test
