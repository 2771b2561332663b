// The points ledger on a running node, on each test database: users log in through the
// gateway, bind websocket links and call the ledger's operations; the replies, the frames
// the links receive and the ledger's rows are what is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Runs recharges and transfers through a live node and checks the ledger from three sides: the
// reply, the stored rows and the frames on the users' websocket links. Users are logged in on
// first use by bearer(), and the helpers above it wrap one ledger operation each, with the caller
// kept apart from the user the call is about. The first test relies on order: links are bound
// before the transfer, refused calls come before the accepted one, and a marker message at the end
// shows that no additional frame was waiting. The second test compares balances and statements
// with figures worked out by hand for both sides.
constexpr int64_t kAlice = 5000401;
constexpr int64_t kBob = 5000402;
constexpr int64_t kAdmin = 5000409;
constexpr const char* kTransferText = "积分转账";
// The name a statement gives to a counterpart without an account. The tests meet it on the
// recharge line, whose counterpart is 0.
constexpr const char* kGoneUser = "该用户已注销";

// kAdmin is made an administrator by this setting alone; the account is created like the other
// two. Tokens come from the login operation, which is listed as exempt.
std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"points-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\nadmins = [" +
           std::to_string(kAdmin) + "]\n\n" + toml_database_section(db);
}

// What a recharge and a transfer both answer once their voucher is written. Refusals have other
// records, so comparing with this one is enough to know that the call succeeded.
Value voucher_written() { return Value::of({{"result", 0}, {"status", true}}); }

class PointsGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kAlice, kBob, kAdmin}) add_account(*db_, vyid);
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    // Logs the user in the first time and reuses the token afterwards. The reference points into
    // the map and stays valid when other users are added, as std::map does not move its entries.
    std::string& bearer(int64_t vyid) {
        std::string& bearer = bearers_[vyid];
        if (bearer.empty()) bearer = login_reply(node_->web_port(), vyid)["token"].as_text();
        return bearer;
    }
    // The whole reply of a dispatch-table operation called as `vyid`.
    Value fun_reply(int64_t vyid, const std::string& function, Value fields) {
        fields.set("functionname", function);
        return post_route(node_->web_port(), fields, bearer(vyid));
    }
    // The operation's own record, without the gateway's `cmd` and `op`.
    Value fun(int64_t vyid, const std::string& function, Value fields) {
        // Only for calls expected to run, since an error reply fails the check on `cmd`. Those go
        // through fun_reply() instead.
        Value reply = fun_reply(vyid, function, std::move(fields));
        EXPECT_EQ(reply["cmd"], Value("fun")) << json_write(reply);
        EXPECT_EQ(reply["op"], Value(function)) << json_write(reply);
        // Copying everything but the two gateway keys leaves a record that tests can compare as a
        // whole, so an unexpected extra key is noticed too.
        Value record = Value::record();
        for (const auto& [key, value] : reply.as_record())
            if (key.as_text() != "cmd" && key.as_text() != "op") record.set(key.as_text(), value);
        return record;
    }
    // The caller is separate from the user being credited, which is how the tests try a recharge
    // without the right to make one. `money` is not in points: 0.25 becomes 25 points.
    Value recharge(int64_t caller, int64_t vyid, const Value& money) {
        return fun(caller, "integral_recharge", Value::of({{"vyid", vyid}, {"value", money}}));
    }
    Value transfer(int64_t from, int64_t to, const Value& value, const std::string& remark) {
        return fun(from, "integral_transfer",
                   Value::of({{"fromvyid", from}, {"tovyid", to}, {"value", value}, {"ispush", 1}, {"remark", remark}}));
    }
    // A caller may name somebody else here. Whether that is honoured depends on the caller being
    // an administrator, which the second test checks.
    Value balance(int64_t caller, int64_t vyid) {
        return fun(caller, "integral_getintegralforvyid", Value::of({{"vyid", vyid}}));
    }
    Value statement(int64_t caller, int64_t vyid) {
        return fun(caller, "integral_getintegrallistforvyid", Value::of({{"vyid", vyid}}));
    }
    Link link(int64_t vyid, const std::string& device) { return bind_link(node_->web_port(), bearer(vyid), device); }

    // Every row the ledger and the message store hold.
    std::string snapshot() {
        std::string text;
        for (const char* sql : {"SELECT * FROM integralaccount ORDER BY accountid",
                                "SELECT * FROM integralaccountuser ORDER BY itype, userid",
                                "SELECT * FROM integralvoucher ORDER BY voucherid",
                                "SELECT * FROM integralvouchersub ORDER BY voucherid, subid",
                                "SELECT * FROM integralsub ORDER BY voucherid, accountid",
                                "SELECT COUNT(*) AS n FROM message"})
            for (const Value& row : db_->rowsa(sql)) text += json_write(row);
        return text;
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
};

// The frames of a written transfer, on the links of one side: the type-7 message, then the notice.
void expect_transfer_frames(Link& link, int64_t vyid, int64_t noticetype, const std::string& amount) {
    // The message names payer and payee alike on both sides, while the notice is addressed to the
    // owner of the link. Each next() takes one frame, so the order of the two is checked as well.
    SCOPED_TRACE("link " + std::to_string(link.id));
    Value message = link.next();
    EXPECT_EQ(message["cmd"], Value("msg")) << json_write(message);
    EXPECT_EQ(message["op"], Value("msg")) << json_write(message);
    EXPECT_EQ(message["type"], Value(7)) << json_write(message);
    EXPECT_EQ(message["vyid"], Value(kAlice)) << json_write(message);
    EXPECT_EQ(message["tovyid"], Value(kBob)) << json_write(message);
    // The amount is the text that was sent, "25", and not the six-decimal form that balances use.
    EXPECT_EQ(message["msg"], Value::of({{"type", 1}, {"amount", amount}, {"remark", "for lunch"}}))
        << json_write(message);
    EXPECT_EQ(link.next(), Value::of({{"cmd", "msg"},
                                      {"op", "paymentnotice"},
                                      {"tovyid", vyid},
                                      {"noticetype", noticetype},
                                      {"Amount", amount},
                                      {"msg", kTransferText}}));
}

TEST_P(PointsGateway, ATransferEmptiesTheAccountOnceAndRefusedOnesLeaveNoTrace) {
    // Hundredfold: 0.25 gives a balance of 25.000000. Everything later in the test is measured
    // against these 25 points.
    EXPECT_EQ(recharge(kAdmin, kAlice, "0.25"), voucher_written());
    EXPECT_EQ(balance(kAlice, kAlice)["balance"], Value("25.000000"));
    EXPECT_EQ(balance(kBob, kBob)["balance"], Value("0.000000"));
    // Alice has two links, so the sender's frames must reach both of her devices. All three are
    // bound before the refused calls, otherwise a frame sent by one of those could go unseen.
    std::vector<Link> alice_links, bob_links;
    for (const char* device : {"alice-phone", "alice-pc"}) alice_links.push_back(link(kAlice, device));
    bob_links.push_back(link(kBob, "bob-phone"));

    // Most of the refusals differ from a valid call in one point. 2.25 is well within the balance
    // and fails only for its second decimal; 25.1 has an allowed precision and is a tenth too
    // much. An insufficient balance and a missing right are answers of the operation, with a
    // record of their own, while malformed amounts end in the error reply.
    struct Case {
        const char* name;
        int64_t caller;
        const char* function;
        Value fields;
        Value reply;  // the operation's record; absent: the error reply
    } cases[] = {
        {"an amount that is not a number", kAlice, "integral_transfer",
         Value::of({{"fromvyid", kAlice}, {"tovyid", kBob}, {"value", "nan"}, {"ispush", 1}}), Value()},
        {"an amount finer than a tenth", kAlice, "integral_transfer",
         Value::of({{"fromvyid", kAlice}, {"tovyid", kBob}, {"value", 2.25}, {"ispush", 1}}), Value()},
        {"more than the balance", kAlice, "integral_transfer",
         Value::of({{"fromvyid", kAlice}, {"tovyid", kBob}, {"value", "25.1"}, {"ispush", 1}}),
         Value::of({{"result", "integralvalue insufficiency"}, {"status", 99}})},
        {"a user recharging another", kBob, "integral_recharge", Value::of({{"vyid", kAlice}, {"value", 1}}),
         Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}})},
        {"a user recharging themselves", kAlice, "integral_recharge", Value::of({{"vyid", kAlice}, {"value", 1}}),
         Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}})},
        {"an administrator's recharge without a value", kAdmin, "integral_recharge", Value::of({{"vyid", kAlice}}),
         Value()},
    };
    // Taken after the recharge and the logins, so that a difference found later can only come from
    // the refused calls.
    std::string before = snapshot();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent expected reply selects the error path, where `cmd` is "error" and `result` is
        // false.
        if (c.reply.is_present()) {
            EXPECT_EQ(fun(c.caller, c.function, c.fields), c.reply);
        } else {
            Value reply = fun_reply(c.caller, c.function, c.fields);
            EXPECT_EQ(reply["cmd"], Value("error")) << json_write(reply);
            EXPECT_EQ(reply["result"], Value(false)) << json_write(reply);
        }
    }
    EXPECT_EQ(snapshot(), before);

    // The refused calls sent nothing: the first frames on every link are the written transfer's.
    EXPECT_EQ(transfer(kAlice, kBob, "25", "for lunch"), voucher_written());
    EXPECT_EQ(balance(kAlice, kAlice)["balance"], Value("0.000000"));
    EXPECT_EQ(balance(kBob, kBob)["balance"], Value("25.000000"));
    // The notice type tells the sides apart, 4 for the payer and 3 for the payee.
    for (Link& each : alice_links) expect_transfer_frames(each, kAlice, 4, "25");
    for (Link& each : bob_links) expect_transfer_frames(each, kBob, 3, "25");
    // With nothing left even a tenth, the smallest step, is refused. No frame may follow from it,
    // which the marker below confirms.
    EXPECT_EQ(transfer(kAlice, kBob, "0.1", "one more")["status"], Value(99));

    // Each link's next frame is the next message: the transfer's came exactly once.
    Value marker = Value::of({{"functionname", "msg_send"}, {"tovyid", kAlice}, {"msg_type", 0}, {"msg", "marker"}});
    // Bob writes to Alice, and the marker is expected on his own link too. A repeated transfer
    // frame, or one from the refused tenth, would be read first and fail the comparison. The
    // assertion is fatal because without a sent marker there is no frame to look for.
    ASSERT_EQ(post_route(node_->web_port(), marker, bearer(kBob))["code"], Value(0));
    for (std::vector<Link>* links : {&alice_links, &bob_links})
        for (Link& each : *links) EXPECT_EQ(each.next()["msg"], Value("marker")) << "link " << each.id;
}

// A statement line as (type, amount, counterpart, counterpart's name).
using Line = std::tuple<std::string, std::string, int64_t, std::string>;

// Sorted by type, amount, counterpart and name, so the comparison does not depend on the order in
// which the statement lists its lines.
std::vector<Line> lines_of(const Value& statement) {
    std::vector<Line> lines;
    for (const auto& [at, line] : statement["integrallist"].as_record())
        lines.emplace_back(line["type"].as_text(), line["integral"].as_text(), numint(line["fromvyid"]),
                           line["svyname"].as_text());
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_P(PointsGateway, BalancesAndStatementsAreTheTokenUsersUnlessAnAdministratorAsks) {
    // 0.5 recharged makes 50 points, and 20 of them go to Bob. Alice is left with 30 and Bob has
    // 20.
    ASSERT_EQ(recharge(kAdmin, kAlice, "0.5"), voucher_written());
    ASSERT_EQ(transfer(kAlice, kBob, "20", "for lunch"), voucher_written());
    const std::string bob_name = "user " + std::to_string(kBob);
    const std::string alice_name = "user " + std::to_string(kAlice);
    // Debits are what came in and credits what went out, so the balance is debits less credits: 50
    // less 20 is 30 for Alice, 20 less 0 is 20 for Bob.
    struct Owner {
        const char* balance;
        const char* debits;
        const char* credits;
        std::vector<Line> lines;
    };
    // One expense line to Bob and one income line from the recharge. The latter has counterpart 0,
    // for which the name becomes the text for a user who no longer exists.
    const Owner alice{"30.000000", "50.000000", "20.000000",
                      {{"支出", "20.000000", kBob, bob_name}, {"收入", "50.000000", 0, kGoneUser}}};
    const Owner bob{"20.000000", "20.000000", "0.000000", {{"收入", "20.000000", kAlice, alice_name}}};
    // `asked` is the user named in the request and `owner` the one whose figures must come back.
    // They differ only when Bob asks for Alice and receives his own account; the request is not
    // refused.
    struct Case {
        const char* name;
        int64_t caller;
        int64_t asked;
        const Owner& owner;
    } cases[] = {
        {"a user's own", kAlice, kAlice, alice},
        {"a user naming another reads their own", kBob, kAlice, bob},
        {"an administrator names anyone", kAdmin, kAlice, alice},
        {"an administrator names the other side", kAdmin, kBob, bob},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value account = balance(c.caller, c.asked);
        EXPECT_EQ(account["status"], Value(true)) << json_write(account);
        EXPECT_EQ(account["balance"], Value(c.owner.balance));
        EXPECT_EQ(account["debits"], Value(c.owner.debits));
        EXPECT_EQ(account["credits"], Value(c.owner.credits));

        Value reply = statement(c.caller, c.asked);
        EXPECT_EQ(reply["total"], Value(static_cast<int64_t>(c.owner.lines.size()))) << json_write(reply);
        // The expected lines are sorted in the same way as lines_of() does it, on a copy because
        // the owner is constant.
        std::vector<Line> expected = c.owner.lines;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines_of(reply), expected) << json_write(reply);
        Value totals = reply["integraltotal"];
        EXPECT_EQ(totals["balance"], Value(c.owner.balance));
        EXPECT_EQ(totals["alldebits"], Value(c.owner.debits));
        EXPECT_EQ(totals["allcredits"], Value(c.owner.credits));
        // Every movement was made moments ago and the request gives no dates, so the totals for
        // the day and for the custom range equal the overall ones.
        EXPECT_EQ(totals["daydebits"], Value(c.owner.debits));
        EXPECT_EQ(totals["daycredits"], Value(c.owner.credits));
        EXPECT_EQ(totals["customdebits"], Value(c.owner.debits));
    }
}

INSTANTIATE_TEST_SUITE_P(PointsGateway, PointsGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
