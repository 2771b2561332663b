// Orders a few statements of one caller against every other caller holding the same name,
// across several statements on one connection: on SQLite the write lock of a transaction
// (which orders every writer), on MariaDB a named lock of the database (which orders only the
// holders of that name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lib/db.h"

namespace vy {

class NamedLock {
public:
    // Waits up to `wait_seconds` for the lock; `locked()` tells whether it was had. Throws
    // like Database::GetCon when no connection can be had.
    NamedLock(Database& db, std::string name, int64_t wait_seconds);
    // A step left unfinished (a failed statement, or only a lookup) writes nothing on SQLite.
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    bool locked() const { return locked_; }
    // Why the lock could not be had.
    const std::string& error() const { return error_; }
    // The connection every statement of the step runs on.
    HeldConnection* connection() { return &held_; }

    // Runs the statements as one transaction and ends the step: all of them stand or none.
    // On SQLite they run inside the held write transaction (the shared writer would wait for
    // it); on MariaDB as one transaction while the named lock is held.
    TransactionResult commit(const std::vector<Statement>& statements);

    // Ends the step, keeping what it wrote or not; true when what it wrote stands (on MariaDB
    // each statement committed). A connection never goes back to the pool inside a transaction.
    bool release(bool keep = true);

private:
    Database& db_;
    HeldConnection held_;
    std::string name_;
    bool locked_ = false;
    std::string error_;
};

}  // namespace vy
