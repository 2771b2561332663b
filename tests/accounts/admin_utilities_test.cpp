// The admin module's utilities: package list, hooks, and the file tools that keep to the
// working folder and answer anyone but an administrator with the 403 reply.
#include "accounts/admin_utilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "accounts/accounts_fixture.h"

namespace vy {
namespace {

namespace fs = std::filesystem;

// Collects the values and ignores the record's keys. The set drops order and duplicates, so a size
// check counts distinct names.
std::set<std::string> names_of(const Value& list) {
    std::set<std::string> names;
    for (const auto& entry : list.as_record()) names.insert(entry.second.as_text());
    return names;
}

// A file that cannot be opened gives an empty string, so a test that cares whether the file is
// there has to ask fs::exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AdminUtilitiesTest : public AccountsTest {
protected:
    static constexpr int64_t kUser = 300001;

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call. An existing file is overwritten; the parent folder must already exist.
    void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_P(AdminUtilitiesTest, ListsInstalledPackagesAndAnswersTheHooks) {
    set_setting("webserver", "site_root", "html");
    // The leading slash does not make this an absolute path: the packages are expected in html/ext
    // below the working folder.
    set_setting("webserver", "ext_root", "/ext");
    fs::create_directories(workdir() / "html/ext/news");
    fs::create_directories(workdir() / "html/ext/dailylog");
    // A plain file beside the package folders must not show up as a package.
    write_file(workdir() / "html/ext/readme.txt", "not a package");
    // The caller is no administrator and still gets the list, unlike with the file tools below.
    EXPECT_EQ(names_of(as_user(kUser, getpkglist, Value::record())), (std::set<std::string>{"news", "dailylog"}));
    EXPECT_EQ(as_user(kUser, rely, Value::record()), Value(12));
    EXPECT_TRUE(as_user(kUser, thirdpartylogin, Value::record()).is_absent());
}

TEST_P(AdminUtilitiesTest, ListsFoldersInsideTheWorkingFolderOnly) {
    fs::create_directories(workdir() / "tree/one");
    fs::create_directories(workdir() / "tree/two");
    write_file(workdir() / "tree/file.txt", "x");
    // The link lies inside the working folder but leads out of it. Listing tree may name it, while
    // listing the link itself must fail.
    fs::create_directory_symlink(fs::temp_directory_path(), workdir() / "tree/out");
    EXPECT_EQ(names_of(as_admin(sys_getdir, Value::of({{"path", "tree"}}))),
              (std::set<std::string>{"one", "two", "out"}));
    // An absolute path is accepted when it lies inside the working folder, so the rule is about
    // the place and not the spelling.
    EXPECT_EQ(names_of(as_admin(sys_getdir, Value::of({{"path", (workdir() / "tree").string()}}))).size(), 3u);
    // The paths climb out directly, climb out after entering tree (tree/.. is the working folder,
    // the next .. its parent), start outside, or pass through the link.
    for (const char* path : {"..", "tree/../..", "/etc", "tree/out", "tree/out/x"})
        EXPECT_THROW(as_admin(sys_getdir, Value::of({{"path", path}})), std::runtime_error) << path;
    // A folder that does not exist is an error too, not an empty list.
    EXPECT_THROW(as_admin(sys_getdir, Value::of({{"path", "tree/none"}})), std::runtime_error);
    EXPECT_THROW(as_user(kUser, sys_getdir, Value::of({{"path", "tree"}})), Forbidden);
}

TEST_P(AdminUtilitiesTest, ReplacesTextInAFileOfTheWorkingFolder) {
    // Both a.b become c, which shows that replacing goes on after the first match; ab has no dot
    // and stays.
    write_file(workdir() / "notes.txt", "a.b a.b ab");
    Value edit = Value::of({{"pathfile", "notes.txt"}, {"src", "a.b"}, {"dst", "c"}});
    EXPECT_THROW(as_user(kUser, replacestringtest, edit), Forbidden);
    // The refused call must leave the text untouched, so the permission check has to come before
    // the write.
    EXPECT_EQ(read_file(workdir() / "notes.txt"), "a.b a.b ab");
    EXPECT_EQ(as_admin(replacestringtest, edit), Value(true));
    EXPECT_EQ(read_file(workdir() / "notes.txt"), "c c ab");

    // A missing file is answered with false instead of an exception, and the attempt must not
    // create it.
    EXPECT_EQ(as_admin(replacestringtest, Value::of({{"pathfile", "missing.txt"}, {"src", "a"}, {"dst", "b"}})),
              Value(false));
    EXPECT_FALSE(fs::exists(workdir() / "missing.txt"));
    // link.txt has a harmless name inside the folder, so it is refused only if the link is
    // followed before the place is judged.
    fs::create_symlink("/etc/hostname", workdir() / "link.txt");
    for (const char* path : {"/etc/hostname", "../notes.txt", "link.txt"})
        EXPECT_THROW(as_admin(replacestringtest, Value::of({{"pathfile", path}, {"src", "a"}, {"dst", "b"}})),
                     std::runtime_error)
            << path;
}

TEST_P(AdminUtilitiesTest, WritesTheDemoSiteFile) {
    set_setting("webserver", "configfile", "demo.toml");
    set_setting("demo_database", "database", "demo");
    set_setting("demo_database", "user", "demo-user");
    EXPECT_THROW(as_user(kUser, savetabledemo, Value::record()), Forbidden);
    EXPECT_FALSE(fs::exists(workdir() / "demo.toml"));

    EXPECT_EQ(as_admin(savetabledemo, Value::record()), Value(0));
    // Reading the file back as TOML compares values, so layout and key order may change without
    // breaking the test.
    Parsed site = read_settings_toml(read_file(workdir() / "demo.toml"));
    ASSERT_TRUE(site.ok()) << site.error;
    EXPECT_EQ(site.value["server"]["host"], Value("localhost"));
    EXPECT_EQ(site.value["server"]["web_port"], default_settings()["server"]["web_port"]);
    EXPECT_TRUE(datestrtotime(site.value["lastsavetime"].as_text()).has_value());
    // The test sets only database and user; password, server and port must appear in conn all the
    // same, because the whole record is compared.
    Value conn = Value::of({{"database", "demo"}, {"user", "demo-user"}, {"password", ""}, {"server", ""}});
    conn.set("port", 3306);
    EXPECT_EQ(site.value["database"], Value::of({{"type", "mysql"}, {"conn", conn}}));
}

// One database is enough here, since the assertions look at files, settings and replies and not at
// table rows.
INSTANTIATE_TEST_SUITE_P(AdminUtilities, AdminUtilitiesTest, testing::Values("sqlite"), test_database_name);

}  // namespace
}  // namespace vy
