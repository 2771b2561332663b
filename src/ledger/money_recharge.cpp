/*
 * Takes a money order from unpaid to paid and turns the payment into points. integral_wechatmoney
 * has two paths: record_order inserts a row with status 0, and confirm_payment later finds that
 * row by out_trade_no and pay_type, checks the notification against the stored amount, moves
 * status from 0 to 1 and calls integral_recharge. The status column is the state both paths share,
 * and its conditional update decides which of several confirmations credits the points. The other
 * two entry points only read.
 */
#include "ledger/money_recharge.h"

#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/text_limits.h"
#include "ledger/amount.h"
#include "ledger/payment_signatures.h"
#include "ledger/points.h"
#include "ledger/vouchers.h"

namespace vy {

namespace {

constexpr int64_t kWechatPay = 0;
constexpr int64_t kAlipay = 1;
// A certtype of userauth, not a pay_type like the two constants above.
constexpr int64_t kWechatCredential = 2;
constexpr Micro kCent = kMicroPerUnit / 100;

// An absent value is stored as the text "nil", not as SQL NULL.
Value text_or_nil(const Value& value) { return value.is_present() ? Value(value.as_text()) : Value("nil"); }

// A money amount above 0 with two places at most, in micro-units.
std::optional<Micro> money_amount(const Value& value) {
    auto amount = parse_amount(value);
    // 12.505 is 12,505,000 micro-units and leaves 5,000 over a cent of 10,000, so it is refused;
    // 12.50 leaves nothing.
    if (!amount || *amount <= 0 || *amount % kCent != 0) return std::nullopt;
    return amount;
}

int64_t required_pay_type(const Value& data) {
    Value pay_type = numresult(data["pay_type"]);
    if (pay_type.is_absent() || !data.has("pay_type")) throw std::invalid_argument("pay_type is not a number");
    return pay_type.as_integer();
}

// "12.50": two places, as the order keeps it.
std::string money_text(Micro money) {
    std::string text = amount_text(money);
    // amount_text gives six places, so dropping four turns "12.500000" into "12.50"; whole cents
    // lose no digit by it.
    return text.substr(0, text.size() - 4);
}

Value not_verified() { return Value::of({{"result", 0}, {"status", false}, {"msg", "confirmation not verified"}}); }

// The notification says this order was paid with this amount, under the service's signature.
bool notification_verified(const Settings& settings, int64_t pay_type, const Value& notify,
                           const std::string& out_trade_no, Micro money) {
    // Tying the notification to this order keeps a genuine one for another order from confirming
    // it.
    if (!notify.is_record() || notify["out_trade_no"] != Value(out_trade_no)) return false;
    if (pay_type == kAlipay) {
        Value status = notify["trade_status"];
        return (status == Value("TRADE_SUCCESS") || status == Value("TRADE_FINISHED")) &&
               parse_amount(notify["total_amount"]) == money &&
               alipay_signature_valid(notify, settings.text("payment", "alipay_public_key", ""));
    }
    // WeChat Pay names the amount in cents.
    return notify["return_code"] == Value("SUCCESS") && notify["result_code"] == Value("SUCCESS") &&
           parse_amount(notify["total_fee"]) == money / kCent * kMicroPerUnit &&
           wechat_signature_valid(notify, settings.text("payment", "wechat_key", ""));
}

Value record_order(Call& call) {
    auto money = money_amount(call.data["money_num"]);
    if (!money) throw std::invalid_argument("money_num is not an amount of money");
    int64_t pay_type = required_pay_type(call.data);
    if (fields_exceed(call.node.settings, call.data, {"body"})) return text_too_long();
    DbResult stored = call.node.db.exec(
        "INSERT INTO money_recharge (userid, money_num, addtime, body, out_trade_no, pay_type, status)"
        " VALUES (?, ?, ?, ?, ?, ?, 0)",
        {std::to_string(numint(acting_user(call, "userid"))), money_text(*money), now_text(), text_or_nil(call.data["body"]), text_or_nil(call.data["out_trade_no"]), pay_type});
    if (!stored.ok) return Value::of({{"result", stored.error}, {"status", false}});
    return Value::of({{"result", stored.count}, {"status", true}});
}

Value confirm_payment(Call& call) {
    Database& db = call.node.db;
    // Any value but 1 is taken as WeChat Pay here, whereas record_order throws on a pay_type that
    // is not a number.
    int64_t pay_type = numint(call.data["pay_type"]) == kAlipay ? kAlipay : kWechatPay;
    std::string out_trade_no = call.data["out_trade_no"].as_text();
    DbFirst order = db.first("SELECT userid, money_num FROM money_recharge WHERE out_trade_no = ? AND pay_type = ?",
                             {out_trade_no, pay_type});
    if (!order.ok) throw std::runtime_error(order.error);
    auto money = order.row.is_present() ? money_amount(order.row["money_num"]) : std::nullopt;
    const Value& notify = call.data["notify"];
    if (!money || !notification_verified(call.node.settings, pay_type, notify, out_trade_no, *money))
        return not_verified();
    // The column name is one of two literals, so no request text enters the SQL string.
    const char* payer_column = pay_type == kAlipay ? "trade_no" : "openid";
    Value payer = notify[pay_type == kAlipay ? "trade_no" : "openid"];
    // The status = 0 condition lets one of several equal notifications change the row; a repeat
    // changes 0 rows, skips the credit and still answers status true.
    DbResult paid = db.exec(std::string("UPDATE money_recharge SET ") + payer_column +
                                " = ?, status = 1 WHERE out_trade_no = ? AND pay_type = ? AND status = 0",
                            {text_or_nil(payer), out_trade_no, pay_type});
    if (!paid.ok) return Value::of({{"result", paid.error}, {"status", false}});
    if (paid.count == 1) {
        // User and amount come from the stored order, not from the request.
        Call recharge{call.node, Road::Internal, "fun", "integral_recharge",
                      Value::of({{"vyid", numint(order.row["userid"])}, {"value", order.row["money_num"]}}), nullptr,
                      nullptr, nullptr};
        if (!voucher_written(integral_recharge(recharge))) {
            // Back to unpaid, so that a later notification can pass the conditional update and try
            // the credit again.
            db.exec("UPDATE money_recharge SET status = 0 WHERE out_trade_no = ? AND pay_type = ? AND status = 1",
                    {out_trade_no, pay_type});
            return Value::of({{"result", 0}, {"status", false}, {"msg", "points not credited"}});
        }
    }
    return Value::of({{"result", paid.count}, {"status", true}});
}

}  // namespace

// The presence of notify_status picks the path; its value is not read.
Value integral_wechatmoney(Call& call) { return call.data.has("notify_status") ? confirm_payment(call) : record_order(call); }

Value integral_wmoneystatus(Call& call) {
    int64_t pay_type = required_pay_type(call.data);
    DbFirst order = call.node.db.first("SELECT status FROM money_recharge WHERE out_trade_no = ? AND pay_type = ?",
                                       {call.data["out_trade_no"].as_text(), pay_type});
    return Value::of({{"result", order.row}, {"status", order.ok}});
}

Value integral_searchopenid(Call& call) {
    int64_t vyid = numint(own_unless_admin(call, "vyid"));
    DbFirst found = call.node.db.first(
        "SELECT w.openid2 AS openid2 FROM userauth a JOIN wxlogintmp w ON w.openid = a.certitem"
        " WHERE a.vyid = ? AND a.certtype = ? LIMIT 1",
        {vyid, kWechatCredential});
    // The inner status says whether an openid2 was found, the outer one whether the query ran.
    Value result = found.row.is_present() ? found.row : Value::record();
    result.set("status", found.row.is_present() ? 1 : 0);
    return Value::of({{"result", result}, {"status", found.ok}});
}

}  // namespace vy
