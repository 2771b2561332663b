/*
 * Keeps one connection for a whole step and orders it by BEGIN IMMEDIATE on SQLite or GET_LOCK on
 * MariaDB. The constructor tries for the lock, so callers look at locked() first; commit, release
 * or the destructor then ends the step, and `locked_` tells the destructor whether an end is still
 * due.
 */
#include "core/lib/named_lock.h"

#include <utility>

#include "core/lib/helpers.h"

namespace vy {

NamedLock::NamedLock(Database& db, std::string name, int64_t wait_seconds)
    : db_(db), held_(db.GetCon()), name_(std::move(name)) {
    if (db_.is_mysql()) {
        // GET_LOCK names span the whole server, hence the database prefix. It returns 1 when the
        // lock was had, 0 on a timeout.
        DbResult got = db_.exec("SELECT GET_LOCK(CONCAT(DATABASE(), '.', ?), ?)", {name_, wait_seconds}, &held_);
        locked_ = got.ok && !got.rows.empty() && numint(got.rows.front().front()) == 1;
        error_ = got.ok ? "the lock " + name_ + " stayed busy" : got.error;
    } else {
        DbResult begun = db_.exec("BEGIN IMMEDIATE", {}, &held_);
        locked_ = begun.ok;
        error_ = begun.error;
    }
}

NamedLock::~NamedLock() {
    if (locked_) release(false);
}

TransactionResult NamedLock::commit(const std::vector<Statement>& statements) {
    if (db_.is_mysql()) {
        TransactionResult outcome = db_.transaction(statements);
        // Only after the transaction has ended, or the next holder could start before these writes
        // stand.
        release();
        return outcome;
    }
    TransactionResult outcome;
    for (const Statement& statement : statements) {
        DbResult result = db_.exec(statement.sql, statement.params, &held_);
        if (!result.ok) {
            // The results so far count up to the failing statement's zero-based index: if the
            // third fails, this is 2.
            outcome.failed_step = outcome.results.size();
            outcome.error = result.error;
            break;
        }
        outcome.results.push_back(std::move(result));
    }
    if (outcome.failed_step) {
        outcome.results.clear();
        release(false);
        return outcome;
    }
    DbResult committed = db_.exec("COMMIT", {}, &held_);
    outcome.committed = committed.ok;
    outcome.error = committed.error;
    if (committed.ok) {
        locked_ = false;
    } else {
        outcome.results.clear();
        release(false);
    }
    return outcome;
}

bool NamedLock::release(bool keep) {
    locked_ = false;
    if (!db_.is_mysql()) {
        if (keep && db_.exec("COMMIT", {}, &held_).ok) return true;
        // Also reached when COMMIT fails, so the transaction does not stay open on the connection.
        db_.exec("ROLLBACK", {}, &held_);
        return false;
    }
    db_.exec("SELECT RELEASE_LOCK(CONCAT(DATABASE(), '.', ?))", {name_}, &held_);
    return true;
}

}  // namespace vy
