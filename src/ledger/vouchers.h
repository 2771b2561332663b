// Vouchers: every movement of points, written under a named agreement that splits the value
// over the parties, each item one statement line and one change of an account's totals.
//
// A voucher is one transaction on one held connection. Every account it touches is locked in
// accountid order before any balance is read (SQLite: the write lock first), so no other
// voucher changes them between the balance test and the last update, and a failed statement
// or an update that changes no row rolls the whole voucher back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/value.h"
#include "ledger/amount.h"

namespace vy {

// The party an agreement item goes to.
enum class Party { User = 1, Provider = 2, Main = 3, Issuer = 4 };

struct AgreementItem {
    Party party;
    int64_t id;          // stored as the line's `subid`
    int64_t proportion;  // percent of value x exchange
    bool debit;          // debit side, else credit side
};

struct Agreement {
    std::string key, name;
    int64_t itype, distinct, exchange;
    std::vector<AgreementItem> items;
};

// The agreement by key; none for an unknown one.
const Agreement* vyagreement(const std::string& key);

// Refusal codes beside the agreement's own, for what the caller must see as bad input or a
// failed write.
constexpr int64_t kVoucherOffGrid = 97;   // an item amount finer than 0.1: the caller's error reply
constexpr int64_t kVoucherNotWritten = 96;  // a statement failed or an update changed no row

struct VoucherRequest {
    std::string souraccountid, desaccountid, agreementid;
    Micro integralvalue = 0;
    int64_t sourcetype = 0;
    std::string sourceid = "nil", sourceip = "nil";
    int64_t sourceport = 0;
    std::string remarks = "nil";
};

// {status true, result 0} when written; else {status code, result text} and nothing written.
Value CreateVoucher(Database& db, const VoucherRequest& request);

// True when the reply is a written voucher (the codes are numbers, not false).
inline bool voucher_written(const Value& reply) { return reply["status"] == Value(true); }

}  // namespace vy
