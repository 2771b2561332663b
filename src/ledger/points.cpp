/*
 * Moves points between accounts through vouchers and reads them back as balances and statements.
 * integral_transfer and integral_recharge both fill a VoucherRequest, pass it through
 * voucher_reply to CreateVoucher, and send messages or notices only once voucher_written accepts
 * the reply. The reads resolve the user through account_reader and then work on the account row
 * and the integralsub lines, where debits are income and credits are spending.
 * integral_transferapply stands apart: it stores an offer and announces it without writing a
 * voucher.
 */
#include "ledger/points.h"

#include <ctime>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/text_limits.h"
#include "ledger/accounts.h"
#include "ledger/amount.h"
#include "ledger/vouchers.h"
#include "messaging/delivery.h"
#include "messaging/send.h"

namespace vy {

namespace {

// The sender of the message that follows a recharge.
constexpr int64_t kSystemAccount = 501;
// Notice types for sendnotice: 3 goes to the payee, 4 to the payer.
constexpr int64_t kPointsReceived = 3;
constexpr int64_t kPointsPaid = 4;
constexpr const char* kTransferText = "积分转账";
constexpr const char* kRechargeText = "积分充值";
constexpr const char* kGoneUser = "该用户已注销";
constexpr int64_t kDefaultPageSize = 20;
constexpr int64_t kStatementRowsLimit = 200;

Value no_user() { return Value::of({{"result", -1}, {"status", false}}); }

// The amount as sent, or the error reply.
Micro requested_amount(const Value& value) {
    auto amount = parse_amount(value);
    if (!amount) throw std::invalid_argument("value is not a points amount");
    return *amount;
}

// The voucher's reply; an amount finer than the agreement's grid is bad input.
Value voucher_reply(Database& db, const VoucherRequest& request) {
    Value reply = CreateVoucher(db, request);
    // This one status becomes an exception; other refusals stay in the reply, so callers still
    // have to test it with voucher_written.
    if (reply["status"] == Value(kVoucherOffGrid)) throw std::invalid_argument("value has too many decimal places");
    return reply;
}

// The user whose account a read is for: clients other than administrators read their own.
int64_t account_reader(const Call& call) { return numint(own_unless_admin(call, "vyid")); }

std::string user_account(Node& node, int64_t vyid) { return GetUserAccount(node.db, kUserOwner, vyid); }

Micro micro_sum(Database& db, std::string_view column, const std::string& accountid, const std::string& after,
                const std::string& upto) {
    // The sum is taken in micro-units, so it is read back as an integer. The lower bound is
    // exclusive and the upper inclusive.
    DbFirst sum = db.first("SELECT " + micro_sum_sql(db.dialect(), column) +
                               " AS total FROM integralsub WHERE accountid = ? AND createdate > ? AND createdate <= ?",
                           {accountid, after, upto});
    // A failed query counts as 0, so the statement still comes out.
    return sum.ok ? numint(sum.row["total"]) : 0;
}

void add_period(Value& totals, Database& db, const std::string& prefix, const std::string& accountid,
                const std::string& after, const std::string& upto) {
    // The prefix forms the reply's keys: "day" gives daydebits and daycredits.
    totals.set(prefix + "debits", amount_text(micro_sum(db, "debits", accountid, after, upto)));
    totals.set(prefix + "credits", amount_text(micro_sum(db, "credits", accountid, after, upto)));
}

Value period_totals(Database& db, const std::string& accountid, const std::string& begindate,
                    const std::string& enddate) {
    // Taken once, so that the day and month bounds agree even when midnight passes between the
    // queries.
    std::time_t now = std::time(nullptr);
    Value totals = Value::record();
    add_period(totals, db, "day", accountid, local_time_as("%Y-%m-%d", now), local_time_as("%Y-%m-%d 23:59:59", now));
    add_period(totals, db, "month", accountid, local_time_as("%Y-%m-01", now), local_time_as("%Y-%m-31 23:59:59", now));
    add_period(totals, db, "custom", accountid, begindate, enddate);
    // The lifetime sums come from the account row, not from adding up lines; without a row they
    // are zero amounts.
    Value account = GetAccount(db, accountid);
    totals.set("alldebits", account.is_present() ? account["debits"] : Value(amount_text(0)));
    totals.set("allcredits", account.is_present() ? account["credits"] : Value(amount_text(0)));
    totals.set("balance", account["balance"]);
    return totals;
}

// The line with its counterpart user and its side.
Value statement_line(Database& db, Value line, const std::string& accountid) {
    // The other side is found as another line of the same voucher. The issue and main accounts are
    // left out so that the row picked belongs to a user, and the LEFT JOIN keeps a counterpart
    // whose userreg row is gone.
    DbFirst counterpart = db.first(
        "SELECT o.userid AS userid, r.svyname AS svyname FROM integralsub s"
        " JOIN integralaccountuser o ON o.accountid = s.accountid AND o.itype = ?"
        " LEFT JOIN userreg r ON r.vyid = o.userid"
        " WHERE s.voucherid = ? AND s.accountid <> ? AND s.accountid <> ? AND s.accountid <> ? LIMIT 1",
        {kUserOwner, line["voucherid"], accountid, GetIssueAccount(), GetMainAccount()});
    if (counterpart.ok && counterpart.row.is_present()) {
        line.set("fromvyid", numint(counterpart.row["userid"]));
        line.set("svyname", counterpart.row["svyname"]);
    } else {
        line.set("fromvyid", 0);
        line.set("svyname", kGoneUser);
    }
    // The side with the amount decides: debits 5 give 收入 with integral 5, while debits 0 and
    // credits 5 give 支出 with integral 5. Debits that cannot be read count as 0.
    bool income = stored_amount(line["debits"]).value_or(0) > 0;
    line.set("type", income ? "收入" : "支出");
    line.set("integral", income ? line["debits"] : line["credits"]);
    return line;
}

std::string date_field(const Value& data, const char* field, const char* fallback) {
    return data.has(field) ? data[field].as_text() : fallback;
}

}  // namespace

void sendnotice(Node& node, int64_t vyid, int64_t noticetype, const Value& amount, const Value& msg) {
    Value notice = Value::of({{"cmd", "msg"},
                              {"op", "paymentnotice"},
                              {"tovyid", vyid},
                              {"noticetype", noticetype},
                              {"Amount", amount},
                              {"msg", msg}});
    deliver(node.host, vyid, notice);
}

Value integral_transfer(Call& call) {
    int64_t fromvyid = numint(acting_user(call, "fromvyid"));
    int64_t tovyid = numint(call.data["tovyid"]);
    // Refused before user_account runs, so no account is looked up or made for user 0.
    if (fromvyid == 0 || tovyid == 0) return no_user();
    Value value = call.data.has("value") ? call.data["value"] : Value("0");
    Micro amount = requested_amount(value);
    Value remark = call.data.has("remark") ? call.data["remark"] : Value(kTransferText);
    // The length is checked before the voucher, as the remark is stored with it and may also go
    // out in the message.
    if (exceeds(remark, client_text_limit(call.node.settings))) return text_too_long();
    VoucherRequest request;
    request.souraccountid = user_account(call.node, fromvyid);
    request.desaccountid = user_account(call.node, tovyid);
    request.agreementid = "transfer";
    request.integralvalue = amount;
    request.remarks = remark.as_text();
    Value reply = voucher_reply(call.node.db, request);
    // Nothing is announced for a transfer that was not written; the voucher's own reply goes back
    // to the caller.
    if (!voucher_written(reply)) return reply;
    // ispush governs this message alone; the two notices below go out for every written transfer.
    if (numint(call.data["ispush"]) == 1)
        msg_send_internal(call.node, Value::of({{"vyid", fromvyid},
                                                {"tovyid", tovyid},
                                                {"msg_type", 7},
                                                {"op_type", "msg"},
                                                {"msg", Value::of({{"type", 1}, {"amount", value}, {"remark", remark}})}}));
    // The notices carry the fixed transfer text, not the remark, and the amount as the request
    // gave it.
    sendnotice(call.node, tovyid, kPointsReceived, value, kTransferText);
    sendnotice(call.node, fromvyid, kPointsPaid, value, kTransferText);
    return reply;
}

Value integral_recharge(Call& call) {
    Value value = call.data["value"];
    VoucherRequest request;
    // The value is money, not points: an order of 12.50 arrives here as 12.50, and the factor is
    // not applied in this function but left to the "recharge" agreement named below.
    request.integralvalue = requested_amount(value);
    int64_t vyid = numint(call.data["vyid"]);
    request.souraccountid = GetIssueAccount();
    request.desaccountid = user_account(call.node, vyid);
    request.agreementid = "recharge";
    request.remarks = kRechargeText;
    Value reply = voucher_reply(call.node.db, request);
    // The message text is the value as received, thus the money amount and not the points
    // credited.
    if (voucher_written(reply))
        msg_send_internal(call.node, Value::of({{"vyid", kSystemAccount},
                                                {"tovyid", vyid},
                                                {"msg_type", 0},
                                                {"op_type", "msg"},
                                                {"msg", value}}));
    return reply;
}

Value integral_getintegralforvyid(Call& call) {
    Value account = GetAccount(call.node.db, user_account(call.node, account_reader(call)));
    // GetAccount's row is returned as it is; the fallback record appears only when there is none.
    return account.is_present() ? account : Value::of({{"result", 0}, {"status", false}});
}

Value integral_getintegrallistforvyid(Call& call) {
    Database& db = call.node.db;
    std::string accountid = user_account(call.node, account_reader(call));
    std::string begindate = date_field(call.data, "begindate", "1899-01-01");
    std::string enddate = date_field(call.data, "enddate", "2099-01-01");
    int64_t pagesize = numint(call.data["pagesize"]);
    // With the default limit, 0 becomes 20 and 500 is cut to 200. The cap also bounds the work, as
    // statement_line runs one more query for each line.
    if (pagesize == 0) pagesize = kDefaultPageSize;
    pagesize = std::min(pagesize, call.node.settings.number("limits", "statement_rows", kStatementRowsLimit));
    // Count and page share this condition, so total covers the same lines the pages are cut from.
    std::string within = " FROM integralsub WHERE accountid = ? AND createdate >= ? AND createdate <= ?";
    DbFirst counted = db.first("SELECT COUNT(*) AS n" + within, {accountid, begindate, enddate});
    if (!counted.ok) throw std::runtime_error(counted.error);
    Value lines = Value::record();
    // Without a usable offset the list stays empty, while the sums and the total are still
    // answered.
    if (auto offset = page_offset(numint(call.data["page"]), pagesize)) {
        // voucherid and debits break ties between lines of the same createdate, so that they keep
        // their order from page to page. The reply numbers the lines from 1 on every page.
        for (Value& line : db.rowsa("SELECT *" + within + " ORDER BY createdate DESC, voucherid, debits LIMIT ? OFFSET ?",
                                    {accountid, begindate, enddate, pagesize, *offset}))
            lines.set(int64_t(lines.size() + 1), statement_line(db, std::move(line), accountid));
    }
    return Value::of({{"integrallist", lines},
                      {"integraltotal", period_totals(db, accountid, begindate, enddate)},
                      {"total", numint(counted.row["n"])}});
}

Value integral_transferapply(Call& call) {
    std::string sid = vycuuid();
    int64_t fvyid = numint(acting_user(call, "fvyid"));
    int64_t tvyid = numint(call.data["tvyid"]);
    if (fvyid == 0 || tvyid == 0) return no_user();
    auto amount = parse_amount(call.data["value"]);
    // 2.5 leaves 500,000 micro-units and is refused; 5 is 5,000,000 and is stored below as 5.
    if (!amount || *amount % kMicroPerUnit != 0) throw std::invalid_argument("value is not a whole number of points");
    DbResult stored = call.node.db.exec(
        "INSERT INTO integraltransfer (sid, fvyid, tvyid, value, status, createdate) VALUES (?, ?, ?, ?, 0, ?)",
        {sid, fvyid, tvyid, *amount / kMicroPerUnit, now_text()});
    if (!stored.ok) return Value::of({{"result", stored.error}, {"status", false}});
    // The message carries the sid alone, where integral_transfer sends a record with type, amount
    // and remark under the same msg_type 7.
    msg_send_internal(call.node,
                      Value::of({{"vyid", fvyid}, {"tovyid", tvyid}, {"msg_type", 7}, {"op_type", "msg"}, {"msg", sid}}));
    return Value::of({{"result", stored.count}, {"status", true}});
}

}  // namespace vy
