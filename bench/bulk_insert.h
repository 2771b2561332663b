// Rows of one table written as multi-row inserts, several inserts to a transaction, so that
// benchmarks fill their tables fast; `flush` writes what is left and throws when a write fails.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/lib/db.h"

namespace bench {

class BulkInsert {
public:
    static constexpr size_t kRowsPerInsert = 200;
    static constexpr size_t kInsertsPerTransaction = 10;

    // `head`: "INSERT INTO table (columns)", with `columns` columns.
    BulkInsert(vy::Database& db, std::string head, size_t columns) : db_(db), head_(std::move(head)), columns_(columns) {}
    void add(std::vector<vy::Value> row) {
        params_.insert(params_.end(), row.begin(), row.end());
        if (++rows_ == kRowsPerInsert) end_statement();
    }
    void flush() {
        end_statement();
        if (statements_.empty()) return;
        vy::TransactionResult written = db_.transaction(statements_);
        statements_.clear();
        if (!written.committed) throw std::runtime_error("insert failed: " + written.error);
    }

private:
    void end_statement() {
        if (rows_ == 0) return;
        std::string one = "(";
        for (size_t i = 0; i < columns_; ++i) one += i ? ", ?" : "?";
        one += ")";
        std::string sql = head_ + " VALUES ";
        for (size_t r = 0; r < rows_; ++r) sql += (r ? ", " : "") + one;
        statements_.push_back({sql, params_});
        params_.clear();
        rows_ = 0;
        if (statements_.size() == kInsertsPerTransaction) flush();
    }

    vy::Database& db_;
    std::string head_;
    size_t columns_;
    std::vector<vy::Value> params_;
    size_t rows_ = 0;
    std::vector<vy::Statement> statements_;
};

}  // namespace bench
