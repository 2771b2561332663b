// The account tests' node with every table an account removal or a user card reaches: the
// messaging, organisation, item plugin and content tables beside the account tables, and rows put in
// from records.
#pragma once

#include <string>

#include "accounts/accounts_fixture.h"
#include "content/schema.h"
#include "dapp/plugin_schema.h"
#include "messaging/schema.h"
#include "org/schema.h"

namespace vy {

class AccountRowsTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        ensure_tables(db(), messaging_tables());
        ensure_tables(db(), org_tables());
        ensure_tables(db(), content_tables());
        ensure_tables(db(), dapp_plugin_tables());
    }

    // Inserts the record's fields as one row of the table.
    void put(const std::string& table, const Value& row) {
        std::string columns, marks;
        std::vector<Value> values;
        for (const auto& [key, value] : row.as_record()) {
            columns += (columns.empty() ? "" : ", ") + key.as_text();
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(value);
        }
        DbResult added = db().exec("INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")", values);
        ASSERT_TRUE(added.ok) << table << ": " << added.error;
    }

    int64_t count_where(const std::string& table, const std::string& column, const Value& value) {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + table + " WHERE " + column + " = ?", {value}).row["n"]);
    }
};

}  // namespace vy
