/*
 * Issues verification codes by SMS and by mail along one path: reserve a send under the throttle
 * limits, draw a code, store it, and deliver it only when the storing succeeded. The reply tells
 * how the storing went, and the delivery's own outcome is not part of it.
 */
#include "accounts/sysuser_codes.h"

#include <ctime>
#include <string>

#include "accounts/codes.h"
#include "accounts/sms.h"
#include "core/lib/helpers.h"
#include "core/lib/mail.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

constexpr int kSmsCodeDigits = 4;
constexpr int kMailCodeDigits = 6;

std::string sms_code_text(const std::string& code) {
    return "您的验证码是" + code + "。如非本人操作，请忽略本短信,5分钟内有效。" + std::string(kSmsSignature);
}

// The outcome of storing the code: 1 row written, or the database's error text.
Value issue_outcome(const DbResult& issued) {
    return Value::of({{"result", issued.ok ? Value(1) : Value(issued.error)}, {"status", issued.ok}});
}

}  // namespace

Value sys_user_getsmscode(Call& call) {
    std::string phone = request_text(call.data["sphone"]);
    // Read once, so the send limits and the stored code work from the same moment.
    const int64_t now = std::time(nullptr);
    // Comes before the code is drawn, so a refused request stores no code and sends none.
    if (!reserve_sms_send(call.node.db, account_limits(call.node.settings), phone, client_address(call), now))
        return too_many_codes("sphone", phone);
    std::string code = draw_code(kSmsCodeDigits);
    DbResult issued = issue_sms_code(call.node.db, phone, code, numint(call.data["type"]), now);
    // A code that was not stored could never be used.
    if (issued.ok) send_querystring_sms(call.node.settings, phone, sms_code_text(code));
    Value reply = issue_outcome(issued);
    reply.set("sphone", phone);
    return reply;
}

Value sys_user_getsmailcode(Call& call) {
    const Settings& settings = call.node.settings;
    std::string address = request_text(call.data["smail"]);
    const int64_t now = std::time(nullptr);
    if (!reserve_mail_send(call.node.db, account_limits(settings), address, client_address(call), now))
        return too_many_codes("smail", address);
    std::string code = draw_code(kMailCodeDigits);
    DbResult issued = issue_mail_code(call.node.db, address, code, now);
    // As with SMS, only a stored code goes out, since no other could be confirmed later.
    if (issued.ok)
        sendmail(call.node.host, settings, mail_account(settings, "mail"), address, kCodeMailSubject,
                 mail_code_body(code));
    Value reply = issue_outcome(issued);
    reply.set("smail", address);
    return reply;
}

FunctionTable sysuser_code_functions() {
    return {{"sys_user_getsmscode", sys_user_getsmscode}, {"sys_user_getsmailcode", sys_user_getsmailcode}};
}

}  // namespace vy
