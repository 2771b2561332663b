// The package catalogue: installed modules on disk, list requests to the main server, and
// its place among the file parsers.
#include "dapp/pkg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "core/app/fake_host.h"
#include "core/lib/tabletext.h"
#include "e2e/node_process.h"

namespace vy::test {
namespace {

namespace fs = std::filesystem;

class PkgFolder : public testing::Test {
protected:
    void SetUp() override { folder_ = make_temp_dir(); }
    void TearDown() override { fs::remove_all(folder_); }

    // Gathers the names into a set because the order of a folder's entries is not fixed. Equal
    // seq_len and size show that the value has no keys besides its positions 1 to n.
    std::set<std::string> names_of(const Value& list) {
        std::set<std::string> names;
        for (size_t i = 1; i <= list.seq_len(); ++i) names.insert(list[int64_t(i)].as_text());
        EXPECT_EQ(list.seq_len(), list.size()) << "a list";
        return names;
    }

    std::string folder_;
};

TEST_F(PkgFolder, ListsTheSubFoldersOnly) {
    fs::create_directories(folder_ + "/news");
    // "inner" lies one level deeper and must not appear: the listing does not descend.
    fs::create_directories(folder_ + "/activity/inner");
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the link to it is made. Neither the file nor a link to a file counts as a module.
    std::ofstream(folder_ + "/readme.txt") << "not a module";
    fs::create_symlink(folder_ + "/readme.txt", folder_ + "/link.txt");
    EXPECT_EQ(names_of(pkg::list_local_pkg(folder_)), (std::set<std::string>{"news", "activity"}));
}

TEST_F(PkgFolder, AnEmptyFolderGivesAnEmptyList) { EXPECT_EQ(pkg::list_local_pkg(folder_), Value::list()); }

TEST_F(PkgFolder, AFolderThatCannotBeListedRaises) {
    // A missing path and a path that is a plain file both raise. That keeps them apart from an
    // empty folder, which gives an empty list.
    EXPECT_THROW(pkg::list_local_pkg(folder_ + "/missing"), std::runtime_error);
    std::ofstream(folder_ + "/file") << "x";
    EXPECT_THROW(pkg::list_local_pkg(folder_ + "/file"), std::runtime_error);
}

TEST_F(PkgFolder, TheDappRootIsTheExtRootUnderTheWebRoot) {
    Settings settings{default_settings(), folder_};
    // The default site root is relative to the working folder. lexically_normal removes the ".."
    // by text alone, so the folders need not exist: "/tmp/a/../app/html/ext" becomes
    // "/tmp/app/html/ext".
    EXPECT_EQ(fs::path(pkg::dapp_root(settings)), (fs::path(folder_) / "../app/html/ext").lexically_normal());
    // An absolute site root replaces the working folder. "/ext" starts with a slash but still has
    // to land below it; a plain std::filesystem join would drop "/srv/web" and give "/ext".
    settings.tree.set("webserver", Value::of({{"site_root", "/srv/web"}, {"ext_root", "/ext"}}));
    EXPECT_EQ(pkg::dapp_root(settings), "/srv/web/ext");
}

class PkgList : public testing::Test {
protected:
    void SetUp() override {
        settings_.tree = default_settings();
        settings_.workdir = testing::TempDir();
        Value server = settings_.tree["server"];
        // The port is set as text, while the connection is expected to use the number 10600.
        server.set("host", "main.test").set("port", "10600");
        settings_.tree.set("server", server);
    }

    Value list() { return pkg::list(host_, settings_, "app1", "news", 800188, 2, "session-1"); }

    FakeHost host_;
    Settings settings_;
};

TEST_F(PkgList, WithoutALoggedInSessionNothingIsSent) {
    Value reply = list();
    EXPECT_EQ(reply["code"], Value(3));
    EXPECT_EQ(reply["msg"], Value("you need login first"));
    // No connection may even be opened: the login check comes before any contact with the server.
    EXPECT_TRUE(host_.connected().empty());
    EXPECT_TRUE(host_.sent().empty());
}

TEST_F(PkgList, ALoggedInSessionSendsTheListRequestToTheMainServer) {
    // The login state is kept in the cache under the session id with "status" directly appended,
    // so "session-1" gives "session-1status".
    host_.cache_set("session-1status", "login");
    Value reply = list();
    EXPECT_EQ(reply["code"], Value(0)) << reply["msg"].as_text();
    ASSERT_EQ(host_.connected().size(), 1u);
    EXPECT_EQ(host_.connected()[0].host, "main.test");
    EXPECT_EQ(host_.connected()[0].port, 10600);
    ASSERT_EQ(host_.sent().size(), 1u);
    // Reading the text back lets the test compare fields and value types, such as the numeric
    // orgid, instead of the written layout.
    Parsed sent = tabletext_read(host_.sent()[0].text);
    ASSERT_TRUE(sent.ok()) << sent.error;
    EXPECT_EQ(sent.value, Value::of({{"cmd", "pkg"},
                                     {"op", "list_pkg"},
                                     {"appid", "app1"},
                                     {"appcmd", "news"},
                                     {"orgid", 800188},
                                     {"apptype", 2},
                                     {"sessionid", "session-1"}}));
}

TEST_F(PkgList, PackageRequestsNameTheirOperationAndCarryThePackage) {
    using Request = Value (*)(HostApi&, const Settings&, const Value&, const std::string&);
    // The three functions share one signature, so a pointer to each and its operation name are
    // enough to run them through the same checks.
    struct Case {
        Request request;
        const char* op;
    };
    const Case cases[] = {{pkg::search, "search_pkg"}, {pkg::update, "update_pkg"}, {pkg::download, "download_pkg"}};
    Value package = Value::of({{"name", "news"}, {"version", "1.2"}});
    for (const Case& c : cases) EXPECT_EQ(c.request(host_, settings_, package, "session-1")["code"], Value(3)) << c.op;
    EXPECT_TRUE(host_.sent().empty());

    host_.cache_set("session-1status", "login");
    for (const Case& c : cases) {
        EXPECT_EQ(c.request(host_, settings_, package, "session-1")["code"], Value(0)) << c.op;
        // Each round sends one more message, so the last one belongs to the current case.
        Parsed sent = tabletext_read(host_.sent().back().text);
        ASSERT_TRUE(sent.ok()) << sent.error;
        EXPECT_EQ(sent.value, Value::of({{"cmd", "pkg"}, {"op", c.op}, {"pkg", package}, {"sessionid", "session-1"}}));
    }
}

TEST(PkgParser, TakesItsOwnCommandWordAndLeavesFileEvents) {
    struct Case {
        Value message;
        bool taken;
    };
    // The command word decides. The third message has a package operation but no cmd and is left
    // alone, as is an empty one, so other parsers can have them.
    const Case cases[] = {
        {Value::of({{"cmd", "pkg"}, {"op", "list_pkg"}}), true},
        {Value::of({{"cmd", "file"}, {"op", "filetrans"}}), false},
        {Value::of({{"op", "list_pkg"}}), false},
        {Value::record(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(pkg::parse(Value::of({{"cid", 7}}), c.message), c.taken);
}

}  // namespace
}  // namespace vy::test
