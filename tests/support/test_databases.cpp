/*
 * Makes the throwaway databases that tests run on and describes each one twice: as connection
 * options, and as a settings record that can be written out as TOML. A label picks the kind; its
 * maker creates the folder or server database first, fills in a TestDatabase, and hangs an owner
 * object on `lease` whose destructor removes what was made. The environment is read again at every
 * call, so the labels offered and the databases made agree only while it stays unchanged.
 * DatabaseTest::SetUp makes the database for its label, then opens a connection on it.
 */
#include "support/test_databases.h"

#include <mysql.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "core/lib/random.h"

namespace vy {
namespace {

namespace fs = std::filesystem;

struct MysqlServer {
    std::string host, user, password;
    int port = 3306;
};

// An unset host and an empty one both mean no server. A missing user or password becomes empty
// text, and a missing port leaves 3306.
std::optional<MysqlServer> test_mysql_server() {
    const char* host = std::getenv("VYNODE_TEST_MYSQL_HOST");
    if (!host || !*host) return std::nullopt;
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    MysqlServer server;
    server.host = host;
    server.user = env("VYNODE_TEST_MYSQL_USER");
    server.password = env("VYNODE_TEST_MYSQL_PASSWORD");
    std::string port = env("VYNODE_TEST_MYSQL_PORT");
    if (!port.empty()) server.port = std::stoi(port);
    return server;
}

// Runs one statement on the server outside any database; throws when it fails.
void run_on_server(const MysqlServer& server, const std::string& sql) {
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql) throw std::runtime_error("cannot start the MySQL client");
    // No database is selected, because CREATE DATABASE runs before the named one exists. The &&
    // keeps the query from running on a failed connection.
    bool ok = mysql_real_connect(mysql, server.host.c_str(), server.user.c_str(), server.password.c_str(), nullptr,
                                 unsigned(server.port), nullptr, 0) &&
              mysql_query(mysql, sql.c_str()) == 0;
    // The message lives in the handle, so it is copied out before mysql_close frees it.
    std::string error = ok ? "" : mysql_error(mysql);
    mysql_close(mysql);
    if (!ok) throw std::runtime_error("test MariaDB server: " + error);
}

// Copying is off because the first copy to be destroyed would delete the folder under the other.
struct SqliteFolder {
    explicit SqliteFolder(fs::path f) : folder(std::move(f)) {}
    SqliteFolder(const SqliteFolder&) = delete;
    SqliteFolder& operator=(const SqliteFolder&) = delete;
    fs::path folder;
    ~SqliteFolder() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// Keeps its own copy of the login, so the drop opens a new connection and doesn't depend on any
// Database still being open.
struct MysqlDatabase {
    MysqlDatabase(MysqlServer s, std::string n) : server(std::move(s)), name(std::move(n)) {}
    MysqlDatabase(const MysqlDatabase&) = delete;
    MysqlDatabase& operator=(const MysqlDatabase&) = delete;
    MysqlServer server;
    std::string name;
    ~MysqlDatabase() {
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // whole test run.
        try {
            run_on_server(server, "DROP DATABASE IF EXISTS `" + name + "`");
        } catch (const std::exception&) {
            // The server goes away with the test run anyway.
        }
    }
};

TestDatabase make_sqlite() {
    std::string pattern = (fs::temp_directory_path() / "vynode-db-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` names the real folder from here on.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    TestDatabase db;
    db.label = "sqlite";
    db.options.dialect = Dialect::Sqlite;
    db.options.path = (fs::path(pattern) / "vydb.sqlite3").string();
    db.settings_section = Value::of({{"type", "sqlite3"}, {"conn", Value::of({{"path", db.options.path}})}});
    // The shared_ptr<void> remembers the type it was made with, so ~SqliteFolder still runs.
    db.lease = std::make_shared<SqliteFolder>(pattern);
    return db;
}

TestDatabase make_mariadb() {
    std::optional<MysqlServer> server = test_mysql_server();
    if (!server) throw std::runtime_error("no test MariaDB server named in the environment");
    // A random name keeps tests that share one server out of each other's databases.
    std::string name = "vyt_" + random_hex(16);
    run_on_server(*server, "CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
    TestDatabase db;
    db.label = "mariadb";
    db.options.dialect = Dialect::MySql;
    db.options.server = server->host;
    db.options.port = server->port;
    db.options.user = server->user;
    db.options.password = server->password;
    db.options.database = name;
    db.settings_section = Value::of({{"type", "mysql"},
                                     {"conn", Value::of({{"database", name},
                                                         {"user", server->user},
                                                         {"password", server->password},
                                                         {"server", server->host},
                                                         {"port", server->port}})}});
    db.lease = std::make_shared<MysqlDatabase>(*server, name);
    return db;
}

// Numbers are written bare, as integers; anything else becomes a quoted string. For example, the
// text a"b\c is written as "a\"b\\c".
std::string toml_value(const Value& v) {
    if (v.is_number()) return std::to_string(v.as_integer());
    std::string out = "\"";
    for (char c : v.as_text()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::vector<std::string> test_database_labels() {
    std::vector<std::string> labels = {"sqlite"};
    if (test_mysql_server()) labels.emplace_back("mariadb");
    return labels;
}

TestDatabase make_test_database(const std::string& label) {
    if (label == "sqlite") return make_sqlite();
    if (label == "mariadb") return make_mariadb();
    throw std::runtime_error("no test database of kind " + label);
}

std::vector<TestDatabase> test_databases() {
    std::vector<TestDatabase> all;
    for (const std::string& label : test_database_labels()) all.push_back(make_test_database(label));
    return all;
}

std::string toml_database_section(const TestDatabase& db) {
    std::string toml = "[database]\ntype = " + toml_value(db.settings_section["type"]) + "\n[database.conn]\n";
    for (const auto& [key, value] : db.settings_section["conn"].as_record())
        toml += key.as_text() + " = " + toml_value(value) + "\n";
    return toml;
}

// GoogleTest accepts only letters, digits and underscores in these names, and both labels keep to
// that.
std::string test_database_name(const testing::TestParamInfo<std::string>& info) { return info.param; }

// db() dereferences db_, so a derived fixture must call this before it touches the database.
void DatabaseTest::SetUp() {
    test_db_ = make_test_database(GetParam());
    db_ = std::make_unique<Database>(test_db_.options);
}

}  // namespace vy
