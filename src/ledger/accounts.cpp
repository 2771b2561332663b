/*
 * Finds or creates points accounts and ties them to their owners. GetUserAccount and GetIpAccount
 * each supply a lookup and an owner-row insert, and owned_account loops over the two: read, else
 * write both rows in one transaction, else read again. The lookup, the transaction and its
 * statements share one held connection, because a transaction belongs to the connection that began
 * it. CreateAccount makes an account with no owner row.
 */
#include "ledger/accounts.h"

#include <stdexcept>

#include "core/lib/helpers.h"
#include "ledger/amount.h"

namespace vy {

namespace {

// Drawing an id already taken, or losing an owner race on a dead connection, is retried a
// few times before the lookup gives up.
constexpr int kCreateAttempts = 4;

// The totals start as amount_text(0), "0.000000": the six-place text that micro_sum_sql needs of a
// stored amount.
Statement account_insert(const std::string& accountid, const std::string& now) {
    return {"INSERT INTO integralaccount (accountid, createdate, editdate, balance, debits, credits, istatus)"
            " VALUES (?, ?, ?, ?, ?, ?, 0)",
            {accountid, now, now, amount_text(0), amount_text(0), amount_text(0)}};
}

// The statements in one transaction on the held connection; false when any failed.
bool run_unit(Database& db, HeldConnection& held, const std::vector<Statement>& statements) {
    if (!begin_write(db, held).ok) return false;
    for (const Statement& statement : statements)
        if (!db.exec(statement.sql, statement.params, &held).ok) {
            // Ends the transaction so that the next attempt can begin a new one on the same
            // connection.
            db.exec("ROLLBACK", {}, &held);
            return false;
        }
    if (db.exec("COMMIT", {}, &held).ok) return true;
    // A failed COMMIT can leave the transaction open, as SQLite does when it is busy.
    db.exec("ROLLBACK", {}, &held);
    return false;
}

// The owner's account by `lookup`, else a new one inserted together with `owner_row(id, now)`.
template <typename OwnerRow>
std::string owned_account(Database& db, HeldConnection* given, const Statement& lookup, OwnerRow owner_row) {
    HeldConnection own;
    // A caller's connection must have no transaction open if the account may have to be made:
    // SQLite refuses a nested BEGIN, and MySQL's START TRANSACTION commits the open one.
    HeldConnection& held = given ? *given : (own = db.GetCon());
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        DbFirst found = db.first(lookup.sql, lookup.params, &held);
        // A failed read is not retried; it goes straight to the throw.
        if (!found.ok) break;
        if (found.row.is_present()) return found.row["accountid"].as_text();
        std::string accountid = uuid(), now = now_text();
        // On failure the loop returns to the lookup, which finds the account if another caller has
        // meanwhile committed one for this owner.
        if (run_unit(db, held, {account_insert(accountid, now), owner_row(accountid, now)})) return accountid;
    }
    throw std::runtime_error("the points account cannot be read or made");
}

}  // namespace

DbResult begin_write(Database& db, HeldConnection& held) {
    return db.exec(db.is_mysql() ? "START TRANSACTION" : "BEGIN IMMEDIATE", {}, &held);
}

// Each attempt draws a fresh id, so a taken one is not tried again. One insert needs no explicit
// transaction. When all attempts fail the id is empty and `inserted` false; nothing is thrown
// here.
CreatedAccount CreateAccount(Database& db) {
    HeldConnection held = db.GetCon();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string accountid = uuid();
        Statement insert = account_insert(accountid, now_text());
        if (db.exec(insert.sql, insert.params, &held).ok) return {accountid, true};
    }
    return {"", false};
}

Value GetAccount(Database& db, const std::string& accountid) {
    DbFirst found = db.first("SELECT * FROM integralaccount WHERE accountid = ?", {accountid});
    if (!found.ok || found.row.is_absent()) return Value();
    Value row = found.row;
    row.set("status", true);
    return row;
}

// The user id is bound as text in both the lookup and the insert, so the two name the same owner.
std::string GetUserAccount(Database& db, int64_t itype, int64_t userid, HeldConnection* held) {
    std::string owner = std::to_string(userid);
    return owned_account(db, held,
                         {"SELECT accountid FROM integralaccountuser WHERE itype = ? AND userid = ?", {itype, owner}},
                         [&](const std::string& accountid, const std::string& now) {
                             return Statement{"INSERT INTO integralaccountuser (accountid, itype, userid, istatus,"
                                              " createdate, editdate) VALUES (?, ?, ?, 0, ?, ?)",
                                              {accountid, itype, owner, now, now}};
                         });
}

// The port is part of the owner: one address with two ports gets two accounts.
std::string GetIpAccount(Database& db, const std::string& sourceip, int64_t sourceport, HeldConnection* held) {
    return owned_account(
        db, held,
        {"SELECT accountid FROM integralaccountserver WHERE sourceip = ? AND sourceport = ?", {sourceip, sourceport}},
        [&](const std::string& accountid, const std::string& now) {
            return Statement{"INSERT INTO integralaccountserver (accountid, itype, sourceip, sourceport, istatus,"
                             " createdate, editdate) VALUES (?, 0, ?, ?, 0, ?, ?)",
                             {accountid, sourceip, sourceport, now, now}};
        });
}

std::string GetMainAccount() { return std::string(kMainAccountId); }
std::string GetIssueAccount() { return std::string(kIssueAccountId); }

}  // namespace vy
