/*
 * Issues and mails a verification code for an address, and lets administrators send a given text
 * by SMS through the signed gateway. A mail first passes the send limits, then its code is stored,
 * then it is mailed.
 */
#include "accounts/register_codes.h"

#include <ctime>
#include <string>

#include "accounts/codes.h"
#include "accounts/sms.h"
#include "core/lib/mail.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

constexpr int kMailCodeDigits = 8;

}  // namespace

Value reg_sendmailforcode(Call& call) {
    const Settings& settings = call.node.settings;
    std::string address = request_text(call.data["tomail"]);
    std::string subject = request_text(call.data["subject"]);
    if (subject.empty()) subject = kCodeMailSubject;
    const int64_t now = std::time(nullptr);
    if (!reserve_mail_send(call.node.db, account_limits(settings), address, client_address(call), now))
        return too_many_codes("tomail", address);
    std::string code = draw_code(kMailCodeDigits);
    // Stored before the mail goes out, so the code is already on record when it arrives; it is not
    // withdrawn here, whatever outcome the mailer reports.
    issue_mail_code(call.node.db, address, code, now);
    Value outcome = sendmail(call.node.host, settings, mail_account(settings, "mail"), address, subject,
                             mail_code_body(code));
    return Value::of({{"result", outcome}, {"status", true}});
}

Value reg_sendsms(Call& call) {
    if (!caller_is_admin(call)) return permission_denied();
    HttpResponse reply = send_signed_sms(call.node.settings, request_text(call.data["sphone"]),
                                         request_text(call.data["smsg"]));
    // A failed request shows only as an empty `data`; `result` stays 1.
    return Value::of({{"result", 1}, {"status", true}, {"data", reply.ok() ? reply.body : std::string()}});
}

}  // namespace vy
