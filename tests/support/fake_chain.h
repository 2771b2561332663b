// A stand-in for the chain database's JSON-RPC endpoint on loopback: records every body,
// keeps a tiny ledger (wallet_propose mints accounts; a "submit" whose secret is the payer's
// moves its Amount when the payer holds it) and answers the reads the node makes. Faults are
// scripted for every request that follows.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "support/loopback_http_server.h"

namespace vy::test {

// Plays a small payment ledger over HTTP for tests. Each request reaches answer() on the server's
// thread, which applies the scripted fault and otherwise passes the method and the second "params"
// entry to method_reply(); submit() is the one step that moves units. Ledger and fault settings
// share lock_, so a test can read balances or change faults while requests are served. The server
// holds its own lock around answer(), so the order is the server's lock, then lock_. New wallets
// open with 0 units, so payments only spread the root's units and the total stays the same.
class FakeChain {
public:
    static constexpr const char* kRoot = "rRootAccount";
    static constexpr const char* kRootSecret = "sRootSecret";
    static constexpr const char* kData = "rDataAccount";
    static constexpr const char* kDataSecret = "sDataSecret";
    static constexpr const char* kNameInDb = "5A6C1F";
    static constexpr int64_t kRootUnits = 100'000'000'000'000;

    // EchoesRequest: an error reply that echoes the request, secret included, as chains do.
    // NotApplied: a submit taken but not applied (a "tec" engine result).
    enum class Fault { None, Forbidden, NotJson, StatusError, Late, HangUp, EchoesRequest, NotApplied };

    FakeChain() {
        // The root is entered before the responder is set, while no request can reach the ledger,
        // so no lock is taken. The data account gets no entry: balance(kData) is -1 and a payment
        // to it is refused with "actNotFound".
        accounts_[kRoot] = {kRootSecret, kRootUnits};
        server_.set_responder([this](const ReceivedRequest& request) { return answer(request); });
    }

    std::string url() const { return server_.url(); }
    // The `chainsqlserver` settings of a node on this chain, with a seed key.
    std::string toml(int64_t defaults = 1000, int64_t timeout_seconds = 30) const {
        // The server's port is picked when it starts, so these settings fit only the FakeChain
        // that wrote them.
        return "[chainsqlserver]\nischainsql = true\nchainsqlip = \"" + url() +
               "\"\nisdefaults = true\ndefaults = " + std::to_string(defaults) +
               "\nseed_key = \"" + std::string(kSeedKeyHex) + "\"\ntimeout = " + std::to_string(timeout_seconds) +
               "\nrootacount = { address = \"" + kRoot + "\", secret = \"" + kRootSecret +
               "\" }\ndataacount = { address = \"" + kData + "\", secret = \"" + kDataSecret + "\" }\n";
    }
    static constexpr const char* kSeedKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

    void set_fault(Fault fault, int late_millis = 0) {
        {
            // lock_ is released at the end of this block, before the server's lock is wanted
            // below. Holding it longer would take the two locks in the opposite order from
            // answer() and could deadlock.
            std::lock_guard guard(lock_);
            fault_ = fault;
            late_millis_ = late_millis;
        }
        // The server calls the responder under its own lock, which is taken first.
        if (fault == Fault::HangUp)
            server_.hang_up_without_answer();
        else
            server_.set_responder([this](const ReceivedRequest& request) { return answer(request); });
    }
    // Every "submit" is refused, as the chain refuses a payment it cannot make.
    void refuse_submits(bool refuse) {
        std::lock_guard guard(lock_);
        refuse_submits_ = refuse;
    }

    // Every body received, as sent.
    std::vector<std::string> bodies() const {
        std::vector<std::string> texts;
        for (const ReceivedRequest& r : server_.requests()) texts.push_back(r.body);
        return texts;
    }
    std::vector<ReceivedRequest> requests() const { return server_.requests(); }
    // The parsed bodies of one method.
    std::vector<Value> calls(const std::string& method) const {
        // Works from the server's record, so calls that met a fault, a refusal or a hang-up are
        // included, in order of arrival.
        std::vector<Value> found;
        for (const std::string& body : bodies()) {
            Value parsed = json_read(body).value;
            if (parsed["method"] == Value(method)) found.push_back(parsed);
        }
        return found;
    }
    int64_t balance(const std::string& account) const {
        std::lock_guard guard(lock_);
        auto it = accounts_.find(account);
        // -1 marks an unknown account, to tell it from a wallet just minted, which holds 0.
        return it == accounts_.end() ? -1 : it->second.units;
    }
    std::string secret_of(const std::string& account) const {
        std::lock_guard guard(lock_);
        auto it = accounts_.find(account);
        return it == accounts_.end() ? "" : it->second.secret;
    }
    int64_t minted() const {
        std::lock_guard guard(lock_);
        return minted_;
    }

private:
    struct Account {
        std::string secret;
        int64_t units = 0;
    };

    // Wraps the answer in a "result" object. refused() goes through here too, so a refusal is an
    // ordinary reply whose inner "status" is "error".
    static std::string reply(Value result) { return json_write(Value::of({{"result", std::move(result)}})); }
    static std::string refused(const char* error) { return reply(Value::of({{"status", "error"}, {"error", error}})); }

    CannedReply answer(const ReceivedRequest& request) {
        Fault fault;
        int late;
        {
            std::lock_guard guard(lock_);
            // The settings are copied out so that the sleep for Late runs without lock_ and
            // balance() still works meanwhile. The server's lock stays held, so requests(),
            // bodies() and set_fault() wait until the sleep ends.
            fault = fault_;
            late = late_millis_;
        }
        // The first three cases answer before the body is parsed and leave the ledger alone. Late
        // goes on to the normal answer, so a delayed submit is still applied even if the client
        // has given up by then.
        switch (fault) {
            case Fault::Forbidden: return {403, "<html>403 Forbidden</html>"};
            case Fault::NotJson: return {200, "<html>not json</html>"};
            case Fault::StatusError: return {200, refused("noNetwork")};
            case Fault::Late: std::this_thread::sleep_for(std::chrono::milliseconds(late)); break;
            default: break;
        }
        Value body = json_read(request.body).value;
        if (fault == Fault::EchoesRequest)
            return {200, reply(Value::of({{"status", "error"}, {"error", "noCurrent"}, {"request", body["params"][1]}}))};
        // Tested before the method is looked at, so every method gets this reply and no units
        // move. "status" still says success; only engine_result tells the client that nothing was
        // applied.
        if (fault == Fault::NotApplied)
            return {200, reply(Value::of({{"status", "success"}, {"engine_result", "tecUNFUNDED_PAYMENT"}}))};
        // Held through method_reply() and submit(), so each request changes the ledger in one
        // step. The mutex is not recursive: neither of them may call balance(), secret_of() or
        // minted().
        std::lock_guard guard(lock_);
        return {200, method_reply(body["method"].as_text(), body["params"][1])};
    }

    std::string method_reply(const std::string& method, const Value& params) {
        if (method == "wallet_propose") {
            // Raised before use, so the first wallet is rWallet1 with the secret sSeedOfWallet1.
            // The master_seed sent back equals the stored secret, and so passes the check in
            // submit().
            ++minted_;
            std::string n = std::to_string(minted_);
            std::string account = "rWallet" + n;
            accounts_[account] = {"sSeedOfWallet" + n, 0};
            return reply(Value::of({{"status", "success"},
                                    {"account_id", account},
                                    {"master_seed", "sSeedOfWallet" + n},
                                    {"master_key", "MASTER KEY OF " + n},
                                    {"public_key", "aPublic" + n}}));
        }
        if (method == "submit") return submit(params);
        if (method == "account_info") {
            // The balance goes out as decimal text, not as a number: 500 units become "500".
            auto it = accounts_.find(params["account"].as_text());
            if (it == accounts_.end()) return refused("actNotFound");
            return reply(Value::of({{"status", "success"},
                                    {"account_data", Value::of({{"Account", it->first},
                                                                {"Balance", std::to_string(it->second.units)}})}}));
        }
        if (method == "tx_history") {
            // The list opens with an entry that is not a payment, so a reader has to cope with
            // other transaction types. The payments follow oldest first, the reverse of
            // account_tx.
            Value txs = Value::list({Value::of({{"TransactionType", "TableListSet"}, {"Account", kData}})});
            for (const Value& tx : txs_) txs.push(tx);
            return reply(Value::of({{"status", "success"}, {"txs", txs}}));
        }
        if (method == "account_tx") {
            Value transactions = Value::record();
            // Newest first: with payments stored at 100, 101 and 102, an account that is party to
            // all three sees 102 first.
            for (auto it = txs_.rbegin(); it != txs_.rend(); ++it) {
                const Value& tx = *it;
                bool party = tx["Account"] == params["account"] || tx["Destination"] == params["account"];
                // Without a ledger_index every payment of the account passes. With one, at most a
                // single payment matches, since submit() gives each its own index.
                bool at = !params.has("ledger_index") || tx["ledger_index"] == params["ledger_index"];
                if (party && at) transactions.push(Value::of({{"tx", tx}}));
            }
            return reply(Value::of({{"status", "success"}, {"transactions", transactions}}));
        }
        if (method == "g_dbname") return reply(Value::of({{"status", "success"}, {"nameInDB", kNameInDb}}));
        if (method == "r_get_sql_admin")
            return reply(Value::of({{"status", "success"}, {"sql", params["sql"]}, {"lines", Value::record()}}));
        // Any other method name succeeds as well, so a wrong name shows up only when a test looks
        // at calls().
        return reply(Value::of({{"status", "success"}}));
    }

    std::string submit(const Value& params) {
        if (refuse_submits_) return refused("tecNO_PERMISSION");
        const Value& tx = params["tx_json"];
        auto from = accounts_.find(tx["Account"].as_text());
        auto to = accounts_.find(tx["Destination"].as_text());
        // All checks come before the first change, so a refused submit leaves balances and txs_ as
        // they were. An unknown account is reported ahead of a wrong secret, and that ahead of
        // missing funds.
        if (from == accounts_.end() || to == accounts_.end()) return refused("actNotFound");
        if (params["secret"].as_text() != from->second.secret) return refused("badSecret");
        int64_t units = numint(tx["Amount"]);
        // A negative amount would pull units from the payee, so it is refused along with zero. The
        // whole balance may be spent: a holder of 500 can pay 500 but not 501.
        if (units <= 0 || from->second.units < units) return refused("tecUNFUNDED_PAYMENT");
        from->second.units -= units;
        to->second.units += units;
        Value stored = tx;
        // Counted before the push: the first payment gets index 100 and date 800000000, the second
        // 101 and 800000001. Entries are never removed, so no index is used twice.
        stored.set("ledger_index", int64_t(txs_.size() + 100));
        stored.set("date", int64_t(txs_.size() + 800000000));
        txs_.push_back(stored);
        return reply(Value::of({{"status", "success"}, {"engine_result", "tesSUCCESS"}, {"tx_json", stored}}));
    }

    LoopbackHttpServer server_;
    // Guards all the fields below it; mutable so that the const readers can take it.
    mutable std::mutex lock_;
    std::map<std::string, Account> accounts_;
    std::vector<Value> txs_;
    int64_t minted_ = 0;
    Fault fault_ = Fault::None;
    int late_millis_ = 0;
    bool refuse_submits_ = false;
};

}  // namespace vy::test
