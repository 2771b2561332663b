// Token wallets on a running node whose chain server is a fake JSON-RPC server on loopback,
// on each test database: logins carry the chain account, first requests made side by side
// keep one wallet, seeds never leave the node in clear, and a payment's message and notices
// reach the users' links.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/cipher.h"
#include "core/lib/db.h"
#include "core/lib/hex.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/fake_chain.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Starts a node wired to a fake chain and follows each operation through to its effects: the HTTP
// reply, the rows in the database, the transactions the chain received and the frames on the
// users' links. Logging in comes first for a user, because the bearer it returns is kept and sent
// with that user's later requests. Replies are also gathered as text, so that one test can search
// them for secrets. The last test replaces the node with one that has no chain and checks what
// still works.
constexpr int64_t kAlice = 5000501;
constexpr int64_t kBob = 5000502;
constexpr int64_t kAdmin = 5000509;

// Holds the node, the fake chain and a second connection to the node's database for looking at
// stored rows. The chain and the database are declared before the node, so they exist before it
// starts and outlast it.
class TokenWallets : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(
            VYNODE_BINARY, "[auth]\ntype = \"jwt\"\nkey = \"chain-e2e-key\"\nurl = \"localhost\"\n"
                           "exempt = [\"fun_loginfortype\"]\nadmins = [" +
                               std::to_string(kAdmin) + "]\n\n" + chain_.toml() + "\n" + toml_database_section(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kAlice, kBob, kAdmin}) add_account(*db_, vyid);
    }
    // The node started again on the same database, without a chain.
    void restart_without_chain() {
        // The old node is destroyed before the new one is built. A plain assignment would start
        // the new process first, and two nodes would be running on one database.
        node_.reset();
        node_ = std::make_unique<NodeProcess>(
            VYNODE_BINARY, "[auth]\ntype = \"jwt\"\nkey = \"chain-e2e-key\"\nurl = \"localhost\"\n"
                           "exempt = [\"fun_loginfortype\"]\nadmins = [" +
                               std::to_string(kAdmin) + "]\n\n" + toml_database_section(test_db_));
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    // Must run for a user before chain_op does, since it fills in the bearer that chain_op sends.
    // After a restart it is called again to get one from the new node.
    Value login(int64_t vyid) {
        Value reply = login_reply(node_->web_port(), vyid);
        bearers_[vyid] = reply["token"].as_text();
        return reply;
    }
    // Adds the reply to replies_, a plain string without a lock, so this helper is for one thread
    // at a time.
    Value chain_op(int64_t vyid, const std::string& op, Value fields) {
        fields.set("functionname", op);
        Value reply = post_route(node_->web_port(), fields, bearers_[vyid]);
        replies_ += json_write(reply);
        return reply;
    }
    std::string stored_account(int64_t vyid) {
        return db_->first("SELECT account_id FROM userchain WHERE vyid = ?", {vyid}).row["account_id"].as_text();
    }

    FakeChain chain_;
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
    std::string replies_;
};

TEST_P(TokenWallets, ALoginCarriesItsChainAccountAndSeedsStayInside) {
    Value reply = login(kAlice);
    std::string account = stored_account(kAlice);
    ASSERT_FALSE(account.empty());
    EXPECT_EQ(reply["data"]["ischainsql"], Value(true));
    EXPECT_EQ(reply["data"]["chainsqlaccount"], Value(account));
    EXPECT_EQ(login(kAlice)["data"]["chainsqlaccount"], Value(account));  // the same wallet again
    // Two logins have been made by now and the chain has created one wallet, so the second login
    // reused the stored one.
    EXPECT_EQ(chain_.minted(), 1);

    // An administrator's twenty first requests for Bob at once: one wallet, one top-up.
    login(kAdmin);
    // The answers are sized beforehand and each thread writes to its own slot, so no lock is
    // needed. The threads call post_route directly because chain_op would have them all appending
    // to replies_. The administrator's login above has already put the bearer in the map.
    std::vector<Value> answers(20);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] {
            answers[i] = post_route(node_->web_port(), Value::of({{"functionname", "getchainaccount"}, {"vyid", kBob}}),
                                    bearers_[kAdmin]);
        });
    for (std::thread& t : threads) t.join();
    std::string bob = stored_account(kBob);
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM userchain WHERE vyid = ?", {kBob}).row["n"]), 1);
    for (const Value& answer : answers) {
        ASSERT_EQ(answer["result"], Value(true)) << json_write(answer);
        // The data field is JSON held as text inside the JSON reply, so it has to be parsed a
        // second time.
        EXPECT_EQ(json_read(answer["data"].as_text()).value["result"]["account_data"]["Account"], Value(bob));
        replies_ += json_write(answer);
    }
    int64_t top_ups = 0;
    // Top-ups are recognised by their destination, which leaves out the one made for Alice's
    // wallet. params counts from 1, so this is its first entry.
    for (const Value& submit : chain_.calls("submit"))
        if (submit["params"][1]["tx_json"]["Destination"] == Value(bob)) ++top_ups;
    EXPECT_EQ(top_ups, 1);
    // A single top-up gives the whole 1,000,000,000; a second one would show in the balance as
    // well.
    EXPECT_EQ(chain_.balance(bob), 1'000'000'000);

    // The stored seed is sealed: it deciphers to the chain's, and no reply or console line
    // holds a seed, a master key or the sealing key.
    Value row = db_->first("SELECT master_seed, master_key FROM userchain WHERE vyid = ?", {kBob}).row;
    std::string key = fromhex(FakeChain::kSeedKeyHex).value();
    EXPECT_NE(row["master_seed"].as_text(), chain_.secret_of(bob));
    // Being different from the secret is not enough, as a damaged value would be too; opening it
    // with the key must give back the exact seed.
    EXPECT_EQ(unseal(row["master_seed"].as_text(), key), chain_.secret_of(bob));
    // The searched text joins the gathered replies, Alice's login reply and the node's console.
    // The list below includes the sealed form of Bob's seed, so even that must not be sent out or
    // printed.
    std::string said = replies_ + json_write(reply) + node_->output();
    for (const std::string& secret : {std::string("sSeedOfWallet"), std::string("MASTER KEY"), std::string(FakeChain::kSeedKeyHex),
                                      std::string(FakeChain::kRootSecret), row["master_seed"].as_text()})
        EXPECT_EQ(said.find(secret), std::string::npos) << secret;
}

TEST_P(TokenWallets, APaymentReachesBothUsersLinksOnlyWhenTheChainTookIt) {
    login(kAlice);
    login(kBob);
    // Both links are bound before the payment is made, so they are there to receive what it
    // pushes.
    Link alice = bind_link(node_->web_port(), bearers_[kAlice], "alice-phone");
    Link bob = bind_link(node_->web_port(), bearers_[kBob], "bob-phone");
    Value paid = Value::of({{"matter", "午餐"}, {"remark", "谢谢"}, {"amount", 2500}, {"type", 2}});
    // The request names Bob as fromvyid although Alice sends it. The message below must still show
    // Alice as the sender, so the payer is taken from the bearer and not from this field.
    Value reply = chain_op(kAlice, "chainpaymentforvyid",
                           Value::of({{"fromvyid", kBob}, {"vyid", kBob}, {"amount", 2500}, {"matter", "午餐"},
                                      {"remark", "谢谢"}, {"ispush", 1}}));
    EXPECT_EQ(reply["cmd"], Value("fun"));
    EXPECT_EQ(reply["op"], Value("chainpaymentforvyid"));
    ASSERT_EQ(reply["result"], Value(true)) << json_write(reply);
    // The top-up of 1,000,000,000 plus the 2,500 just paid.
    EXPECT_EQ(chain_.balance(stored_account(kBob)), 1'000'002'500);

    Value message = bob.next();
    EXPECT_EQ(message["type"], Value(7)) << json_write(message);
    EXPECT_EQ(message["vyid"], Value(kAlice));
    EXPECT_EQ(message["msg"], paid);
    EXPECT_EQ(bob.next(), Value::of({{"cmd", "msg"}, {"op", "paymentnotice"}, {"tovyid", kBob}, {"noticetype", 1},
                                     {"Amount", 2500}, {"msg", paid}}));
    // The payer gets the same kind of message, but the notice types differ: 2 for the one who
    // paid, 1 for the one who was paid.
    EXPECT_EQ(alice.next()["type"], Value(7));
    EXPECT_EQ(alice.next()["noticetype"], Value(2));

    // Refused by the chain: nothing reaches the links; the next frame is the marker message.
    chain_.refuse_submits(true);
    EXPECT_EQ(chain_op(kAlice, "chainpaymentforvyid", Value::of({{"vyid", kBob}, {"amount", 5}, {"ispush", 1}}))["result"],
              Value(false));
    // Frames that must not come cannot be waited for, so an ordinary message is sent after the
    // refused payment. If the payment had pushed something, that would be read in place of the
    // marker.
    Value marker = Value::of({{"functionname", "msg_send"}, {"tovyid", kBob}, {"msg_type", 0}, {"msg", "marker"}});
    ASSERT_EQ(post_route(node_->web_port(), marker, bearers_[kAlice])["code"], Value(0));
    EXPECT_EQ(bob.next()["msg"], Value("marker"));
    EXPECT_EQ(alice.next()["msg"], Value("marker"));
}

TEST_P(TokenWallets, AnExchangeMovesPointsAndPaysFromTheFund) {
    login(kAlice);
    login(kAdmin);
    // A value of 1.5 gives 150 points: after the exchange of 100 below, 50.000000 are left, and
    // user 501 holds the 100 that were given up.
    ASSERT_EQ(chain_op(kAdmin, "integral_recharge", Value::of({{"vyid", kAlice}, {"value", 1.5}}))["status"], Value(true));
    Value reply = chain_op(kAlice, "integraltochainamount", Value::of({{"integral", 100}}));
    ASSERT_EQ(reply["result"], Value(true)) << json_write(reply);
    EXPECT_EQ(chain_op(kAlice, "integral_getintegralforvyid", Value::record())["balance"], Value("50.000000"));
    EXPECT_EQ(chain_op(kAdmin, "integral_getintegralforvyid", Value::of({{"vyid", 501}}))["balance"], Value("100.000000"));
    // The most recent submit is the exchange itself. It pays from the wallet of user 300, and 100
    // points become an Amount of 1000000, or 10000 for each point.
    const Value tx = chain_.calls("submit").back()["params"][1]["tx_json"];
    EXPECT_EQ(tx["Account"], Value(stored_account(300)));
    EXPECT_EQ(tx["Destination"], Value(stored_account(kAlice)));
    EXPECT_EQ(tx["Amount"], Value("1000000"));
    Value error = chain_op(kAlice, "integraltochainamount", Value::of({{"integral", "0.04"}}));
    EXPECT_EQ(error["cmd"], Value("error")) << json_write(error);
}

TEST_P(TokenWallets, WithTheChainOffTheSummaryHasItsTotalsAndTheExchangeTakesNoPoints) {
    restart_without_chain();
    // The stored bearer belongs to this new login. The flag ischainsql must be present and false,
    // while the account field must be missing altogether.
    Value reply = login(kAlice);
    EXPECT_EQ(reply["data"]["ischainsql"], Value(false));
    EXPECT_FALSE(reply["data"].has("chainsqlaccount"));
    Value summary = chain_op(kAlice, "getchainmain", Value::record());
    EXPECT_EQ(summary["result"], Value(true));
    // The three shares add up to the issue total: 20, 30 and 50 million million make 100 million
    // million. The remainders are 0 because there is no chain to ask.
    EXPECT_EQ(json_read(summary["data"].as_text()).value,
              Value::of({{"issuetotal", int64_t(100000000000000)},
                         {"stafftotal", int64_t(20000000000000)},
                         {"investtotal", int64_t(30000000000000)},
                         {"usertotal", int64_t(50000000000000)},
                         {"staffremainder", 0},
                         {"investremainder", 0},
                         {"userremainder", 0}}));
    login(kAdmin);
    // Alice receives 100 points, more than the 10 she tries to exchange, so the failure cannot
    // come from a low balance.
    ASSERT_EQ(chain_op(kAdmin, "integral_recharge", Value::of({{"vyid", kAlice}, {"value", 1}}))["status"], Value(true));
    int64_t vouchers = numint(db_->first("SELECT COUNT(*) AS n FROM integralvoucher").row["n"]);
    Value exchange = chain_op(kAlice, "integraltochainamount", Value::of({{"integral", 10}}));
    EXPECT_EQ(exchange["result"], Value(false));
    EXPECT_EQ(exchange["data"], Value(R"({"result":{"status":"error","err":"No chainsql server"}})"));
    // The unchanged count shows that the failed exchange left no voucher behind, and the full
    // balance after it shows that no points were taken.
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM integralvoucher").row["n"]), vouchers);
    EXPECT_EQ(chain_op(kAlice, "integral_getintegralforvyid", Value::record())["balance"], Value("100.000000"));
    // The fake chain is still running and the first node was set up to use it, so an empty list
    // means that neither node sent it anything during this test.
    EXPECT_TRUE(chain_.bodies().empty());
}

INSTANTIATE_TEST_SUITE_P(TokenWallets, TokenWallets, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
