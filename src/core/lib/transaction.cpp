/*
 * Runs a list of statements as one transaction on a single held connection, which is kept over all
 * tries. Each try begins afresh and collects the results in statement order; only a deadlock error
 * leads to another try.
 */
#include "core/lib/transaction.h"

#include <utility>

namespace vy {

namespace {

constexpr int kTransactionAttempts = 4;

// Only InnoDB reports a lost lock race: SQLite waits for its lock up to the busy time-out, and
// a failure there is final.
bool lost_a_lock_race(const std::string& error) { return error.find("Deadlock found") != std::string::npos; }

TransactionResult failure(std::optional<size_t> step, std::string error) {
    TransactionResult result;
    result.failed_step = step;
    result.error = std::move(error);
    return result;
}

TransactionResult attempt(Database& db, HeldConnection& held, const std::vector<Statement>& statements) {
    // BEGIN IMMEDIATE takes SQLite's write lock at the start, so the wait for it comes before the
    // first statement runs.
    DbResult begin = db.exec(db.is_mysql() ? "START TRANSACTION" : "BEGIN IMMEDIATE", {}, &held);
    if (!begin.ok) return failure(std::nullopt, begin.error);
    TransactionResult outcome;
    for (size_t step = 0; step < statements.size(); ++step) {
        DbResult result = db.exec(statements[step].sql, statements[step].params, &held);
        if (!result.ok) {
            // Ends the open transaction, so that the connection can begin another; the results
            // collected so far are dropped.
            db.exec("ROLLBACK", {}, &held);
            return failure(step, result.error);
        }
        outcome.results.push_back(std::move(result));
    }
    DbResult commit = db.exec("COMMIT", {}, &held);
    if (!commit.ok) {
        db.exec("ROLLBACK", {}, &held);
        return failure(std::nullopt, commit.error);
    }
    outcome.committed = true;
    return outcome;
}

}  // namespace

TransactionResult run_transaction(Database& db, const std::vector<Statement>& statements) {
    HeldConnection held = db.GetCon();
    TransactionResult outcome;
    for (int tries = 1; tries <= kTransactionAttempts; ++tries) {
        outcome = attempt(db, held, statements);
        // After the fourth deadlock the loop ends and that last failure is returned.
        if (outcome.committed || !lost_a_lock_race(outcome.error)) break;
    }
    return outcome;
}

}  // namespace vy
