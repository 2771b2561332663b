// The chain client against a fake chain server on loopback, on both databases: request
// bodies, the shared reply test and its faults, wallets made once and sealed, payments with
// their message and notices, the exchange of points, reads and the stock summary.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/lib/cipher.h"
#include "core/lib/hex.h"
#include "ledger/chain_exchange.h"
#include "ledger/chain_queries.h"
#include "ledger/chain_tables.h"
#include "ledger/chain_wallets.h"
#include "ledger/ledger_fixture.h"
#include "support/fake_chain.h"

namespace vy::test {
namespace {

// SetUp gives both users an account named "user 7001" and "user 7002", and the read test compares
// names against that text. 7999 has no account and serves as the unknown payee, so no test here
// may add it.
constexpr int64_t kAlice = 7001;
constexpr int64_t kBob = 7002;
// Replies carry the chain's answer as text, so this is compared character by character: key order
// and the lack of spaces count.
constexpr const char* kChainOff = R"({"result":{"status":"error","err":"No chainsql server"}})";
// The data expected in place of the reply text when the fake chain answers with the Forbidden
// fault.
constexpr const char* kForbidden = "没有操作权限";

// The JSON text of a body, so that a comparison pins its key order too.
std::string ordered(const std::string& body) { return json_write(json_read(body).value); }
// Writes the value as it was built, without a parse, so an expected body must list its keys in the
// order the client sends them.
std::string ordered(const Value& body) { return json_write(body); }

// Type and data are passed through as given, so the caller must encode them first: the text
// "matter" goes in as 6D6174746572.
Value memo(const char* type, const char* data) {
    return Value::of({{"Memo", Value::of({{"MemoType", type}, {"MemoData", data}})}});
}

// Builds the submit request expected for one payment. The units are the chain's own, a million to
// a token, so 1000 tokens are 1'000'000'000, and they go out as decimal text, not as a number.
Value submit_body(const std::string& secret, const std::string& from, const std::string& to, int64_t units,
                  const char* matter_hex, const char* remark_hex) {
    // The key order is part of the expectation, because the tests compare through ordered().
    // Sorting or regrouping these keys breaks tests even though the JSON means the same.
    Value tx = Value::of({{"Account", from},
                          {"Amount", std::to_string(units)},
                          {"Destination", to},
                          {"TransactionType", "Payment"},
                          {"Memos", Value::list({memo("6D6174746572", matter_hex), memo("72656D61726B", remark_hex)})}});
    return Value::of({{"method", "submit"},
                      {"params", Value::list({Value::of(
                                     {{"offline", false}, {"secret", secret}, {"tx_json", tx}, {"fee_mult_max", 1}})})}});
}

// Adds a fake chain and two users to the ledger fixture. GoogleTest builds a new fixture object
// for each test and database, so recorded requests, faults and balances never carry over from one
// test to the next.
class ChainTest : public LedgerTest {
protected:
    // The base must be set up first, since adding users needs its database. The chain settings
    // come last and point the node at this test's own server.
    void SetUp() override {
        LedgerTest::SetUp();
        for (int64_t vyid : {kAlice, kBob}) add_user(vyid, "user " + std::to_string(vyid));
        chain_on();
    }
    // The chain settings, changed by `edit` first.
    void chain_on(const std::function<void(Value&)>& edit = nullptr, int64_t timeout_seconds = 30) {
        // The block is built anew from the fake server's settings on each call, so edits do not
        // add up: a later chain_on() undoes whatever an earlier one removed or changed, the
        // timeout included.
        Value block = read_settings_toml(chain_.toml(1000, timeout_seconds)).value["chainsqlserver"];
        if (edit) edit(block);
        set_setting("chainsqlserver", block);
    }
    // Returns the stored wallet or, on a user's first call, proposes one, stores it and pays its
    // top-up. With a working chain that first call leaves two requests behind, which tests that
    // count requests must allow for.
    ChainWallet wallet(int64_t vyid) { return getchainsqlaccount(node(), vyid); }
    // A wallet made and its top-up left behind.
    std::string account_of_wallet(int64_t vyid) { return wallet(vyid).account_id; }
    // Counts the wallets kept in the database, not the accounts the fake chain has proposed; the
    // two can differ when a proposal is not kept.
    int64_t wallets_stored() { return count("SELECT COUNT(*) AS n FROM userchain"); }
    // Runs an op as `caller`, checks that the reply names that op, then strips "cmd" and "op" so
    // that the rest can be compared whole. A reply with neither result nor data therefore equals
    // an empty record. An exception from the op passes through, so tests that expect one call
    // as_user() directly.
    Value chain_op(int64_t caller, const std::string& op, Value data) {
        Value reply = as_user(caller, op, std::move(data));
        EXPECT_EQ(reply["op"], Value(op)) << json_write(reply);
        reply.remove("cmd");
        reply.remove("op");
        return reply;
    }
    // The settings hold the key as hex digits, while unseal() takes the raw bytes.
    std::string seed_key() { return fromhex(FakeChain::kSeedKeyHex).value(); }

    // As a member it is constructed before SetUp() runs, which chain_on() relies on when it asks
    // for the server's settings.
    FakeChain chain_;
};

// Follows one wallet through its whole life: proposal, top-up, sealed row, and a second request
// answered from that row.
TEST_P(ChainTest, ANewWalletIsProposedStoredSealedAndToppedUpOnce) {
    ChainWallet made = wallet(kAlice);
    ASSERT_TRUE(made.ok());
    // The caller gets the seed in the clear, ready for signing; only the stored copy is sealed.
    EXPECT_EQ(made.seed, chain_.secret_of(made.account_id));
    std::vector<std::string> bodies = chain_.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    // Compared as raw text rather than through ordered(), so the line breaks and indentation of
    // the request are pinned too.
    EXPECT_EQ(bodies[0], "{\n  \"method\":\"wallet_propose\",\n  \"params\":[]\n}");
    // The top-up: 1000 tokens from the root, both memo types with empty data.
    EXPECT_EQ(ordered(bodies[1]),
              ordered(submit_body(FakeChain::kRootSecret, FakeChain::kRoot, made.account_id, 1'000'000'000, "", "")));
    EXPECT_EQ(chain_.requests()[0].header("Content-Type"), "application/json");
    EXPECT_EQ(chain_.balance(made.account_id), 1'000'000'000);

    Value row = db().first("SELECT * FROM userchain WHERE vyid = ?", {kAlice}).row;
    EXPECT_EQ(row["account_id"], Value(made.account_id));
    EXPECT_EQ(row["public_key"], Value("aPublic1"));
    for (const char* column : {"master_seed", "master_key"})
        EXPECT_EQ(row[column].as_text().find("OfWallet"), std::string::npos) << column;
    // Opening the columns with the configured key must give back exactly what the chain handed
    // out; otherwise the wallet could be stored but never used to pay.
    EXPECT_EQ(unseal(row["master_seed"].as_text(), seed_key()), made.seed);
    EXPECT_EQ(unseal(row["master_key"].as_text(), seed_key()), "MASTER KEY OF 1");

    // Stored: no chain request, even with the chain off.
    chain_on([](Value& block) { block.set("ischainsql", false); });
    // With the switch off no new wallet could be proposed, so getting the same account again shows
    // that it came from the row. The request count staying at 2 also rules out a second top-up.
    EXPECT_EQ(wallet(kAlice).account_id, made.account_id);
    EXPECT_EQ(chain_.bodies().size(), 2u);
}

// Twenty threads ask for the same user's first wallet at once. All must end up with the account
// that was stored, including those that lost the race.
TEST_P(ChainTest, ParallelFirstRequestsKeepOneWalletAndOneTopUp) {
    // Sized before the threads start: each thread writes its own element, so no lock is needed and
    // the vector never reallocates under them.
    std::vector<std::string> accounts(20);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing `i` while the threads run.
    for (size_t i = 0; i < accounts.size(); ++i)
        threads.emplace_back([&, i] { accounts[i] = wallet(kAlice).account_id; });
    // The results may be read only after every thread has been joined.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wallets_stored(), 1);
    std::string stored = db().first("SELECT account_id FROM userchain").row["account_id"].as_text();
    for (const std::string& account : accounts) EXPECT_EQ(account, stored);
    // The number of proposals is left open, since a losing thread may have proposed an account
    // that was then dropped. A second top-up would pay out tokens twice, so that count is pinned
    // to one.
    std::vector<Value> submits = chain_.calls("submit");
    ASSERT_EQ(submits.size(), 1u);
    // Value lists count from 1, so ["params"][1] is the first and only parameter, while the
    // std::vector around it counts from 0. The same holds for the list indexes in the tests below.
    EXPECT_EQ(submits[0]["params"][1]["tx_json"]["Destination"], Value(stored));
}

// Alice's wallet is made while the key is still good, so the test covers both refusals: making a
// wallet for Bob and opening the one Alice already has.
TEST_P(ChainTest, WithoutASealingKeyNoWalletIsMadeOrRead) {
    std::string made = account_of_wallet(kAlice);
    size_t before = chain_.bodies().size();
    // A key can fail by its length or by its digits: "abcd" is too short, while the last one has
    // the full 64 characters but starts with two that are not hex.
    for (const char* key : {"", "abcd", "zz0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}) {
        chain_on([&](Value& block) { block.set("seed_key", key); });
        EXPECT_FALSE(wallet(kBob).ok()) << key;
        EXPECT_FALSE(wallet(kAlice).ok()) << key;
    }
    // This key is well formed, so the failure has to come from opening Alice's row and not from
    // reading the setting.
    chain_on([&](Value& block) { block.set("seed_key", std::string(64, 'f')); });
    EXPECT_FALSE(wallet(kAlice).ok());  // sealed under another key
    // The key must be checked before a proposal is sent. Otherwise the chain would hold an account
    // whose seed could not be stored.
    EXPECT_EQ(chain_.bodies().size(), before);
    EXPECT_EQ(wallets_stored(), 1);
}

// Each case breaks one setting and expects its own error text. A missing server address and an
// empty one are told apart.
TEST_P(ChainTest, TheTransportFailsBeforeSendingWhenTheChainIsNotThere) {
    struct Case {
        const char* name;
        std::function<void(Value&)> edit;
        const char* err;
    } cases[] = {
        {"switch absent", [](Value& b) { b.remove("ischainsql"); }, "No chainsql server"},
        {"switch false", [](Value& b) { b.set("ischainsql", false); }, "No chainsql server"},
        {"no server", [](Value& b) { b.remove("chainsqlip"); }, "No set serverip"},
        {"empty server", [](Value& b) { b.set("chainsqlip", ""); }, "serverip is null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chain_on(c.edit);
        // The failure has the shape of a real chain reply and arrives as text in "data". For the
        // two switch cases it is the same text as kChainOff.
        std::string text = std::string(R"({"result":{"status":"error","err":")") + c.err + "\"}}";
        EXPECT_EQ(chain_op(kAlice, "getchainaccount", Value::of({{"vyid", kAlice}})),
                  Value::of({{"result", false}, {"data", text}}));
        // Neither user has a wallet yet, and the payment hands on the same error text instead of
        // wording one of its own.
        EXPECT_EQ(chain_op(kAlice, "chainPayment", Value::of({{"vyid", kBob}, {"amount", 5}})),
                  Value::of({{"result", false}, {"data", text}}));
    }
    // Checked after all cases together: no request went out, and no wallet, message or notice was
    // left behind by a failed payment.
    EXPECT_TRUE(chain_.bodies().empty());
    EXPECT_EQ(wallets_stored(), 0);
    EXPECT_EQ(rows_in("message"), 0);
    EXPECT_TRUE(host().sent_ws().empty());
}

// Three outcomes are kept apart: a reply that parses gives a result with the reply text, a
// connection that fails gives false for both fields, and a reply that is not JSON throws.
TEST_P(ChainTest, TheReplyTestSortsEveryAnswer) {
    // Made before any fault is set, because making a wallet needs a chain that answers properly.
    std::string account = account_of_wallet(kAlice);
    struct Case {
        const char* name;
        FakeChain::Fault fault;
        Value result;  // absent: the error reply
        Value data;    // absent: the reply text as it came
    } cases[] = {
        {"success", FakeChain::Fault::None, true, Value()},
        {"forbidden", FakeChain::Fault::Forbidden, false, kForbidden},
        {"not JSON", FakeChain::Fault::NotJson, Value(), Value()},
        {"status error", FakeChain::Fault::StatusError, false, Value()},
        {"late", FakeChain::Fault::Late, false, false},
        {"hung up", FakeChain::Fault::HangUp, false, false},
    };
    // One second instead of the default 30, so that the late case runs into the timeout quickly.
    chain_on(nullptr, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chain_.set_fault(c.fault, 2500);
        // An absent result marks the case that throws. There is no ChainResult to compare then,
        // hence the `continue`.
        if (c.result.is_absent()) {
            EXPECT_THROW(account_info(node().settings, account), std::runtime_error);
            EXPECT_FALSE(wallet_propose(node().settings).ok());  // a failure there, not an error
            continue;
        }
        ChainResult got = account_info(node().settings, account);
        EXPECT_EQ(got.result, c.result);
        // A `false` in the table counts as present, so "late" and "hung up" are compared with
        // false itself. Where data is absent the text is parsed instead: "status error" has the
        // result false, so its status must read "error".
        if (c.data.is_present())
            EXPECT_EQ(got.data, c.data);
        else
            EXPECT_EQ(json_read(got.data.as_text()).value["result"]["status"], Value(c.result.truthy() ? "success" : "error"));
    }
    chain_.set_fault(FakeChain::Fault::None);
    // Nothing listens on this port, so the connection itself is refused. The outcome must match a
    // timeout: false for both fields.
    chain_on([](Value& b) { b.set("chainsqlip", "http://127.0.0.1:" + std::to_string(unused_loopback_port())); });
    ChainResult closed = account_info(node().settings, account);
    EXPECT_EQ(closed.result, Value(false));
    EXPECT_EQ(closed.data, Value(false));
}

// Bad input is refused in two ways: a fraction throws, as a number or as text, while a zero,
// negative or missing amount and an unknown payee get an ordinary reply with a reason.
TEST_P(ChainTest, AmountsAndPayeesAreCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        Value fields;
        Value reply;  // absent: the error reply
    } cases[] = {
        {"a fraction", Value::of({{"vyid", kBob}, {"amount", 2.5}}), Value()},
        {"a fraction as text", Value::of({{"vyid", kBob}, {"amount", "2.5"}}), Value()},
        {"zero", Value::of({{"vyid", kBob}, {"amount", 0}}),
         Value::of({{"result", false}, {"data", "amount must be above 0"}})},
        {"negative", Value::of({{"vyid", kBob}, {"amount", "-3"}}),
         Value::of({{"result", false}, {"data", "amount must be above 0"}})},
        {"no amount", Value::of({{"vyid", kBob}}), Value::of({{"result", false}, {"data", "amount must be above 0"}})},
        {"payee 0", Value::of({{"vyid", 0}, {"amount", 5}}), Value::of({{"result", false}, {"data", "payee unknown"}})},
        {"payee without an account", Value::of({{"vyid", 7999}, {"amount", 5}}),
         Value::of({{"result", false}, {"data", "payee unknown"}})},
    };
    // Both payment ops must follow the same rules, so the whole table runs through each.
    for (const char* op : {"chainPayment", "chainpaymentforvyid"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(op) + ": " + c.name);
            if (c.reply.is_absent())
                EXPECT_THROW(as_user(kAlice, op, c.fields), std::invalid_argument);
            else
                EXPECT_EQ(chain_op(kAlice, op, c.fields), c.reply);
        }
    // The chain is switched on here, so an empty log shows that the checks come before the payer's
    // wallet is looked up; otherwise Alice's first payment would have proposed one.
    EXPECT_TRUE(chain_.bodies().empty());
    EXPECT_EQ(wallets_stored(), 0);
}

// Runs payments in sequence on the same two wallets: one taken, one refused, two that fail after
// an answer, and one through chainPayment. The message count of 2 from the first must hold to the
// end.
TEST_P(ChainTest, APaymentSendsItsMessageAndNoticesOnlyOnceTheChainTookIt) {
    // The numbers are connections: frames_on(11) later reads what was sent to Alice, and
    // frames_on(21) what was sent to Bob.
    bind(kAlice, {{"alice-phone", 11}});
    bind(kBob, {{"bob-phone", 21}});
    // Both wallets are made up front, so their proposals and top-ups are already in the count
    // taken next and the payment adds exactly one request.
    std::string alice = account_of_wallet(kAlice), bob = account_of_wallet(kBob);
    size_t before = chain_.bodies().size();
    // The payer is the token's user, whatever `fromvyid` says.
    Value reply = chain_op(kAlice, "chainpaymentforvyid",
                           Value::of({{"fromvyid", kBob}, {"vyid", kBob}, {"amount", 3000}, {"matter", "matter"},
                                      {"remark", "转账"}, {"ispush", 1}}));
    EXPECT_EQ(reply["result"], Value(true)) << json_write(reply);
    EXPECT_EQ(json_read(reply["data"].as_text()).value["result"]["engine_result"], Value("tesSUCCESS"));
    ASSERT_EQ(chain_.bodies().size(), before + 1);
    // The amount is passed on unscaled: 3000 in the request is 3000 units on the chain. The
    // exchange of points, by contrast, multiplies.
    EXPECT_EQ(ordered(chain_.bodies().back()),
              ordered(submit_body(chain_.secret_of(alice), alice, bob, 3000, "6D6174746572", "E8BDACE8B4A6")));
    // The top-up of 1'000'000'000 plus the 3000 units paid.
    EXPECT_EQ(chain_.balance(bob), 1'000'003'000);

    // The same record is the text of the stored message and the "msg" of the notice. Its own type
    // is 2, whereas the message row that carries it has type 7.
    Value paid = Value::of({{"matter", "matter"}, {"remark", "转账"}, {"amount", 3000}, {"type", 2}});
    std::vector<Value> messages = rows("SELECT * FROM message WHERE sendvyid = ? AND tovyid = ?", {kAlice, kBob});
    ASSERT_EQ(messages.size(), 2u);  // the sender's copy and the receiver's
    EXPECT_EQ(numint(messages[0]["type"]), 7);
    EXPECT_EQ(json_read(messages[0]["message"].as_text()).value, paid);
    // The notice type tells the sides apart: 1 for the one who receives the tokens, 2 for the one
    // who pays.
    auto notice = [&](int64_t to, int64_t type) {
        return Value::of({{"cmd", "msg"}, {"op", "paymentnotice"}, {"tovyid", to}, {"noticetype", type},
                          {"Amount", 3000}, {"msg", paid}});
    };
    std::vector<Value> bob_frames = frames_on(21), alice_frames = frames_on(11);
    // The order matters: the pushed message comes first and the payment notice second.
    ASSERT_EQ(bob_frames.size(), 2u);
    EXPECT_EQ(bob_frames[0]["msg"], paid);
    EXPECT_EQ(bob_frames[1], notice(kBob, 1));
    ASSERT_EQ(alice_frames.size(), 2u);
    EXPECT_EQ(alice_frames[1], notice(kAlice, 2));

    // Refused by the chain: no message, no notice.
    host().forget_sent();
    chain_.refuse_submits(true);
    reply = chain_op(kAlice, "chainpaymentforvyid", Value::of({{"vyid", kBob}, {"amount", 5}, {"ispush", 1}}));
    EXPECT_EQ(reply["result"], Value(false));
    EXPECT_EQ(rows("SELECT * FROM message").size(), 2u);
    EXPECT_TRUE(host().sent_ws().empty());

    // Taken but not applied, or refused with the request echoed: a failure, and no reply holds
    // the payer's secret.
    chain_.refuse_submits(false);
    // Refusals were switched off just before, so each failure here comes from the fault alone.
    for (FakeChain::Fault fault : {FakeChain::Fault::NotApplied, FakeChain::Fault::EchoesRequest}) {
        chain_.set_fault(fault);
        reply = chain_op(kAlice, "chainpaymentforvyid", Value::of({{"vyid", kBob}, {"amount", 5}, {"ispush", 1}}));
        EXPECT_EQ(reply["result"], Value(false)) << json_write(reply);
        EXPECT_EQ(json_write(reply).find(chain_.secret_of(alice)), std::string::npos) << json_write(reply);
        EXPECT_EQ(rows("SELECT * FROM message").size(), 2u);
        EXPECT_TRUE(host().sent_ws().empty());
    }
    // The fault stays set until it is cleared, and the next payment has to succeed.
    chain_.set_fault(FakeChain::Fault::None);

    // Without matter and remark both memos are "转账"; chainPayment never pushes a message.
    host().forget_sent();
    EXPECT_EQ(chain_op(kAlice, "chainPayment", Value::of({{"vyid", kBob}, {"amount", 7}}))["result"], Value(true));
    EXPECT_EQ(ordered(chain_.bodies().back()),
              ordered(submit_body(chain_.secret_of(alice), alice, bob, 7, "E8BDACE8B4A6", "E8BDACE8B4A6")));
    EXPECT_EQ(rows("SELECT * FROM message").size(), 2u);
    // One frame instead of two: Bob still gets the notice of the payment, but no message.
    EXPECT_EQ(frames_on(21).size(), 1u);
}

// Points move from Alice to account 501, and tokens move from the fund user's wallet to hers.
// After every failure both point balances must stand where they stood before the request.
TEST_P(ChainTest, AnExchangeTakesPointsOnlyForTokensPaid) {
    fund(kAlice, "150");
    // Making both wallets first keeps their top-ups out of the submits counted below.
    std::string fund_wallet = account_of_wallet(kFundUser), alice = account_of_wallet(kAlice);
    size_t before = chain_.calls("submit").size();
    // The "vyid" in the request has no effect: the tokens go to the caller's own wallet, as the
    // Destination check shows.
    Value reply = chain_op(kAlice, "integraltochainamount", Value::of({{"vyid", kBob}, {"integral", 100}}));
    EXPECT_EQ(reply["result"], Value(true)) << json_write(reply);
    // 150 funded less 100 exchanged leaves 50, and the same 100 arrive at account 501.
    EXPECT_EQ(balance(kAlice), points("50"));
    EXPECT_EQ(balance(501), points("100"));
    std::vector<Value> submits = chain_.calls("submit");
    ASSERT_EQ(submits.size(), before + 1);
    const Value& tx = submits.back()["params"][1]["tx_json"];
    EXPECT_EQ(tx["Account"], Value(fund_wallet));
    EXPECT_EQ(tx["Destination"], Value(alice));
    // 100 points become 1000000 units, so one point buys 10000 units, a hundredth of a token.
    EXPECT_EQ(tx["Amount"], Value("1000000"));
    EXPECT_EQ(memo_text(tx["Memos"][1]["Memo"]["MemoData"]), "积分兑换VYB");

    // More than the balance: the voucher is refused, both fields absent, nothing sent.
    EXPECT_EQ(chain_op(kAlice, "integraltochainamount", Value::of({{"integral", 51}})), Value::record());
    // These throw before any points move. Not every decimal is refused, since "20.5" below gets as
    // far as the payment.
    for (Value integral : {Value("0.04"), Value(0), Value(-5), Value("x")})
        EXPECT_THROW(as_user(kAlice, "integraltochainamount", Value::of({{"integral", integral}})), std::invalid_argument);
    // Neither the request above the balance nor the malformed ones reached the chain.
    EXPECT_EQ(chain_.calls("submit").size(), before + 1);

    // A failed payment gives the points back.
    chain_.refuse_submits(true);
    EXPECT_EQ(chain_op(kAlice, "integraltochainamount", Value::of({{"integral", "20.5"}}))["result"], Value(false));
    EXPECT_EQ(balance(kAlice), points("50"));
    EXPECT_EQ(balance(501), points("100"));
    // So does a payment whose reply cannot be read, which ends in the error reply.
    chain_.refuse_submits(false);
    chain_.set_fault(FakeChain::Fault::NotJson);
    // The exception must not skip the return of the points, which is why the balances are checked
    // again afterwards.
    EXPECT_THROW(as_user(kAlice, "integraltochainamount", Value::of({{"integral", 10}})), std::runtime_error);
    chain_.set_fault(FakeChain::Fault::None);
    EXPECT_EQ(balance(kAlice), points("50"));
    EXPECT_EQ(balance(501), points("100"));

    // With the chain off: its failure and no voucher.
    int64_t vouchers = rows_in("integralvoucher");
    // An empty block has no switch, which counts as the chain being off.
    set_setting("chainsqlserver", Value::record());
    EXPECT_EQ(chain_op(kAlice, "integraltochainamount", Value::of({{"integral", 10}})),
              Value::of({{"result", false}, {"data", kChainOff}}));
    // Compared with the count taken just before, because the exchanges above have already left
    // vouchers. An equal count shows that the chain is tested before a voucher is made.
    EXPECT_EQ(rows_in("integralvoucher"), vouchers);
    EXPECT_EQ(balance(kAlice), points("50"));
}

TEST_P(ChainTest, AWorkRewardIsPaidFromTheFund) {
    bind(kBob, {{"bob-phone", 21}});
    std::string fund_wallet = account_of_wallet(kFundUser);
    // The last two arguments reach the chain in reverse: "工作日志", passed last, becomes the first
    // memo, and "日志奖励" the second.
    ChainResult paid = gainforwork(node(), kBob, 20000, "日志奖励", "工作日志");
    EXPECT_TRUE(paid.ok());
    const Value tx = chain_.calls("submit").back()["params"][1]["tx_json"];
    EXPECT_EQ(tx["Account"], Value(fund_wallet));
    EXPECT_EQ(memo_text(tx["Memos"][1]["Memo"]["MemoData"]), "工作日志");
    EXPECT_EQ(memo_text(tx["Memos"][2]["Memo"]["MemoData"]), "日志奖励");
    std::vector<Value> frames = frames_on(21);
    // The only frame is the receiver's notice. A reward stores no message, unlike a payment with
    // "ispush".
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["noticetype"], Value(1));
    EXPECT_EQ(rows_in("message"), 0);
    // An amount of zero is refused here as well, although this call does not come in through a
    // user's request.
    EXPECT_FALSE(gainforwork(node(), kBob, 0, "", "").ok());
}

// Covers what the client adds to or withholds from the chain's raw answers: decoded memos, owners'
// names, dates, and whose account a user may read.
TEST_P(ChainTest, ReadsNameOwnersDecodeMemosAndKeepPaymentsOnly) {
    std::string alice = account_of_wallet(kAlice), bob = account_of_wallet(kBob);
    // The history before any user payment: the two top-ups only, each with its date.
    Value history = json_read(chain_op(kAlice, "getchaintx_history", Value::of({{"reccount", 3}}))["data"].as_text()).value;
    ASSERT_EQ(history["txs"].size(), 2u);
    EXPECT_EQ(history["status"], Value("success"));
    // A list is walked as a record of position and value; `at` is the position and is not needed
    // here.
    for (const auto& [at, tx] : history["txs"].as_record()) {
        EXPECT_EQ(tx["TransactionType"], Value("Payment"));
        EXPECT_TRUE(tx["date"].is_integer());
    }
    ASSERT_EQ(chain_op(kAlice, "chainpaymentforvyid",
                       Value::of({{"vyid", kBob}, {"amount", 9}, {"matter", "午餐"}, {"remark", "谢谢"}}))["result"],
              Value(true));

    // Another user's transactions are the token user's own unless an administrator asks.
    Value own = chain_op(kBob, "getchaingetaccount_tx", Value::of({{"vyid", kAlice}}));
    // Bob asks for Alice's transactions and gets his own. Both users took part in the payment, so
    // it is the second entry, Bob's top-up, that tells the two lists apart.
    ASSERT_EQ(own["result"], Value(true)) << json_write(own);
    Value txs = json_read(own["data"].as_text()).value["result"]["transactions"];
    ASSERT_EQ(txs.size(), 2u);  // the payment, newest first, and Bob's top-up
    const Value& payment = txs[1]["tx"];
    // These fields are not part of what was submitted: the client decodes the hex memos into them.
    // The text sent as "remark" comes back under "remarks".
    EXPECT_EQ(payment["matter"], Value("午餐"));
    EXPECT_EQ(payment["remarks"], Value("谢谢"));
    EXPECT_EQ(payment["AccountVyName"], Value("user 7001"));
    EXPECT_EQ(payment["DestinationVyName"], Value("user 7002"));
    EXPECT_EQ(txs[2]["tx"]["AccountVyName"], Value("用户已注销"));  // the root has no owner
    // The top-up's memos carry empty data, which must decode to an empty text rather than leave
    // the field out.
    EXPECT_EQ(txs[2]["tx"]["matter"], Value(""));
    EXPECT_EQ(getvynameforaccount(db(), alice), (std::pair<std::string, int64_t>{"user 7001", kAlice}));
    // The same request with different callers: the administrator gets Alice's account, while Bob
    // gets his own.
    Value admins = chain_op(kAdmin, "getchainaccount", Value::of({{"vyid", kAlice}}));
    EXPECT_EQ(json_read(admins["data"].as_text()).value["result"]["account_data"]["Account"], Value(alice));
    Value users = chain_op(kBob, "getchainaccount", Value::of({{"vyid", kAlice}}));
    EXPECT_EQ(json_read(users["data"].as_text()).value["result"]["account_data"]["Account"], Value(bob));

    // Chain copies of messages: the condition is the reader's number, never request text.
    for (const auto& [op, table] : {std::pair{"getchainmessage", "message"}, std::pair{"getchainroommessage", "roommessage"}}) {
        // The text given as "vyid" must not show up in the query; the condition checked below
        // holds the caller's number 7002 instead.
        Value copies = chain_op(kBob, op, Value::of({{"vyid", "1 or 1=1"}}));
        EXPECT_EQ(copies["result"], Value(true));
        // A read takes two requests: g_dbname turns the table's name into the one used in the
        // chain's database, and the query then selects from that name with "t_" in front.
        std::vector<Value> names = chain_.calls("g_dbname");
        EXPECT_EQ(ordered(names.back()),
                  ordered(Value::of({{"method", "g_dbname"},
                                     {"params", Value::list({Value::of({{"account", FakeChain::kData}, {"tablename", table}})})}})));
        EXPECT_EQ(chain_.calls("r_get_sql_admin").back()["params"][1]["sql"],
                  Value(std::string("select * from t_") + FakeChain::kNameInDb + " where sendvyid=7002"));
    }
}

TEST_P(ChainTest, AnEmptyHistoryAndTheSummaryWithTheChainOff) {
    // No wallet has been made in this test, so there is no transaction yet. Even then the text has
    // an empty "txs" list rather than no list.
    EXPECT_EQ(gettx_history(node().settings).data, Value(R"({"status":"success","txs":[]})"));
    set_setting("chainsqlserver", Value::record());
    // Unlike the history below, the summary succeeds with the chain off: the totals are fixed, and
    // the balances it cannot read are reported as 0.
    Value summary = chain_op(kAlice, "getchainmain", Value::record());
    EXPECT_EQ(summary["result"], Value(true));
    // Both sides are written out again, so key order counts while spacing does not. The staff,
    // investor and user totals, 20, 30 and 50 trillion units, add up to the 100 trillion issued.
    EXPECT_EQ(json_write(json_read(summary["data"].as_text()).value),
              json_write(Value::of({{"issuetotal", int64_t(100000000000000)},
                                    {"stafftotal", int64_t(20000000000000)},
                                    {"investtotal", int64_t(30000000000000)},
                                    {"usertotal", int64_t(50000000000000)},
                                    {"staffremainder", 0},
                                    {"investremainder", 0},
                                    {"userremainder", 0}})));
    EXPECT_EQ(chain_op(kAlice, "getchaintx_history", Value::record()), Value::of({{"result", false}, {"data", kChainOff}}));
}

TEST_P(ChainTest, TheSummaryReadsTheStockWallets) {
    Value summary = json_read(getchainmain(node()).data.as_text()).value;
    for (const char* name : {"staffremainder", "investremainder", "userremainder"})
        EXPECT_EQ(summary[name], Value(1'000'000'000)) << name;  // each wallet made with its top-up
    // Reading the summary makes the three stock wallets when they do not exist yet, so this read
    // also writes to the database and pays three top-ups.
    EXPECT_EQ(wallets_stored(), 3);
}

// Checks the requests of the table functions directly, without a user or an op: creating tables,
// inserting rows, and reading by condition, by name and by query.
TEST_P(ChainTest, ChainTablesAreCreatedWrittenAndReadByTheDataAccount) {
    ASSERT_TRUE(setuptable(node().settings).ok());
    std::vector<Value> creates = chain_.calls("t_create");
    ASSERT_EQ(creates.size(), 2u);
    const Value& first = creates[0]["params"][1];
    EXPECT_EQ(first["secret"], Value(FakeChain::kDataSecret));
    EXPECT_EQ(first["tx_json"]["Account"], Value(FakeChain::kData));
    EXPECT_EQ(first["tx_json"]["Tables"][1]["Table"]["TableName"], Value("message"));
    EXPECT_EQ(first["tx_json"]["OpType"], Value(1));
    EXPECT_EQ(first["tx_json"]["Confidential"], Value(false));
    // The first column is the key: PK and NN are sent as the number 1, not as true.
    EXPECT_EQ(first["tx_json"]["Raw"][1], Value::of({{"field", "id"}, {"type", "int"}, {"length", 11}, {"PK", 1}, {"NN", 1}}));
    EXPECT_EQ(first["tx_json"]["Raw"][4]["field"], Value("tovyid"));
    // The two tables differ in their fourth column: the first is addressed to a user, the second
    // to a room.
    EXPECT_EQ(creates[1]["params"][1]["tx_json"]["Raw"][4]["field"], Value("roomid"));

    Value rows = Value::list({Value::of({{"msgid", "m1"}})});
    // The secret, account and owner are given by the caller here, and the short texts make it
    // visible where each ends up in the request.
    ASSERT_TRUE(tableinsert(node().settings, "s", "a", "o", "message", rows, kRowInsert, "txHash").ok());
    EXPECT_EQ(ordered(chain_.bodies().back()),
              ordered(Value::of({{"method", "r_insert"},
                                 {"params", Value::list({Value::of(
                                                {{"offline", false},
                                                 {"secret", "s"},
                                                 {"tx_json", Value::of({{"TransactionType", "SQLStatement"},
                                                                        {"Account", "a"},
                                                                        {"Owner", "o"},
                                                                        {"Tables", Value::list({Value::of({{"Table", Value::of({{"TableName", "message"}})}})})},
                                                                        {"Raw", rows},
                                                                        {"OpType", 6},
                                                                        {"AutoFillField", "txHash"}})}})})}})));
    ASSERT_TRUE(vychaingettabledata(node().settings, "message", Value::of({{"sendvyid", 1}})).ok());
    const Value get = chain_.calls("r_get").back()["params"][1]["tx_json"];
    // The caller names no owner for this read; the client fills in the data account itself.
    EXPECT_EQ(get["Owner"], Value(FakeChain::kData));
    // The condition is passed as a single record, and the client wraps it in a list for "Raw".
    EXPECT_EQ(get["Raw"], Value::list({Value::of({{"sendvyid", 1}})}));
    EXPECT_EQ(vychaingettablename(node().settings, "message").data, Value(std::string("t_") + FakeChain::kNameInDb));
    chain_.set_fault(FakeChain::Fault::Forbidden);
    // The refusal text replaces the chain's reply here just as it does for account_info(), so the
    // table functions go through the same reply test.
    EXPECT_EQ(vychaingetsqldata(node().settings, "id", "message", "").data, Value(kForbidden));
}

// Runs every test above once for each database label, with the label worked into the test's name.
INSTANTIATE_TEST_SUITE_P(Ledger, ChainTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
