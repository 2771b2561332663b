/*
 * Checks how a node's settings are built and read: read_settings_toml parses TOML text,
 * overlay_site_settings lays it over default_settings, and Settings answers questions about the
 * result. load_settings goes the same way from a file and reports its source or an error. Small
 * cases go through settings_of, file handling uses a TempFolder, and the last tests load the files
 * shipped under etc, so a change to a default or to one of those files can fail here.
 */
#include "core/lib/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/lib/json.h"

namespace vy {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the test temp folder, removed at the end of the test.
class TempFolder {
public:
    // mkdtemp writes the final name over the six X characters, so it needs a writable buffer that
    // ends in them; pattern is a local string for that reason.
    TempFolder() {
        std::string pattern = (fs::path(testing::TempDir()) / "vysettings-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // The stream is a temporary that closes at the end of its statement, so the text is in the
    // file before the path is returned. Writing the same name again replaces the old text, which
    // SiteFileInWorkdirWhenNoneNamed uses.
    std::string write(const std::string& name, const std::string& text) const {
        fs::path file = path_ / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

private:
    fs::path path_;
};

Settings settings_of(const std::string& toml) {
    Parsed site = read_settings_toml(toml);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a parse error the caller therefore goes on, in a test already marked as failed.
    EXPECT_TRUE(site.ok()) << site.error;
    return Settings{overlay_site_settings(default_settings(), site.value), "/srv/vy"};
}

// A file that cannot be opened gives empty text, so a missing shipped file shows up in the checks
// made on its content.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SettingsDefaults, CentralNodeOnMysql) {
    Settings s{default_settings(), "/srv/vy"};
    EXPECT_EQ(s.get("database", "type"), Value("mysql"));
    EXPECT_EQ(s.section("database")["conn"], Value::of({{"database", "kelvane"},
                                                        {"user", "kelvane"},
                                                        {"server", "localhost"},
                                                        {"port", 3306}}));
    EXPECT_EQ(s.get("transit", "enable"), Value(false));
    EXPECT_FALSE(s.is_front_node());
    // The two ports differ in form; readers take both.
    EXPECT_EQ(s.get("server", "port"), Value("10503"));
    EXPECT_EQ(s.get("transit", "port"), Value(10503));
    EXPECT_EQ(s.number("server", "port", 0), 10503);
    EXPECT_EQ(s.number("transit", "port", 0), 10503);
    EXPECT_EQ(s.text("transit", "port", ""), "10503");
    // This setting is a list and not a section with keys, so get finds nothing in it and section
    // returns it whole.
    EXPECT_EQ(s.get("protocols_file", ""), Value());
    EXPECT_EQ(s.section("protocols_file"), Value::list({"pkg", "file"}));
    // Settings the site must supply are absent, not empty.
    for (auto [section, key] : {std::pair{"server", "host"}, {"transit", "host"}, {"auth", "key"},
                                {"client_config", "file_server"}, {"server", "broadcast_port"}})
        EXPECT_TRUE(s.get(section, key).is_absent()) << section << "." << key;
    // Present as an empty record, unlike the absent settings above.
    EXPECT_TRUE(s.section("wxxcx_config")["default"].is_record());
    EXPECT_EQ(s.section("wxxcx_config")["default"].size(), 0u);
}

TEST(SettingsSite, TopLevelKeyReplacesDefaultEntryWhole) {
    Settings s = settings_of("[database]\ntype = \"sqlite3\"\nconn.path = \"vydb.sqlite3\"\n"
                             "[server]\nhost = \"x\"\n");
    EXPECT_EQ(s.get("database", "type"), Value("sqlite3"));
    EXPECT_EQ(s.section("database")["conn"], Value::of({{"path", "vydb.sqlite3"}}));
    // The default server section has a port, but the site names only a host. Sections are replaced
    // and not merged, so the port is gone and number gives the caller's fallback, 7.
    EXPECT_EQ(s.section("server"), Value::of({{"host", "x"}}));
    EXPECT_TRUE(s.get("server", "port").is_absent());
    EXPECT_EQ(s.number("server", "port", 7), 7);
    // Untouched sections keep their defaults.
    EXPECT_EQ(s.section("auth"), default_settings()["auth"]);
}

TEST(SettingsSite, TomlValuesBecomeValues) {
    Parsed site = read_settings_toml(
        "list = [3, 1.5, \"a\", true]\n"
        "when = 1979-05-27T07:32:00Z\n"
        "day = 1979-05-27\n"
        "[zeta]\nb = 1\na = 2\n"
        "[[dbsync]]\nip = \"10.0.0.4\"\n[[dbsync]]\nip = \"10.0.0.5\"\n");
    ASSERT_TRUE(site.ok()) << site.error;
    EXPECT_EQ(site.value["list"], Value::list({3, 1.5, "a", true}));
    // Dates and times arrive as text in the form they have in the file.
    EXPECT_EQ(site.value["when"], Value("1979-05-27T07:32:00Z"));
    EXPECT_EQ(site.value["day"], Value("1979-05-27"));
    // Repeated tables of one name become a single list of records, in file order.
    EXPECT_EQ(site.value["dbsync"], Value::list({Value::of({{"ip", "10.0.0.4"}}), Value::of({{"ip", "10.0.0.5"}})}));
    // Keys stay in the order of the file.
    EXPECT_EQ(json_write(site.value["zeta"]), "{\n  \"b\":1,\n  \"a\":2\n}");
}

TEST(SettingsSite, OnlyBooleanTrueMakesFrontNode) {
    struct Case {
        const char* enable;
        bool front;
    } cases[] = {{"true", true}, {"false", false}, {"\"true\"", false}, {"1", false}};
    // The quoted text true and the number 1 keep their own types and do not count as true, so
    // either one leaves the node central.
    for (const Case& c : cases) {
        Settings s = settings_of(std::string("[transit]\nenable = ") + c.enable + "\n");
        EXPECT_EQ(s.is_front_node(), c.front) << c.enable;
    }
}

TEST(SettingsSite, RefusesBadInput) {
    struct Case {
        const char* toml;
        const char* reason;
    } cases[] = {
        {"[database\ntype = \"x\"\n", "line 1"},
        {"a = 1\na = 2\n", "line 2"},
        {"x = inf\n", "x: infinite"},
        {"[a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a]\nk = 1\n", "nested deeper"},
    };
    for (const Case& c : cases) {
        Parsed site = read_settings_toml(c.toml);
        EXPECT_FALSE(site.ok()) << c.toml;
        EXPECT_NE(site.error.find(c.reason), std::string::npos) << site.error;
    }
    // One byte over the limit. A run of # is a valid TOML comment, so the size alone can be the
    // cause of the refusal.
    EXPECT_FALSE(read_settings_toml(std::string(kSettingsMaxBytes + 1, '#')).ok());
}

TEST(SettingsLoad, NamedFileMustLoad) {
    TempFolder folder;
    std::string broken = folder.write("broken.toml", "[auth\n");
    // A named file that fails gives no settings at all instead of the defaults, and source still
    // tells which file it was.
    SettingsLoad bad = load_settings(broken, folder.path().string());
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(bad.settings);
    EXPECT_EQ(bad.source, broken);
    EXPECT_NE(bad.error.find("line 1"), std::string::npos) << bad.error;

    SettingsLoad missing = load_settings((folder.path() / "none.toml").string(), folder.path().string());
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;

    // A folder does exist, so it gets a message of its own instead of the one for a missing file.
    SettingsLoad folder_as_file = load_settings(folder.path().string(), folder.path().string());
    EXPECT_NE(folder_as_file.error.find("not a regular file"), std::string::npos) << folder_as_file.error;
}

TEST(SettingsLoad, SiteFileInWorkdirWhenNoneNamed) {
    TempFolder folder;
    // With no file named and none in the folder, the defaults load and source is empty. The steps
    // depend on their order, because the same folder later gets a good site file and then a broken
    // one.
    SettingsLoad defaults = load_settings(std::nullopt, folder.path().string());
    ASSERT_TRUE(defaults.ok()) << defaults.error;
    EXPECT_TRUE(defaults.source.empty());
    EXPECT_EQ(defaults.settings->tree, default_settings());

    folder.write(std::string(kSiteFileName), "[transit]\nenable = true\nhost = \"10.0.0.2\"\n");
    SettingsLoad site = load_settings(std::nullopt, folder.path().string());
    ASSERT_TRUE(site.ok()) << site.error;
    EXPECT_TRUE(site.settings->is_front_node());
    EXPECT_EQ(site.settings->workdir, folder.path().string());

    folder.write(std::string(kSiteFileName), "enable = \n");
    // A broken site file is an error even though nobody named it, and so is a workdir that does
    // not exist. Only an existing folder without the file falls back to the defaults.
    EXPECT_FALSE(load_settings(std::nullopt, folder.path().string()).ok());
    EXPECT_FALSE(load_settings(std::nullopt, (folder.path() / "no-such-folder").string()).ok());
}

TEST(SettingsLoad, PathsResolveAgainstWorkdir) {
    // A relative path is taken from the workdir, so var/db.sqlite3 ends up under /srv/vy/node,
    // while an absolute path is returned unchanged. The default site_root lands beside node and
    // not inside it.
    Settings s{default_settings(), "/srv/vy/node"};
    EXPECT_EQ(resolve_path(s, s.text("webserver", "site_root", "")), "/srv/vy/app/html");
    EXPECT_EQ(resolve_path(s, "var/db.sqlite3"), "/srv/vy/node/var/db.sqlite3");
    EXPECT_EQ(resolve_path(s, "/etc/vy.toml"), "/etc/vy.toml");
}

TEST(SettingsPrint, SecretsMaskedAtAnyDepth) {
    Settings s = settings_of(
        "[auth]\nkey = \"k1\"\nreconnectword = \"w\"\nexempt = [\"fun_x\"]\n"
        "[database]\ntype = \"mysql\"\nconn = { user = \"u\", password = \"p1\" }\n"
        "[chainsqlserver]\nseed_key = \"0f0e\"\n[chainsqlserver.rootacount]\naddress = \"z\"\nsecret = \"s1\"\n"
        "[mobilepush]\nvendorSecret = \"v1\"\nrelayappkey = \"r1\"\n"
        "[account]\nImportPassword = \"i1\"\n[payment]\nwechat_key = \"m1\"\n");
    // Masking goes by key name at whatever depth the key sits. It covers longer names that end in
    // a secret word, such as relayappkey and wechat_key, and mixed case, as in vendorSecret and
    // ImportPassword.
    Value masked = masked_for_print(s.tree);
    EXPECT_EQ(masked["auth"]["key"], Value("***"));
    EXPECT_EQ(masked["auth"]["reconnectword"], Value("***"));
    EXPECT_EQ(masked["database"]["conn"]["password"], Value("***"));
    EXPECT_EQ(masked["chainsqlserver"]["rootacount"]["secret"], Value("***"));
    EXPECT_EQ(masked["chainsqlserver"]["seed_key"], Value("***"));
    EXPECT_EQ(masked["mobilepush"]["vendorSecret"], Value("***"));
    EXPECT_EQ(masked["mobilepush"]["relayappkey"], Value("***"));
    EXPECT_EQ(masked["account"]["ImportPassword"], Value("***"));
    EXPECT_EQ(masked["payment"]["wechat_key"], Value("***"));
    // Everything else prints as it is, and the original keeps its secrets.
    EXPECT_EQ(masked["database"]["conn"]["user"], Value("u"));
    EXPECT_EQ(masked["chainsqlserver"]["rootacount"]["address"], Value("z"));
    EXPECT_EQ(masked["auth"]["exempt"], Value::list({"fun_x"}));
    EXPECT_EQ(masked["server"], s.tree["server"]);
    EXPECT_EQ(s.get("auth", "key"), Value("k1"));
    // The search below includes the quotes, so k1 is found only as a whole JSON string and not as
    // part of some longer word.
    std::string printed = json_write(masked);
    for (const char* secret : {"k1", "p1", "s1", "v1", "r1", "i1", "m1"})
        EXPECT_EQ(printed.find(std::string("\"") + secret + "\""), std::string::npos) << secret;
}

TEST(SettingsAccess, AdminsComparedAsNumbers) {
    // The admins are given as text, as a number and as padded text. Entry and user are compared as
    // numbers, so the entry 1002 matches both the text 1002 and 1002.0, and the padded 1003
    // matches too. The text 1001x is not a number and matches nobody.
    Settings s = settings_of("[auth]\nadmins = [\"1001\", 1002, \" 1003 \"]\nexempt = [\"fun_loginfortype\"]\n");
    EXPECT_TRUE(s.is_admin(Value(1001)));
    EXPECT_TRUE(s.is_admin(Value("1002")));
    EXPECT_TRUE(s.is_admin(Value(1002.0)));
    EXPECT_TRUE(s.is_admin(Value(1003)));
    EXPECT_FALSE(s.is_admin(Value(1004)));
    EXPECT_FALSE(s.is_admin(Value("1001x")));
    EXPECT_FALSE(s.is_admin(Value()));
    Settings defaults{default_settings(), "/"};
    EXPECT_FALSE(defaults.is_admin(Value(1001)));

    EXPECT_TRUE(s.is_exempt("fun_loginfortype"));
    EXPECT_FALSE(s.is_exempt("fun_reg_sendsms"));
    EXPECT_FALSE(defaults.is_exempt("fun_loginfortype"));
}

TEST(SettingsFilter, KeepsKeysOfPassingEntries) {
    Settings s = settings_of("[packages.chat]\nversion = \"1.0\"\n[packages.mail]\nversion = \"2.0\"\n"
                             "[packages.wiki]\nversion = \"3.0\"\n");
    const Value& packages = s.section("packages");
    // The callback gets the value, its key and the very record being filtered, not a copy, which
    // the address comparison checks. Entries that pass keep their keys, and a value that is not a
    // record gives an empty record.
    Value kept = filter(packages, [&packages](const Value& value, const Key& key, const Value& record) {
        EXPECT_EQ(&record, &packages);
        EXPECT_EQ(record[key], value);
        return key.as_text() != "mail";
    });
    EXPECT_EQ(kept, Value::of({{"chat", Value::of({{"version", "1.0"}})}, {"wiki", Value::of({{"version", "3.0"}})}}));
    EXPECT_EQ(filter(packages, [](const Value&, const Key&, const Value&) { return false; }), Value::record());
    EXPECT_EQ(filter(Value("not a record"), [](const Value&, const Key&, const Value&) { return true; }),
              Value::record());
}

// ---- Shipped settings files ----

fs::path shipped(const char* name) { return fs::path(VYNODE_SOURCE_DIR) / "etc" / name; }

TEST(SettingsShipped, FrontNodeOnSqlite) {
    SettingsLoad load = load_settings(shipped("site.front.toml").string(), "");
    ASSERT_TRUE(load.ok()) << load.error;
    const Settings& s = *load.settings;
    EXPECT_TRUE(s.is_front_node());
    EXPECT_EQ(s.section("database"), Value::of({{"type", "sqlite3"}, {"conn", Value::of({{"path", "vydb.sqlite3"}})}}));
    // Only the kind of value is checked, so the address in the file can change without failing the
    // test.
    EXPECT_TRUE(s.get("transit", "host").is_text());
    EXPECT_EQ(s.number("transit", "port", 0), 10503);
}

TEST(SettingsShipped, QuickstartCentralNodeOnSqlite) {
    SettingsLoad load = load_settings(shipped("quickstart.toml").string(), "");
    ASSERT_TRUE(load.ok()) << load.error;
    const Settings& s = *load.settings;
    EXPECT_FALSE(s.is_front_node());
    EXPECT_EQ(s.get("database", "type"), Value("sqlite3"));
    EXPECT_EQ(s.get("webserver", "site_root"), Value("html"));
    // A section in a site file replaces the default one whole, so a file that sets its own
    // site_root has to repeat site as well. The same goes for the type in its auth section.
    EXPECT_EQ(s.get("webserver", "site"), default_settings()["webserver"]["site"]);
    EXPECT_TRUE(s.get("auth", "key").is_absent());
    EXPECT_EQ(s.text("auth", "type", ""), "jwt");
    for (const char* op : {"fun_loginfortype", "fun_reg_getmailorsphone", "admin_sys_user_new"})
        EXPECT_TRUE(s.is_exempt(op)) << op;
    // Administrator-only operations, and those acting for the token user, need the token.
    for (const char* op : {"fun_reg_sendsms", "fun_reg_invireg", "fun_reg_checkuser", "fun_reg_getsqrcode",
                           "fun_reg_getprocess"})
        EXPECT_FALSE(s.is_exempt(op)) << op;
}

TEST(SettingsShipped, QuickstartTakesAppendedKey) {
    TempFolder folder;
    // TOML puts a key into the table opened last. The appended line reaches auth only as long as
    // that is the last section of quickstart.toml and the file ends in a newline.
    std::string copy = folder.write("vynode.toml", read_text(shipped("quickstart.toml")) + "key = \"generated\"\n");
    SettingsLoad load = load_settings(copy, folder.path().string());
    ASSERT_TRUE(load.ok()) << load.error;
    EXPECT_EQ(load.settings->get("auth", "key"), Value("generated"));
}

// Every default in the example file, with the value the node uses, once uncommented.
void expect_documented(const Value& defaults, const Value& documented, const std::string& path) {
    // The recursion stops at a plain value or a list, which must be equal, and at an empty record,
    // where any record will do. It follows the defaults only, so extra settings in the example
    // file pass.
    if (!defaults.is_record() || defaults.size() == 0) {
        if (defaults.is_record())
            EXPECT_TRUE(documented.is_record()) << path;
        else
            EXPECT_EQ(documented, defaults) << path;
        return;
    }
    // A default missing from the example arrives as an absent value and fails further down, where
    // path, such as .database.conn.port, names it in the message.
    for (const auto& [key, value] : defaults.as_record()) expect_documented(value, documented[key], path + "." + key.as_text());
}

TEST(SettingsShipped, ExampleDocumentsEveryDefault) {
    std::string example = read_text(shipped("site.example.toml"));
    Parsed commented = read_settings_toml(example);
    ASSERT_TRUE(commented.ok()) << commented.error;
    // As shipped, the example is all comments and sets nothing, so an unchanged copy of it leaves
    // the defaults in force.
    EXPECT_EQ(commented.value.size(), 0u);

    // Strips the leading # and space only before a section header or a name followed by an equals
    // sign: "# port = 3306" becomes "port = 3306", while a line of prose remains a comment. The
    // multiline flag lets ^ match at the start of every line and not just the first.
    std::string uncommented = std::regex_replace(example, std::regex("^# (\\[|[A-Za-z_]+ = )", std::regex::multiline), "$1");
    Parsed documented = read_settings_toml(uncommented);
    ASSERT_TRUE(documented.ok()) << documented.error;
    expect_documented(default_settings(), documented.value, "");
    // These are checked by name, because expect_documented notices only settings that have a
    // default.
    for (auto [section, key] : {std::pair{"auth", "exempt"}, {"auth", "admins"}, {"transit", "fronts"},
                                {"mail", "password"}, {"smssign", "secret"}, {"account", "importpassword"}})
        EXPECT_TRUE(documented.value[section][key].is_present()) << section << "." << key;
}

}  // namespace
}  // namespace vy
