// Tables on the chain database, owned by the data account (`dataacount`): creating them,
// inserting rows, and reading them by condition or by SQL. The chain keeps each table under a
// name of its own; SQL names it "t_" followed by the `nameInDB` the chain reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/settings.h"
#include "core/lib/value.h"
#include "ledger/chain_client.h"

namespace vy {

// Table operation types of the chain.
constexpr int64_t kTableCreate = 1;
constexpr int64_t kRowInsert = 6;

// `fields`: a list of {field, type, length, PK, NN, default}.
ChainResult createtable(const Settings& settings, const std::string& secret, const std::string& account,
                        const std::string& table, const Value& fields, bool confidential, int64_t optype);
ChainResult vycreatetable(const Settings& settings, const std::string& table, const Value& fields, bool confidential,
                          int64_t optype);
// Creates the chain tables "message" and "roommessage" that chain copies of messages are for.
// The node never calls it: the tables are made once, outside its operations.
ChainResult setuptable(const Settings& settings);

// `rows`: a list of row records.
ChainResult tableinsert(const Settings& settings, const std::string& secret, const std::string& account,
                        const std::string& owner, const std::string& table, const Value& rows, int64_t optype,
                        const std::string& autofill);

// The stored name, "t_" followed by the chain's `nameInDB`, as the data of a success.
ChainResult gettablename(const Settings& settings, const std::string& account, const std::string& table);
ChainResult vychaingettablename(const Settings& settings, const std::string& table);

// `condition`: a record the chain matches rows against.
ChainResult gettabledata(const Settings& settings, const std::string& account, const std::string& owner,
                         const std::string& table, const Value& condition);
ChainResult vychaingettabledata(const Settings& settings, const std::string& table, const Value& condition);

ChainResult getsqldata(const Settings& settings, const std::string& sql);
// "select FIELDS from STORED-NAME[ where CONDITION]"; empty fields are "*". The condition is
// the caller's own text, never a request's.
ChainResult vychaingetsqldata(const Settings& settings, std::string fields, const std::string& table,
                              std::string_view condition);

}  // namespace vy
