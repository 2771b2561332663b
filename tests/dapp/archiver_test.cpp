// The archiver with a stand-in 7-Zip tool on the search path that records its arguments:
// the argument lists of packing and unpacking, the tool per system, and `dapp_7zip`'s
// installed-module and bare-name rules, refusals running nothing.
#include "dapp/archiver.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/modules.h"
#include "e2e/node_process.h"
#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

namespace fs = std::filesystem;

// Becomes an administrator only through the auth setting written in SetUp; kUser is left out of
// that list.
constexpr int64_t kAdmin = 7300;
constexpr int64_t kUser = 7301;

// Changes only the reported system name, so the Windows choice of tool can be checked on another
// system.
class WindowsHost : public FakeHost {
public:
    std::string os() override { return "win"; }
};

class ArchiverTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        folder_ = make_temp_dir();
        fs::create_directories(folder_ + "/bin");
        // The space in this name would split the path in two if it were ever passed through a
        // shell unquoted.
        fs::create_directories(folder_ + "/web/ext/my module");
        fs::create_directories(folder_ + "/web/ext/news");
        record_ = folder_ + "/arguments.txt";
        // The script appends each argument on its own line, and the quoted "$@" keeps an argument
        // with spaces whole. It exits with 3, a status that is neither success nor the usual 1, so
        // a test can see that it is passed through.
        std::ofstream(folder_ + "/bin/7za")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record_ << "'; done\nexit 3\n";
        fs::permissions(folder_ + "/bin/7za", fs::perms::owner_all);
        const char* path = getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", (folder_ + "/bin:" + saved_path_).c_str(), 1);
        set_workdir(folder_ + "/node");
        // Together the two roots make web/ext under the temporary folder, where the module folders
        // were created above.
        set_setting("webserver", Value::of({{"site_root", folder_ + "/web"}, {"ext_root", "/ext"}}));
        set_setting("auth", Value::of({{"admins", Value::list({kAdmin})}}));
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(folder_);
        MessagingNodeTest::TearDown();
    }

    // The arguments the tool was given, one per line, over all its runs.
    std::vector<std::string> recorded() {
        std::vector<std::string> lines;
        // If the tool never ran, the file does not exist, the loop ends at once and the list is
        // empty. The test that nothing was run relies on this.
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Takes the handler from the module table and calls it directly. The call holds only a pointer
    // to tokenuser, which therefore has to live until the handler returns.
    Value dapp_7zip(int64_t vyid, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        Call call{node(), Road::Gateway, "dapplist", "dapp_7zip", std::move(data), &tokenuser, nullptr, nullptr};
        return modules_.at("dapplist").at("dapp_7zip")(call);
    }

    std::string folder_, record_, saved_path_;
    ModuleTable modules_ = shipped_modules();
};

TEST_P(ArchiverTest, PackingAndUnpackingPassTheirArgumentsAsAList) {
    EXPECT_EQ(pack7z(host(), node().settings, "/tmp/out put.7z", "/srv/a b; rm -rf x"), 3) << "the tool's status";
    EXPECT_EQ(unpack7z(host(), node().settings, "/tmp/out put.7z", "/srv/in to"), 3);
    // The script appends, so both runs stand in one list: three arguments for packing, four for
    // unpacking. The semicolon and spaces arrive inside one argument. -aoa tells 7-Zip to
    // overwrite existing files, and -o takes its folder with no space between.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"a", "/tmp/out put.7z", "/srv/a b; rm -rf x", "x",
                                                    "/tmp/out put.7z", "-aoa", "-o/srv/in to"}));

    EXPECT_EQ(archiver_program(host(), node().settings), "7za");
    WindowsHost windows;
    EXPECT_EQ(fs::path(archiver_program(windows, node().settings)), fs::path(folder_) / "node/tools/7z.exe");
    // No 7za can be found from here on, so this check has to come last. Any non-zero status will
    // do, as the script's 3 is out of reach.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_NE(pack7z(host(), node().settings, "a.7z", "b"), 0) << "a missing tool";
}

TEST_P(ArchiverTest, AnInstalledModuleIsPackedIntoTheArchiveFolder) {
    EXPECT_TRUE(dapp_7zip(kAdmin, Value::of({{"spath", "my module"}, {"zipname", "my module.7z"}})).is_absent())
        << "no reply record, whatever the tool's status";
    std::string archives = archive_folder(node().settings);
    EXPECT_EQ(fs::path(archives), fs::path(folder_) / "node/archives");
    EXPECT_TRUE(fs::is_directory(archives));
    // The archive name is joined to the archive folder, and the module is passed as its full path
    // below web/ext.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"a", archives + "/my module.7z",
                                                    (fs::path(folder_) / "web/ext/my module").string()}));
}

TEST_P(ArchiverTest, AnythingButAnInstalledModuleAndABareNameRunsNothing) {
    // The input is valid here, so only the user can be the cause. A missing right is answered with
    // a reply, while bad input from an administrator throws.
    EXPECT_EQ(dapp_7zip(kUser, Value::of({{"spath", "news"}, {"zipname", "news.7z"}})), permission_denied());
    struct Case {
        const char* spath;
        const char* zipname;
    };
    // The first five cases have a bad module and a good archive name, the other five the reverse.
    // "../..", "news/.." and the empty name all lead to folders that exist, so checking for
    // existence alone would let them through. A backslash is refused like a slash.
    const Case cases[] = {
        {"../..", "up.7z"},     {"/etc", "etc.7z"}, {"missing", "m.7z"}, {"", "none.7z"}, {"news/..", "n.7z"},
        {"news", "../news.7z"}, {"news", "a/b.7z"}, {"news", ".."},      {"news", ""},    {"news", "a\\b.7z"},
    };
    for (const Case& c : cases)
        EXPECT_THROW(dapp_7zip(kAdmin, Value::of({{"spath", c.spath}, {"zipname", c.zipname}})), std::runtime_error)
            << c.spath << " " << c.zipname;
    // Covers the ordinary user's call and all the cases above, since the record file gathers every
    // run of this test.
    EXPECT_TRUE(recorded().empty());
}

INSTANTIATE_TEST_SUITE_P(Dapp, ArchiverTest, testing::Values("sqlite"), test_database_name);

}  // namespace
}  // namespace vy::test
