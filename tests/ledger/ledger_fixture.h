// A node with every table, users online on websocket links, and the checks every ledger test
// ends with: each account's balance is its debits minus its credits, each voucher balances,
// and no connection is left taken.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ledger/accounts.h"
#include "ledger/amount.h"
#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {

class LedgerTest : public MessagingNodeTest {
protected:
    static constexpr int64_t kAdmin = 9001;

    void SetUp() override {
        MessagingNodeTest::SetUp();
        Value auth = node().settings.tree["auth"];
        auth.set("admins", Value::list({kAdmin}));
        set_setting("auth", auth);
    }
    void TearDown() override {
        if (!HasFailure()) expect_books_balance();
    }

    Value as_admin(const std::string& op, Value data) { return as_user(kAdmin, op, std::move(data)); }
    std::string account_of(int64_t vyid) { return GetUserAccount(db(), kUserOwner, vyid); }
    // The user's account holding exactly `points` (given as decimal text), as seeded debits.
    void fund(int64_t vyid, const std::string& points) {
        std::string amount = amount_text(*parse_amount(Value(points)));
        ASSERT_TRUE(db().exec("UPDATE integralaccount SET balance = ?, debits = ?, credits = ? WHERE accountid = ?",
                              {amount, amount, amount_text(0), account_of(vyid)})
                        .ok);
    }
    Micro balance_of_account(const std::string& accountid) {
        return stored_amount(db().first("SELECT balance FROM integralaccount WHERE accountid = ?", {accountid})
                                 .row["balance"])
            .value_or(-1);
    }
    Micro balance(int64_t vyid) { return balance_of_account(account_of(vyid)); }
    static Micro points(const std::string& text) { return *parse_amount(Value(text)); }
    int64_t rows_in(const std::string& table) { return count("SELECT COUNT(*) AS n FROM " + table); }

    void expect_books_balance() {
        for (const Value& account : rows("SELECT accountid, balance, debits, credits FROM integralaccount"))
            EXPECT_EQ(*stored_amount(account["balance"]),
                      *stored_amount(account["debits"]) - *stored_amount(account["credits"]))
                << json_write(account);
        std::string sums = "SELECT voucherid, " + micro_sum_sql(db().dialect(), "debits") + " AS d, " +
                           micro_sum_sql(db().dialect(), "credits") + " AS c FROM integralsub GROUP BY voucherid";
        for (const Value& voucher : rows(sums)) EXPECT_EQ(numint(voucher["d"]), numint(voucher["c"])) << json_write(voucher);
        EXPECT_EQ(db().idle_connections(), db().open_connections());
    }
};

}  // namespace vy::test
