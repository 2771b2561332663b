/*
 * Turns a voucher request into debit and credit lines and writes them with the new account totals
 * in one transaction. CreateVoucher finds the agreement, plans one line per item, tests the
 * accounts without locks and fetches the provider's account where one is needed. write_voucher
 * then repeats the tests on locked rows and does the writing. Both passes share refusal_for, so
 * they refuse for the same reasons in the same order. A lost deadlock starts write_voucher again
 * from its first statement.
 */
#include "ledger/vouchers.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "ledger/accounts.h"

namespace vy {

namespace {

// A voucher InnoDB picks as a deadlock's victim runs again, up to this many attempts in all.
constexpr int kVoucherAttempts = 4;

// In each agreement the debit percentages add up to the credit percentage, which keeps a voucher
// balanced; a changed or new entry must hold to this. A recharge of 5 at exchange 100 debits the
// user 500, the provider 50 and the main account 100, and credits the issuer 650.
const std::vector<Agreement>& agreements() {
    static const std::vector<Agreement> table = {
        {"recharge", "充值契约", 0, 0, 100,
         {{Party::User, 1, 100, true}, {Party::Provider, 2, 10, true}, {Party::Main, 3, 20, true},
          {Party::Issuer, 4, 130, false}}},
        {"business", "交易契约", 1, 0, 1,
         {{Party::User, 1, 80, true}, {Party::Provider, 2, 10, true}, {Party::Main, 3, 10, true},
          {Party::User, 4, 100, false}}},
        {"transfer", "赠送契约", 1, 0, 1, {{Party::User, 1, 100, true}, {Party::User, 4, 100, false}}},
    };
    return table;
}

// `result` carries the text and `status` the code; a written voucher has the number 0 and true in
// these places.
Value refusal(int64_t code, std::string text) { return Value::of({{"result", std::move(text)}, {"status", code}}); }

// An item's amount in micro-units, none when it is finer than one decimal place.
std::optional<Micro> item_amount(const Agreement& agreement, const AgreementItem& item, Micro value) {
    // With a million micro-units to the point the grid is 10'000'000. One point under `business`
    // at 80 percent scales to 80'000'000, a multiple, and gives 800'000, or 0.8 points. Half a
    // point at 10 percent scales to 5'000'000 and is refused.
    constexpr __int128 kGrid = 100 * (kMicroPerUnit / 10);  // percent, then 0.1 points
    // Widened before multiplying, as value, percentage and exchange together may exceed 64 bits.
    __int128 scaled = static_cast<__int128>(value) * item.proportion * agreement.exchange;
    if (scaled % kGrid != 0) return std::nullopt;
    return static_cast<Micro>(scaled / 100);
}

// All three are in micro-units, and a line changes them together so that balance stays debits
// minus credits.
struct Account {
    Micro balance = 0, debits = 0, credits = 0;
};

// The accounts as read, by id; a missing row is not in the map, an unreadable one fails.
struct Snapshot {
    std::map<std::string, Account> accounts;
    bool ok = true;
};

Snapshot read_accounts(Database& db, HeldConnection& held, const std::set<std::string>& ids, bool lock) {
    Snapshot snapshot;
    std::string sql = "SELECT balance, debits, credits FROM integralaccount WHERE accountid = ?";
    // Row locks last until COMMIT or ROLLBACK, so they are asked for only inside write_voucher's
    // transaction. SQLite has no such clause.
    if (lock && db.is_mysql()) sql += " FOR UPDATE";
    for (const std::string& id : ids) {  // in accountid order: the lock order of every voucher
        DbFirst row = db.first(sql, {id}, &held);
        if (!row.ok) return {{}, false};
        if (row.row.is_absent()) continue;
        auto balance = stored_amount(row.row["balance"]), debits = stored_amount(row.row["debits"]),
             credits = stored_amount(row.row["credits"]);
        if (!balance || !debits || !credits) return {{}, false};
        snapshot.accounts[id] = {*balance, *debits, *credits};
    }
    return snapshot;
}

// `lines[i]` belongs to `agreement->items[i]`; refusal_for and write_voucher pair them by index.
// For an unknown agreement the pointer is null and there are no lines.
struct Plan {
    const Agreement* agreement = nullptr;
    std::string provider;  // the provider's account, when an item goes to one
    std::vector<std::pair<std::string, Micro>> lines;  // account and amount, in item order
};

// Party::User stands for two accounts: the debit side is the receiver, `desaccountid`, and the
// credit side the giver, `souraccountid`. A credit lowers the balance.
std::string account_of(const Plan& plan, const VoucherRequest& request, const AgreementItem& item) {
    switch (item.party) {
        case Party::User: return item.debit ? request.desaccountid : request.souraccountid;
        case Party::Provider: return plan.provider;
        case Party::Main: return GetMainAccount();
        case Party::Issuer: return GetIssueAccount();
    }
    return {};
}

// Source and destination are added even when no line names them, because refusal_for looks both
// up: a recharge has no line for its source. The set also drops duplicates, so an account is read
// once.
std::set<std::string> touched_accounts(const Plan& plan, const VoucherRequest& request) {
    std::set<std::string> ids = {request.souraccountid, request.desaccountid};
    for (const auto& [accountid, amount] : plan.lines) ids.insert(accountid);
    return ids;
}

// The refusal the accounts as read give, in the codes' order; absent when the voucher may go.
Value refusal_for(const Snapshot& snapshot, const Plan& plan, const VoucherRequest& request) {
    auto source = snapshot.accounts.find(request.souraccountid);
    if (source == snapshot.accounts.end()) return refusal(102, "souraccountid is not");
    // Must come before the loop, which reads the agreement's items.
    if (!plan.agreement) return refusal(104, "agreement is not");
    // Only credit lines that fall on the source account count. A transfer of 5 needs a balance of
    // at least 5, while a recharge credits the issuer and so needs nothing from any other source.
    Micro taken = 0;
    for (size_t i = 0; i < plan.lines.size(); ++i)
        if (!plan.agreement->items[i].debit && plan.lines[i].first == request.souraccountid) taken += plan.lines[i].second;
    // A negative value is refused here, as it would reverse the direction of every line.
    if (request.integralvalue < 0 || source->second.balance < taken) return refusal(99, "integralvalue insufficiency");
    if (!snapshot.accounts.count(request.desaccountid)) return refusal(103, "desaccountid is not");
    return Value();
}

// The item lines; none when an amount is off the grid.
std::optional<std::vector<std::pair<std::string, Micro>>> plan_lines(const Plan& plan, const VoucherRequest& request) {
    // One item off the grid refuses the whole voucher; a partial set of lines would not balance.
    std::vector<std::pair<std::string, Micro>> lines;
    for (const AgreementItem& item : plan.agreement->items) {
        auto amount = item_amount(*plan.agreement, item, request.integralvalue);
        if (!amount) return std::nullopt;
        lines.emplace_back(account_of(plan, request, item), *amount);
    }
    return lines;
}

// Matches the wording of MySQL's deadlock error. InnoDB has by then rolled back the victim's whole
// transaction, so only a run from the beginning can succeed.
bool lost_a_lock_race(const std::string& error) { return error.find("Deadlock found") != std::string::npos; }

// `error` stays empty for a written voucher and for a refusal, which is how the retry loop knows
// to stop.
struct Attempt {
    Value reply;
    std::string error;  // the failed statement's text, for a retry on a lost lock race
};

// Statement after statement inside the open transaction; the first failure ends it.
class Writer {
public:
    Writer(Database& db, HeldConnection& held) : db_(db), held_(held) {}
    // After a failure further calls send nothing, so a caller may issue several statements and
    // look at `error` once. The first error text is kept, as the retry depends on it.
    bool run(const std::string& sql, const std::vector<Value>& params, bool one_row = false) {
        if (!error_.empty()) return false;
        DbResult result = db_.exec(sql, params, &held_);
        if (!result.ok) error_ = result.error;
        else if (one_row && result.count != 1) error_ = "no account row changed";
        return error_.empty();
    }
    const std::string& error() const { return error_; }

private:
    Database& db_;
    HeldConnection& held_;
    std::string error_;
};

Attempt write_voucher(Database& db, HeldConnection& held, const Plan& plan, const VoucherRequest& request) {
    // Ends the transaction before replying, so the held connection is free for the next attempt.
    auto not_written = [&](std::string error) {
        db.exec("ROLLBACK", {}, &held);
        return Attempt{refusal(kVoucherNotWritten, "voucher not written"), std::move(error)};
    };
    DbResult begun = begin_write(db, held);
    if (!begun.ok) return not_written(begun.error);
    Snapshot snapshot = read_accounts(db, held, touched_accounts(plan, request), true);
    if (!snapshot.ok) return not_written("an account cannot be read");
    // Balances may have moved since the unlocked test, so only this answer, on locked rows,
    // decides.
    if (Value refused = refusal_for(snapshot, plan, request); refused.is_present()) {
        db.exec("ROLLBACK", {}, &held);
        return {refused, {}};
    }
    // With `distinct` 1 a `sourceid` serves for one voucher; code 98 carries the earlier voucher's
    // id as its text.
    if (plan.agreement->distinct == 1) {
        DbFirst earlier = db.first("SELECT voucherid FROM integralvoucher WHERE sourceid = ?", {request.sourceid}, &held);
        if (!earlier.ok) return not_written(earlier.error);
        if (earlier.row.is_present()) {
            db.exec("ROLLBACK", {}, &held);
            return {refusal(98, earlier.row["voucherid"].as_text()), {}};
        }
    }
    // Made anew in each attempt and shared by all rows of the voucher.
    std::string voucherid = uuid(), now = now_text();
    Writer writer(db, held);
    writer.run("INSERT INTO integralvoucher (voucherid, istatus, createdate, editdate, sourcetype, sourceid, sourceip,"
               " sourceport, remarks) VALUES (?, 0, ?, ?, ?, ?, ?, ?, ?)",
               {voucherid, now, now, request.sourcetype, request.sourceid, request.sourceip, request.sourceport,
                request.remarks});
    for (size_t i = 0; i < plan.lines.size(); ++i) {
        const auto& [accountid, amount] = plan.lines[i];
        const AgreementItem& item = plan.agreement->items[i];
        Micro debits = item.debit ? amount : 0, credits = item.debit ? 0 : amount;
        writer.run("INSERT INTO integralvouchersub (voucherid, subid, accountid, debits, credits, remarks)"
                   " VALUES (?, ?, ?, ?, ?, ?)",
                   {voucherid, item.id, accountid, amount_text(debits), amount_text(credits), request.remarks});
        writer.run("INSERT INTO integralsub (voucherid, accountid, debits, credits, istatus, createdate, remarks)"
                   " VALUES (?, ?, ?, ?, 0, ?, ?)",
                   {voucherid, accountid, amount_text(debits), amount_text(credits), now, request.remarks});
        auto account = snapshot.accounts.find(accountid);
        // An earlier statement's error goes first, so that a deadlock is still recognised and
        // retried.
        if (account == snapshot.accounts.end()) return not_written(writer.error().empty() ? "no account " + accountid : writer.error());
        Account& totals = account->second;
        // The UPDATE below writes absolute totals, so the snapshot must carry each line forward.
        // For an account at 10 that is on both sides of a transfer of 5, the first line gives 15
        // and the second 10 again.
        totals = {totals.balance + debits - credits, totals.debits + debits, totals.credits + credits};
        // The balance is compared by size without its sign, because it falls below zero when
        // credits outgrow debits.
        if (std::max({totals.debits, totals.credits, totals.balance < 0 ? -totals.balance : totals.balance}) >
            kTotalCapMicro)
            return not_written("a total out of range");
        writer.run("UPDATE integralaccount SET editdate = ?, balance = ?, debits = ?, credits = ? WHERE accountid = ?",
                   {now, amount_text(totals.balance), amount_text(totals.debits), amount_text(totals.credits), accountid},
                   true);
    }
    // Sent through the writer, so it is skipped once a statement has failed, and its own failure
    // is caught by the test below.
    writer.run("COMMIT", {});
    if (!writer.error().empty()) return not_written(writer.error());
    return {Value::of({{"result", 0}, {"status", true}}), {}};
}

}  // namespace

// Points into a static table: valid for the life of the program and not for the caller to free.
const Agreement* vyagreement(const std::string& key) {
    for (const Agreement& agreement : agreements())
        if (agreement.key == key) return &agreement;
    return nullptr;
}

Value CreateVoucher(Database& db, const VoucherRequest& request) {
    HeldConnection held;
    try {
        held = db.GetCon();
    } catch (const std::runtime_error&) {
        return refusal(101, "Db Connction is nil");
    }
    Plan plan;
    plan.agreement = vyagreement(request.agreementid);
    // An unknown key is not refused yet: refusal_for reports a missing source account (102) before
    // it (104).
    if (plan.agreement) {
        auto lines = plan_lines(plan, request);
        if (!lines) return refusal(kVoucherOffGrid, "integralvalue finer than the agreement allows");
        plan.lines = std::move(*lines);
    }
    // Refusals seen without locks stand as they are; the provider account is made only for a
    // voucher that may go, before the locks are taken, and everything is checked again under them.
    Value refused = refusal_for(read_accounts(db, held, touched_accounts(plan, request), false), plan, request);
    if (refused.is_present()) return refused;
    // The agreement is not null from here on, since refusal_for has already returned 104 for that
    // case.
    auto provider = std::find_if(plan.agreement->items.begin(), plan.agreement->items.end(),
                                 [](const AgreementItem& item) { return item.party == Party::Provider; });
    if (provider != plan.agreement->items.end()) {
        try {
            plan.provider = GetIpAccount(db, request.sourceip, request.sourceport, &held);
        } catch (const std::runtime_error&) {
            return refusal(kVoucherNotWritten, "voucher not written");
        }
        // The first plan had an empty id in the provider's lines. The amounts depend only on value
        // and agreement, which already passed the grid, so this plan has a value.
        plan.lines = *plan_lines(plan, request);
    }
    Attempt attempt;
    // When the last attempt also loses, its reply, kVoucherNotWritten, is what the caller gets.
    for (int tries = 1; tries <= kVoucherAttempts; ++tries) {
        attempt = write_voucher(db, held, plan, request);
        if (!lost_a_lock_race(attempt.error)) break;
    }
    return attempt.reply;
}

}  // namespace vy
