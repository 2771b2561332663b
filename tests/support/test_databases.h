// Databases for tests: a fresh SQLite file, and a fresh MariaDB database when the test server
// is named in the environment (VYNODE_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD; scripts/test
// starts one and sets them).
//
// Tests that touch the database run once per kind, each test on a fresh database:
//
//   class OrdersTest : public DatabaseTest {};
//   TEST_P(OrdersTest, Saves) { db().exec("..."); }
//   INSTANTIATE_TEST_SUITE_P(Orders, OrdersTest, testing::ValuesIn(test_database_labels()),
//                            test_database_name);
//
// The "mariadb" instances exist only when the server is named; CI must name it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

struct TestDatabase {
    std::string label;        // "sqlite" or "mariadb"
    Value settings_section;   // the `database` settings record for a site file: {type, conn={...}}
    DatabaseOptions options;
    // Removes the SQLite folder or drops the MariaDB database when the last copy goes.
    std::shared_ptr<void> lease;
};

// The kinds this run offers: "sqlite", and "mariadb" when the test server is named.
std::vector<std::string> test_database_labels();
// A fresh, empty database of that kind. Throws std::runtime_error when it cannot be made.
TestDatabase make_test_database(const std::string& label);
// One fresh database of each kind this run offers.
std::vector<TestDatabase> test_databases();
// The `database` section of a site file for it: "[database]\ntype = ...\n[database.conn]\n...".
std::string toml_database_section(const TestDatabase& db);

// Names the instances of a DatabaseTest by their kind: "sqlite", "mariadb".
std::string test_database_name(const testing::TestParamInfo<std::string>& info);

// A fixture parameterised by the database kind; every test gets a fresh database.
class DatabaseTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override;
    Database& db() { return *db_; }
    bool mysql() const { return test_db_.options.dialect == Dialect::MySql; }

    TestDatabase test_db_;
    std::unique_ptr<Database> db_;  // destroyed before test_db_ drops the database
};

}  // namespace vy
