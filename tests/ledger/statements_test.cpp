// Balances, statements, transfer messages, notices and offers on both databases.
#include <gtest/gtest.h>

#include "ledger/ledger_fixture.h"

namespace vy::test {
namespace {

// Checks what users read about their points and what they are told when points move. The statement
// tests seed dated lines with line_at(), which keeps the account totals in step, and read them
// back through statement(). The transfer and offer tests run the real operations, then compare the
// stored rows with the frames sent on each user's link. The inherited TearDown checks every
// account and voucher after a test without failures, so seeded data must balance too.
constexpr int64_t kAlice = 3001;
constexpr int64_t kBob = 3002;
constexpr int64_t kCarol = 3003;
constexpr int64_t kAliceLink = 31;
constexpr int64_t kBobLink = 32;
constexpr int64_t kCarolLink = 33;
// Carol's link is bound with this relay, so her notice is expected both among her own link's
// frames and among the relayed ones.
constexpr int64_t kCarolRelay = 77;

class StatementTest : public LedgerTest {
protected:
    void SetUp() override {
        LedgerTest::SetUp();
        add_user(kAlice, "Alice");
        add_user(kBob, "Bob");
        add_user(kCarol, "Carol");
    }
    // One statement line of the user's account at `when`, with a counterpart line of `other`.
    void line_at(int64_t vyid, const std::string& when, const std::string& debits, int64_t other = kBob) {
        // Both lines share one voucherid: that makes the voucher balance in TearDown, and lets a
        // statement name the other side.
        std::string voucherid = uuid();
        std::string amount = amount_text(points(debits));
        db().exec("INSERT INTO integralsub (voucherid, accountid, debits, credits, istatus, createdate, remarks)"
                  " VALUES (?, ?, ?, ?, 0, ?, 'x')",
                  {voucherid, account_of(vyid), amount, amount_text(0), when});
        db().exec("INSERT INTO integralsub (voucherid, accountid, debits, credits, istatus, createdate, remarks)"
                  " VALUES (?, ?, ?, ?, 0, ?, 'x')",
                  {voucherid, account_of(other), amount_text(0), amount, when});
        // Sets debits equal to the new balance, which holds only while the account has no credits.
        // Funding 7 and then adding a line of 1 gives balance 8 and debits 8.
        db().exec("UPDATE integralaccount SET balance = ?, debits = ? WHERE accountid = ?",
                  {amount_text(balance(vyid) + points(debits)), amount_text(balance(vyid) + points(debits)),
                   account_of(vyid)});
        // The mirror case: credits become the negated new balance, so this account must have no
        // debits. From -2, a line of 3 gives balance -5 and credits 3 - (-2) = 5.
        db().exec("UPDATE integralaccount SET balance = ?, credits = ? WHERE accountid = ?",
                  {amount_text(balance(other) - points(debits)), amount_text(points(debits) - balance(other)),
                   account_of(other)});
    }
    // Overwrites any vyid in `fields` with the caller's own, so reading another user's statement
    // needs a direct as_user() or as_admin() call.
    Value statement(int64_t vyid, Value fields = Value::record()) {
        fields.set("vyid", vyid);
        return as_user(vyid, "integral_getintegrallistforvyid", std::move(fields));
    }
    static std::string today(const char* time) { return local_time_as("%Y-%m-%d ", std::time(nullptr)) + time; }
};

// The list is an empty record and the total a number, while the sums are amount texts, which is
// why they are compared with amount_text(0).
TEST_P(StatementTest, AnEmptyAccountHasNoLinesAndZeroSums) {
    Value reply = statement(kAlice);
    EXPECT_EQ(reply["integrallist"], Value::record());
    EXPECT_EQ(reply["total"], Value(0));
    for (const char* sum : {"daydebits", "daycredits", "monthdebits", "monthcredits", "customdebits", "customcredits",
                            "alldebits", "allcredits", "balance"})
        EXPECT_EQ(reply["integraltotal"][sum], Value(amount_text(0))) << sum;
}

TEST_P(StatementTest, PeriodsExcludeTheirLowerBound) {
    // Stamped at the very start of the day, this line still has to count in the day and month
    // sums. It lies after enddate, so the list and the custom sum leave it out.
    line_at(kAlice, today("00:00:00"), "2");
    line_at(kAlice, "2020-05-01 10:00:00", "3");
    line_at(kAlice, "2020-05-02 10:00:00", "5");
    Value reply = statement(kAlice, Value::of({{"begindate", "2020-05-01 10:00:00"}, {"enddate", "2020-12-31"}}));
    EXPECT_EQ(reply["integraltotal"]["daydebits"], Value(amount_text(points("2"))));
    EXPECT_EQ(reply["integraltotal"]["monthdebits"], Value(amount_text(points("2"))));
    // The line of 3 sits exactly on begindate and is left out of this sum, leaving 5. The list and
    // its total still include it, hence 2 lines below.
    EXPECT_EQ(reply["integraltotal"]["customdebits"], Value(amount_text(points("5"))));
    EXPECT_EQ(reply["integraltotal"]["alldebits"], Value(amount_text(points("10"))));
    EXPECT_EQ(reply["total"], Value(2));
    ASSERT_EQ(reply["integrallist"].size(), 2u);
    // List entries are keyed from 1, newest first.
    EXPECT_EQ(reply["integrallist"][1]["createdate"], Value("2020-05-02 10:00:00"));
    EXPECT_EQ(reply["integrallist"][2]["createdate"], Value("2020-05-01 10:00:00"));
    Value line = reply["integrallist"][1];
    // The other side comes from the second line that line_at() wrote under the same voucher.
    EXPECT_EQ(line["fromvyid"], Value(kBob));
    EXPECT_EQ(line["svyname"], Value("Bob"));
    EXPECT_EQ(line["type"], Value("收入"));
    EXPECT_EQ(line["integral"], Value(amount_text(points("5"))));
    EXPECT_EQ(statement(kAlice, Value::of({{"enddate", ""}}))["total"], Value(0));
    EXPECT_EQ(statement(kAlice, Value::of({{"enddate", ""}}))["integraltotal"]["customdebits"], Value(amount_text(0)));
}

TEST_P(StatementTest, PagesRunNewestFirst) {
    // Days are padded to two digits so that the dates have the stored form and their text order is
    // also their time order.
    for (int day = 1; day <= 20; ++day) line_at(kAlice, "2021-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 08:00:00", "1");
    // Pages count from 0: page 2 of size 5 skips 10 lines, days 20 to 11, and starts at day 10.
    Value page = statement(kAlice, Value::of({{"page", 2}, {"pagesize", 5}}))["integrallist"];
    ASSERT_EQ(page.size(), 5u);
    for (int i = 1; i <= 5; ++i)  // lines 11 to 15, newest first: days 10 down to 6
        EXPECT_EQ(page[i]["createdate"], Value("2021-01-" + std::string(11 - i < 10 ? "0" : "") + std::to_string(11 - i) + " 08:00:00"));
    // Without a page the newest lines come first, and the default page size holds at least these
    // 20.
    EXPECT_EQ(statement(kAlice)["integrallist"].size(), 20u);
    EXPECT_EQ(statement(kAlice, Value::of({{"pagesize", 3}}))["integrallist"].size(), 3u);
}

// The points come from the issuer's account, which no user owns, so the line shows user 0 and the
// fixed name for a closed account. A value of 1 adds 100 points.
TEST_P(StatementTest, ARechargeLineHasNoUserBehindIt) {
    ASSERT_EQ(as_admin("integral_recharge", Value::of({{"vyid", kAlice}, {"value", "1"}}))["status"], Value(true));
    Value line = statement(kAlice)["integrallist"][1];
    EXPECT_EQ(line["fromvyid"], Value(0));
    EXPECT_EQ(line["svyname"], Value("该用户已注销"));
    EXPECT_EQ(line["type"], Value("收入"));
    EXPECT_EQ(line["integral"], Value(amount_text(points("100"))));
}

TEST_P(StatementTest, ClientsReadTheirOwnAccountAdministratorsAnyone) {
    fund(kBob, "7");
    // Alice names Bob but gets her own account: for a client the requested vyid is not used.
    Value own = as_user(kAlice, "integral_getintegralforvyid", Value::of({{"vyid", kBob}}));
    EXPECT_EQ(own["accountid"].as_text(), account_of(kAlice));
    EXPECT_EQ(own["status"], Value(true));
    Value bobs = as_admin("integral_getintegralforvyid", Value::of({{"vyid", kBob}}));
    EXPECT_EQ(bobs["balance"], Value(amount_text(points("7"))));
    // Carol is the counterpart so that Alice's account stays without lines. fund() writes no line,
    // so Bob's total is 1.
    line_at(kBob, "2021-02-01 08:00:00", "1", kCarol);
    EXPECT_EQ(as_user(kAlice, "integral_getintegrallistforvyid", Value::of({{"vyid", kBob}}))["total"], Value(0));
    EXPECT_EQ(as_admin("integral_getintegrallistforvyid", Value::of({{"vyid", kBob}}))["total"], Value(1));
}

// Alice pays, Carol receives and is also relayed, and Bob is online only to show that a bystander
// gets no notice.
TEST_P(StatementTest, AWrittenTransferSendsItsMessageAndBothNotices) {
    bind(kAlice, {{"pc", kAliceLink}});
    bind(kBob, {{"phone", kBobLink}});
    bind(kCarol, {{"phone", kCarolLink}}, kCarolRelay);
    fund(kAlice, "10");
    Value sent = as_user(kAlice, "integral_transfer",
                         Value::of({{"tovyid", kCarol}, {"value", "2.5"}, {"ispush", 1}, {"remark", "thanks"}}));
    ASSERT_EQ(sent["status"], Value(true));
    auto stored = rows("SELECT message FROM message WHERE type = 7 AND sendvyid = ? AND tovyid = ?", {kAlice, kCarol});
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(json_read(stored[0]["message"].as_text()).value,
              Value::of({{"type", 1}, {"amount", "2.5"}, {"remark", "thanks"}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM integralvoucher WHERE remarks = 'thanks'"), 1);
    // Other frames, such as the transfer's message, may arrive on the same links, so only payment
    // notices are kept.
    auto notices = [](const std::vector<Value>& frames) {
        std::vector<Value> found;
        for (const Value& frame : frames)
            if (frame["op"] == Value("paymentnotice")) found.push_back(frame);
        return found;
    };
    auto to_carol = notices(frames_on(kCarolLink));
    ASSERT_EQ(to_carol.size(), 1u);
    EXPECT_EQ(to_carol[0], Value::of({{"cmd", "msg"}, {"op", "paymentnotice"}, {"tovyid", kCarol}, {"noticetype", 3},
                                      {"Amount", "2.5"}, {"msg", "积分转账"}}));
    auto to_alice = notices(frames_on(kAliceLink));
    ASSERT_EQ(to_alice.size(), 1u);
    // The payer's notice has type 4, the receiver's type 3.
    EXPECT_EQ(to_alice[0]["noticetype"], Value(4));
    auto relayed = notices(relayed_on(kCarolRelay));
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0]["transresult"], Value(2000));
    EXPECT_EQ(relayed[0]["ws_vyid"], Value(kCarol));
    EXPECT_TRUE(notices(frames_on(kBobLink)).empty());

    // Drops the frames of the first transfer, so whatever is found afterwards belongs to the
    // refused one. After paying 2.5 Alice has 7.5 left, too little for 50.
    host().forget_sent();
    EXPECT_EQ(as_user(kAlice, "integral_transfer", Value::of({{"tovyid", kCarol}, {"value", "50"}, {"ispush", 1}}))["status"],
              Value(99));
    EXPECT_TRUE(host().sent_ws().empty());
    EXPECT_TRUE(host().sent().empty());
    // Every stored transfer message must still be one of those counted before the refusal.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 7"), int64_t(stored.size()));
}

// Alice has no points here, so making an offer does not depend on her balance.
TEST_P(StatementTest, OffersAreStoredThenAnnounced) {
    Value offered = as_user(kAlice, "integral_transferapply", Value::of({{"fvyid", kBob}, {"tvyid", kCarol}, {"value", 5}}));
    EXPECT_EQ(offered["status"], Value(true));
    auto offers = rows("SELECT sid, fvyid, tvyid, value, status FROM integraltransfer");
    ASSERT_EQ(offers.size(), 1u);
    // The request named Bob as fvyid, but the stored offer carries the caller.
    EXPECT_EQ(numint(offers[0]["fvyid"]), kAlice);
    EXPECT_EQ(numint(offers[0]["value"]), 5);
    EXPECT_EQ(numint(offers[0]["status"]), 0);
    // The message text contains the sid of the stored row, which ties the announcement to its
    // offer.
    EXPECT_GE(count("SELECT COUNT(*) AS n FROM message WHERE type = 7 AND message LIKE ?",
                    {"%" + offers[0]["sid"].as_text() + "%"}),
              1);
    // An offer takes whole points only, although a transfer accepts 2.5. Neither this one nor the
    // offer to user 0 may add a row.
    EXPECT_THROW(as_user(kAlice, "integral_transferapply", Value::of({{"tvyid", kCarol}, {"value", "1.5"}})),
                 std::invalid_argument);
    EXPECT_EQ(as_user(kAlice, "integral_transferapply", Value::of({{"tvyid", 0}, {"value", 1}}))["result"], Value(-1));
    EXPECT_EQ(rows_in("integraltransfer"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ledger, StatementTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
