// Accounts written straight into a fresh test database for the account administration
// operations, with the tables their lists and counts read.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "accounts/accounts_fixture.h"
#include "core/lib/helpers.h"
#include "ledger/schema.h"
#include "messaging/schema.h"
#include "org/schema.h"

namespace vy {

class UserAdminTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        for (const auto& tables : {messaging_tables(), org_tables(), ledger_tables()}) ensure_tables(db(), tables);
    }

    static std::string phone_of(int64_t vyid) { return "138" + std::to_string(vyid); }

    // An account with its profile extension and its registered phone as a credential.
    void add_account(int64_t vyid, const std::string& createdate = "2020-01-01 08:00:00",
                     const std::string& lastlogindate = "2020-01-01 09:00:00") {
        ASSERT_TRUE(db().exec("INSERT INTO userreg (vyid, sphone, svyname, avatar, istatus, createdate, lastlogindate) "
                              "VALUES (?, ?, ?, ?, 0, ?, ?)",
                              {vyid, phone_of(vyid), "user " + std::to_string(vyid), "/a.png", createdate, lastlogindate})
                        .ok);
        ASSERT_TRUE(db().exec("INSERT INTO userregsub (vyid, regdate, iversion) VALUES (?, ?, 0)", {vyid, createdate}).ok);
        add_credential(vyid, 1, phone_of(vyid));
    }
    void add_credential(int64_t vyid, int64_t certtype, const std::string& item) {
        ASSERT_TRUE(db().exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, ?, ?, 0, ?)",
                              {vyid, certtype, item, now_text()})
                        .ok);
    }
    Value account(int64_t vyid) { return db().first("SELECT * FROM userreg WHERE vyid = ?", {vyid}).row; }
    Value profile(int64_t vyid) { return db().first("SELECT * FROM userregsub WHERE vyid = ?", {vyid}).row; }
    // Today's local time at the given hour.
    static std::string today_at(int hour) {
        return now_text().substr(0, 10) + (hour < 10 ? " 0" : " ") + std::to_string(hour) + ":00:00";
    }
};

}  // namespace vy
