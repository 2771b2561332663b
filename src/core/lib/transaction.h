// Several statements as one transaction on one held connection: all of them take effect or
// none does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// One statement of a transaction, its values bound.
struct Statement {
    std::string sql;
    std::vector<Value> params;
};

struct TransactionResult {
    bool committed = false;
    // The position of the statement that failed; none when beginning or committing failed.
    std::optional<size_t> failed_step;
    std::string error;              // the driver's text of the failure
    std::vector<DbResult> results;  // one per statement, when committed
};

// Runs the statements in order inside BEGIN IMMEDIATE (SQLite) or START TRANSACTION (MariaDB)
// and commits; the first failure rolls everything back. A transaction InnoDB picks as a
// deadlock's victim is rolled back whole, so it runs again, up to a few attempts in all.
// Throws only when no connection can be had.
TransactionResult run_transaction(Database& db, const std::vector<Statement>& statements);

}  // namespace vy
