// Vouchers and transfers on both databases: amounts, refusals that write nothing, the
// recharge split, concurrent vouchers and a voucher that fails part-way.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "ledger/ledger_fixture.h"
#include "ledger/vouchers.h"

namespace vy::test {
namespace {

// Moves points through transfers, recharges and direct CreateVoucher() calls, and checks that each
// voucher is written whole or not at all. Most tests set balances with fund(), send the operation,
// then compare the reply, the balances and the row counts. Threaded tests only count or collect
// inside the threads and assert after joining them. The inherited TearDown then confirms, if
// nothing failed, that accounts and vouchers balance and that no connection is still taken.
constexpr int64_t kAlice = 3001;
constexpr int64_t kBob = 3002;

class VoucherTest : public LedgerTest {
protected:
    Value transfer(int64_t from, int64_t to, Value value) {
        return as_user(from, "integral_transfer", Value::of({{"tovyid", to}, {"value", std::move(value)}}));
    }
    // The whole reply is compared, so an extra or missing field fails the test as well.
    static Value written() { return Value::of({{"result", 0}, {"status", true}, {"cmd", "fun"}, {"op", "integral_transfer"}}); }
    // Also the reply to a negative amount, not only to a balance that is too small.
    static Value insufficient() {
        return Value::of(
            {{"result", "integralvalue insufficiency"}, {"status", 99}, {"cmd", "fun"}, {"op", "integral_transfer"}});
    }
};

// Covers an exact fit, a shortfall of 0.1, a negative amount, and values given as numbers instead
// of text. The double 0.3 must leave exactly 9.7.
TEST_P(VoucherTest, TransfersMoveExactAmountsOrNothing) {
    struct Case {
        std::string funded;
        Value value;
        Value reply;
        std::string left;
    };
    const Case cases[] = {
        {"25", Value("25"), written(), "0"},
        {"24.9", Value("25"), insufficient(), "24.9"},
        {"10", Value("-1"), insufficient(), "10"},
        {"10", Value(0.3), written(), "9.7"},
        {"10", Value(int64_t(4)), written(), "6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.funded + " less " + json_write(c.value));
        // Both balances are reset for each case, but statement lines pile up across cases, so the
        // line count is compared with the one taken just before the transfer.
        fund(kAlice, c.funded);
        fund(kBob, "0");
        int64_t lines = rows_in("integralsub");
        EXPECT_EQ(transfer(kAlice, kBob, c.value), c.reply);
        EXPECT_EQ(balance(kAlice), points(c.left));
        // Bob gains exactly what Alice lost: 10 - 9.7 = 0.3 when written, and 0 when refused.
        EXPECT_EQ(balance(kBob), points(c.funded) - points(c.left));
        EXPECT_EQ(rows_in("integralsub"), lines + (c.reply["status"] == Value(true) ? 2 : 0));
    }
}

// 2.25 is refused both as text and as a number, whereas 2.5 passes elsewhere. The exception must
// come before any write, so Alice keeps her 100 and both voucher tables stay empty.
TEST_P(VoucherTest, AmountsOutsideTheGrammarOrTheGridAreTheErrorReply) {
    fund(kAlice, "100");
    for (const Value& value : {Value("2.25"), Value("nan"), Value("inf"), Value("1e3"), Value("0x10"), Value(""),
                               Value(" 1"), Value("1."), Value(".5"), Value("0.1234567"), Value("99999999999"),
                               Value(2.25), Value(1e-7), Value::record()}) {
        SCOPED_TRACE(json_write(value));
        EXPECT_THROW(transfer(kAlice, kBob, value), std::invalid_argument);
    }
    EXPECT_EQ(balance(kAlice), points("100"));
    EXPECT_EQ(rows_in("integralvoucher"), 0);
    EXPECT_EQ(rows_in("integralsub"), 0);
}

// Both lines hit the same row. Working from one balance read at the start would end at 2.5 or 7.5,
// so the second change has to build on the first: 5 - 2.5 + 2.5 = 5.
TEST_P(VoucherTest, ATransferToOneselfWritesTwoLinesAndKeepsTheBalance) {
    fund(kAlice, "5");
    EXPECT_EQ(transfer(kAlice, kAlice, "2.5"), written());
    EXPECT_EQ(balance(kAlice), points("5"));
    // Sorting by debits puts the credit line first, as its debits are 0.
    auto lines = rows("SELECT debits, credits FROM integralsub WHERE accountid = ? ORDER BY debits", {account_of(kAlice)});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(*stored_amount(lines[0]["credits"]), points("2.5"));
    EXPECT_EQ(*stored_amount(lines[1]["debits"]), points("2.5"));
}

TEST_P(VoucherTest, UserZeroIsRefusedBeforeAnythingIsWritten) {
    EXPECT_EQ(transfer(kAlice, 0, "1")["result"], Value(-1));
    // A user's call takes the payer from the caller, so a payer of 0 is tried through an internal
    // call that names fromvyid.
    EXPECT_EQ(internal("integral_transfer", Value::of({{"fromvyid", 0}, {"tovyid", kBob}, {"value", "1"}}))["status"],
              Value(false));
    // Even Alice, a valid payer, has no account yet, so the check comes before accounts are
    // created on first use.
    EXPECT_EQ(rows_in("integralaccountuser"), 0);
}

// A value of 1.5 gives the user 150 points, the provider a tenth of that, 15, and the main account
// a fifth, 30. The issuer is credited with the sum, 195, which keeps the voucher balanced.
TEST_P(VoucherTest, ARechargeSplitsOverTheFourPartiesInOrder) {
    Micro issuer = balance_of_account(GetIssueAccount());
    EXPECT_EQ(as_admin("integral_recharge", Value::of({{"vyid", kAlice}, {"value", "1.5"}}))["status"], Value(true));
    // Statement lines are put in voucher order through integralvouchersub, whose subid gives the
    // sequence.
    auto lines = rows("SELECT s.accountid, s.debits, s.credits FROM integralsub s"
                      " JOIN integralvouchersub v ON v.voucherid = s.voucherid AND v.accountid = s.accountid"
                      " ORDER BY v.subid");
    std::string provider = GetIpAccount(db(), "nil", 0);
    ASSERT_EQ(lines.size(), 4u);
    const std::pair<std::string, Micro> expected[] = {{account_of(kAlice), points("150")},
                                                      {provider, points("15")},
                                                      {GetMainAccount(), points("30")},
                                                      {GetIssueAccount(), -points("195")}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["accountid"].as_text(), expected[i].first) << i;
        // Debits minus credits gives a signed change, so the issuer's line compares as -195.
        EXPECT_EQ(*stored_amount(lines[i]["debits"]) - *stored_amount(lines[i]["credits"]), expected[i].second) << i;
    }
    EXPECT_EQ(balance_of_account(GetIssueAccount()), issuer - points("195"));
    // Looking up the provider above must find the account the recharge used, not add a second one.
    EXPECT_EQ(rows_in("integralaccountserver"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE sendvyid = 501 AND tovyid = ?", {kAlice}), 2);
}

// Three refusals with different forms: a client gets result -403, an unusable or absent value
// throws, and a short issuer gives status 99.
TEST_P(VoucherTest, RechargesAreForAdministratorsAndNeedTheIssuersWholeShare) {
    EXPECT_EQ(as_user(kAlice, "integral_recharge", Value::of({{"vyid", kAlice}, {"value", "1"}}))["result"], Value(-403));
    EXPECT_THROW(as_admin("integral_recharge", Value::of({{"vyid", kAlice}, {"value", "0.005"}})), std::invalid_argument);
    EXPECT_THROW(as_admin("integral_recharge", Value::of({{"vyid", kAlice}})), std::invalid_argument);
    // 1.5 takes 195 from the issuer: 194.9 is not enough.
    db().exec("UPDATE integralaccount SET balance = ?, debits = ?, credits = ? WHERE accountid = ?",
              {amount_text(points("194.9")), amount_text(points("194.9")), amount_text(0), GetIssueAccount()});
    // The user's 150 alone would fit into 194.9, so the check has to cover the provider's and main
    // account's shares too. The refusal also leaves no message behind.
    EXPECT_EQ(as_admin("integral_recharge", Value::of({{"vyid", kAlice}, {"value", "1.5"}}))["status"], Value(99));
    EXPECT_EQ(rows_in("integralsub"), 0);
    EXPECT_EQ(rows_in("message"), 0);
}

// Each request is wrong in fewer ways than the one before. The first has both an unknown source
// and an unknown agreement and must report the source, 102.
TEST_P(VoucherTest, DirectVouchersGiveTheirCodesInOrder) {
    std::string alice = account_of(kAlice), bob = account_of(kBob);
    auto voucher = [&](std::string from, std::string to, std::string agreement) {
        VoucherRequest request;
        request.souraccountid = std::move(from);
        request.desaccountid = std::move(to);
        request.agreementid = std::move(agreement);
        request.integralvalue = points("1");
        return CreateVoucher(db(), request)["status"];
    };
    EXPECT_EQ(voucher("missing", bob, "nothing"), Value(102));
    EXPECT_EQ(voucher(alice, bob, "nothing"), Value(104));
    // The agreement is now known, so the empty balance is what remains to be reported.
    EXPECT_EQ(voucher(alice, bob, "transfer"), Value(99));
    // Alice gets points before the unknown destination is tried, so a lack of points cannot be the
    // reason for that refusal.
    fund(kAlice, "3");
    EXPECT_EQ(voucher(alice, "missing", "transfer"), Value(103));
    EXPECT_EQ(voucher(alice, bob, "transfer"), Value(true));
}

// The main account is one of a recharge's four parties. With its row gone the voucher cannot be
// completed, and the issuer's balance must be as before with no voucher or line left.
TEST_P(VoucherTest, AnAccountWithoutItsRowRollsTheVoucherBack) {
    db().exec("DELETE FROM integralaccount WHERE accountid = ?", {GetMainAccount()});
    Micro issuer = balance_of_account(GetIssueAccount());
    EXPECT_EQ(as_admin("integral_recharge", Value::of({{"vyid", kAlice}, {"value", "1"}}))["status"],
              Value(kVoucherNotWritten));
    EXPECT_EQ(balance_of_account(GetIssueAccount()), issuer);
    EXPECT_EQ(rows_in("integralvoucher"), 0);
    EXPECT_EQ(rows_in("integralsub"), 0);
}

TEST_P(VoucherTest, AStatementFailingPartWayLeavesNothingOfTheVoucher) {
    fund(kAlice, "10");
    // Lets a voucher's first line in and fails the second, so the error strikes after part of the
    // voucher has been written. The two databases need different syntax to raise an error from a
    // trigger.
    std::string trigger =
        mysql() ? "CREATE TRIGGER second_line BEFORE INSERT ON integralsub FOR EACH ROW BEGIN"
                  " IF (SELECT COUNT(*) FROM integralsub WHERE voucherid = NEW.voucherid) >= 1 THEN"
                  " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'second line'; END IF; END"
                : "CREATE TRIGGER second_line BEFORE INSERT ON integralsub"
                  " WHEN (SELECT COUNT(*) FROM integralsub WHERE voucherid = NEW.voucherid) >= 1"
                  " BEGIN SELECT RAISE(ABORT, 'second line'); END";
    // Stops the test if the trigger was not created, since the transfer would then succeed and the
    // checks below would fail for the wrong reason.
    ASSERT_TRUE(db().exec(trigger).ok);
    EXPECT_EQ(transfer(kAlice, kBob, "4")["status"], Value(kVoucherNotWritten));
    EXPECT_EQ(balance(kAlice), points("10"));
    EXPECT_EQ(balance(kBob), 0);
    for (const char* table : {"integralvoucher", "integralvouchersub", "integralsub"}) EXPECT_EQ(rows_in(table), 0) << table;
}

// Sixteen payments of 1 compete for 10 points: exactly ten may pass and six must be refused. If
// two threads acted on the same balance, more would pass or the totals would drift.
TEST_P(VoucherTest, ParallelTransfersFromOneAccountNeverOverdraw) {
    fund(kAlice, "10");
    fund(kBob, "0");
    std::atomic<int> passed{0};
    std::vector<std::thread> payers;
    for (int i = 0; i < 16; ++i)
        payers.emplace_back([&] {
            if (transfer(kAlice, kBob, "1")["status"] == Value(true)) ++passed;
        });
    for (auto& payer : payers) payer.join();
    EXPECT_EQ(passed.load(), 10);
    EXPECT_EQ(balance(kAlice), 0);
    EXPECT_EQ(balance(kBob), points("10"));
}

// Transfers run both ways at once, so locking accounts in payer-to-payee order could deadlock. All
// 100 must pass: Alice pays 50 x 0.7 = 35 and receives 50 x 0.3 = 15, ending at 80, and Bob ends
// at 120. Neither can run short, as Alice never falls below 65 and Bob never below 85.
TEST_P(VoucherTest, CrossedTransfersAllPassWithExactTotals) {
    fund(kAlice, "100");
    fund(kBob, "100");
    std::atomic<int> passed{0};
    std::vector<std::thread> payers;
    for (int i = 0; i < 50; ++i) {
        payers.emplace_back([&] { passed += transfer(kAlice, kBob, "0.7")["status"] == Value(true); });
        payers.emplace_back([&] { passed += transfer(kBob, kAlice, "0.3")["status"] == Value(true); });
    }
    for (auto& payer : payers) payer.join();
    EXPECT_EQ(passed.load(), 100);
    EXPECT_EQ(balance(kAlice), points("80"));
    EXPECT_EQ(balance(kBob), points("120"));
}

TEST_P(VoucherTest, NewAccountsStartAtZero) {
    CreatedAccount first = CreateAccount(db()), second = CreateAccount(db());
    ASSERT_TRUE(first.inserted && second.inserted);
    EXPECT_NE(first.accountid, second.accountid);
    Value row = GetAccount(db(), first.accountid);
    EXPECT_EQ(row["status"], Value(true));
    for (const char* total : {"balance", "debits", "credits"}) EXPECT_EQ(*stored_amount(row[total]), 0) << total;
    // An unknown account gives an absent value, not an error and not a new account.
    EXPECT_FALSE(GetAccount(db(), "missing").is_present());
    // The first call may create the account; the second must return the same one.
    EXPECT_EQ(account_of(kAlice), account_of(kAlice));
}

// Twenty threads ask for an account that does not exist yet. All must get one id, with one row
// linking it to the user.
TEST_P(VoucherTest, ParallelFirstUsesMakeOneAccount) {
    std::mutex lock;
    std::set<std::string> ids;
    std::vector<std::thread> users;
    for (int i = 0; i < 20; ++i)
        users.emplace_back([&] {
            // Called outside the lock so that the lookups can overlap; the lock protects only the
            // set.
            std::string id = GetUserAccount(db(), kUserOwner, kAlice);
            std::lock_guard guard(lock);
            ids.insert(id);
        });
    for (auto& user : users) user.join();
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(rows_in("integralaccountuser"), 1);
    // The shared id must also have its row in integralaccount, not just the link to the user.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM integralaccount WHERE accountid = ?", {*ids.begin()}), 1);
}

INSTANTIATE_TEST_SUITE_P(Ledger, VoucherTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
