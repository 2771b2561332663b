/*
 * Sends invitations: one request becomes a batch of rows sharing a batch id, inviter, creation
 * time and wish list, with one row for each invitee of a known kind. Invitees are then reached as
 * their kind asks, by a text message or mail whose link carries a fresh code, or by a direct
 * message to an account. Text messages and mails first reserve a send under the account limits,
 * then store the code, and go out only if it was stored. The batch reply does not report the
 * outcome for single invitees.
 */
#include "accounts/invitations.h"

#include <ctime>
#include <string>

#include "accounts/codes.h"
#include "accounts/invitation_wishes.h"
#include "accounts/messaging_port.h"
#include "accounts/sms.h"
#include "accounts/throttle.h"
#include "core/lib/helpers.h"
#include "core/lib/mail.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/message_codes.h"

namespace vy {

namespace {

constexpr int kSmsCodeDigits = 6;
constexpr int kMailCodeDigits = 8;

// One invitee row; `sphone`, `smail` and `ivyid` as the invitee's kind fills them.
struct InviteeRow {
    // The same for each row of one request; later readers use it to gather the invitees and find
    // the wishes.
    std::string batchid;
    int64_t inviter = 0;
    std::string inviname;
    int64_t itype = 0;
    std::string sphone;
    std::string smail;
    int64_t ivyid = 0;
    std::string inviapply;
    std::string remark;
    std::string createdate;
};

// `sid` is drawn anew for each row, while `batchid` repeats across the batch.
DbResult insert_invitee(Database& db, const InviteeRow& row) {
    return db.exec(
        "INSERT INTO invitation (sid, batchid, vyid, inviname, itype, sphone, smail, ivyid, inviapply, remark, "
        "createdate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {vycuuid(), row.batchid, row.inviter, row.inviname, row.itype, row.sphone, row.smail, row.ivyid, row.inviapply,
         row.remark, row.createdate});
}

// The account number an invitee of kind 9 names; 0 when it is no number.
int64_t account_number(const Value& snode) {
    if (snode.is_number()) return numint(snode);
    const std::string& text = snode.as_text();
    // At most 18 digits are accepted, so std::stoll cannot overflow: the largest 64-bit value has
    // 19. Signs and spaces fail the test too, so "-5" and " 12" give 0.
    bool digits = !text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::stoll(text) : 0;
}

void invite_one(Node& node, InviteeRow row, const Value& invitee, std::string_view client) {
    const Value& snode = invitee["snode"];
    std::string item = request_text(snode);
    // A phone or address that an account holds as a credential: its holder gets the message too.
    auto holder = [&] {
        // The number is also handed to reg_getsmscode or reg_sendmail, where a value above 0
        // chooses the login link over the registration link.
        int64_t onregvyid = credential_account(node.db, item);
        if (onregvyid > 0) send_invitation_message(node, row.inviter, onregvyid, row.batchid);
        return onregvyid;
    };
    // A kind outside these three stores no row and sends nothing.
    switch (row.itype) {
        case invitee_kind::kPhone: {
            int64_t onregvyid = holder();
            row.sphone = item;
            insert_invitee(node.db, row);
            reg_getsmscode(node, item, onregvyid, client);
            break;
        }
        case invitee_kind::kMail: {
            int64_t onregvyid = holder();
            row.smail = item;
            insert_invitee(node.db, row);
            // The empty subject makes reg_sendmail use kCodeMailSubject.
            reg_sendmail(node, row.inviter, item, onregvyid, "", client);
            break;
        }
        case invitee_kind::kAccount:
            row.ivyid = account_number(snode);
            insert_invitee(node.db, row);
            send_invitation_message(node, row.inviter, row.ivyid, row.batchid);
            break;
    }
}

// Opens both forms of the mail; an inviter without a stored name gets a general welcome, so the
// sentence never starts with a gap.
std::string inviter_greeting(Database& db, int64_t inviter) {
    DbFirst found = db.first("SELECT svyname FROM userreg WHERE vyid = ? LIMIT 1", {inviter});
    std::string name = request_text(found.row["svyname"]);
    return name.empty() ? "欢迎" : name + "邀请您";
}

}  // namespace

std::string site_address(const Settings& settings) { return settings.text("webserver", "site", ""); }

int64_t credential_account(Database& db, std::string_view item) {
    // Credentials with account number 0 are passed over, as they lead to no holder.
    DbFirst found = db.first("SELECT vyid FROM userauth WHERE certitem = ? AND vyid > 0 LIMIT 1", {Value(item)});
    return numint(found.row["vyid"]);
}

void send_invitation_message(Node& node, int64_t inviter, int64_t to, const std::string& batchid) {
    // The message carries only the batch id, from which invitation_expansion can read the wishes
    // when they are needed.
    send_direct_message(node, direct_message(inviter, to, msg_type::kInvitation, batchid));
}

Value reg_inviuser(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"invilist", "inviapply"})) return text_too_long();
    int64_t inviter = numint(acting_user(call, "vyid"));
    const Value& invitees = call.data["invilist"];
    if (inviter == 0) return invitation_refusal(-1);
    if (invitees.is_absent()) return invitation_refusal(-2);
    int64_t bound = call.node.settings.number("register", "max_invitees", kDefaultMaxInvitees);
    // An oversized list is refused as a whole, before any row is written or message sent; a list
    // of exactly the bound passes.
    if (invitees.is_record() && int64_t(invitees.size()) > bound)
        return Value::of({{"result", -3}, {"status", false}, {"msg", "too many invitees"}});

    // Holds what the batch shares. The id, time and wish text are made once, because batch_entry
    // and invitation_expansion read the wishes from one row and take them as the whole batch's.
    InviteeRow row;
    row.batchid = vycuuid();
    row.inviter = inviter;
    row.inviapply = wish_list_text(call.data["inviapply"]);
    row.createdate = now_text();
    for (const auto& [key, invitee] : invitees.as_record()) {
        int64_t itype = numint(invitee["itype"]);
        // An invitee with a kind of 0 or below is passed over, and the rest of the list still goes
        // on.
        if (itype <= 0) continue;
        // A fresh copy for each invitee keeps one person's name, remark and address out of the
        // next row.
        InviteeRow one = row;
        one.inviname = request_text(invitee["inviname"]);
        one.itype = itype;
        one.remark = request_text(invitee["remark"]);
        invite_one(call.node, std::move(one), invitee, client_address(call));
    }
    return Value::of({{"result", 0}, {"status", true}, {"batchid", row.batchid}});
}

Value reg_getsmscode(Node& node, const std::string& phone, int64_t onregvyid, std::string_view client) {
    const int64_t now = std::time(nullptr);
    // The reservation comes before the code is drawn, so a refused send leaves no new code behind.
    // The same `now` serves the limit and the code.
    if (!reserve_sms_send(node.db, account_limits(node.settings), phone, client, now))
        return too_many_codes("sphone", phone);
    std::string code = draw_code(kSmsCodeDigits);
    DbResult issued = issue_sms_code(node.db, phone, code, 0, now);
    std::string site = site_address(node.settings);
    // An `onregvyid` above 0 means the phone already belongs to an account, so the link leads to
    // login; otherwise it leads to registration. The code ends the link in both cases.
    std::string text = onregvyid > 0 ? "欢迎回到岚拓，请登录完成后续操作" + site + kLoginLink + code
                                     : "您的邀请链接是" + site + kRegisterLink + code;
    // A code that was not stored could never be used: nothing is sent then.
    if (issued.ok) send_querystring_sms(node.settings, phone, text + "。" + std::string(kSmsSignature));
    // `result` is the statement's row count on success and its error text on failure; `status`
    // speaks of storing the code, not of the message's delivery.
    return Value::of(
        {{"result", issued.ok ? Value(issued.count) : Value(issued.error)}, {"status", issued.ok}, {"sphone", phone}});
}

Value reg_sendmail(Node& node, int64_t inviter, const std::string& address, int64_t onregvyid,
                   const std::string& subject, std::string_view client) {
    const int64_t now = std::time(nullptr);
    // The limit is keyed by address and client, and a refusal returns before a code is drawn or
    // the inviter's name is read.
    if (!reserve_mail_send(node.db, account_limits(node.settings), address, client, now))
        return too_many_codes("smail", address);
    std::string code = draw_code(kMailCodeDigits);
    std::string greeting = inviter_greeting(node.db, inviter);
    std::string site = site_address(node.settings);
    std::string body = onregvyid > 0 ? greeting + "回到岚拓，请点击链接：" + site + kLoginLink + code + " 登录!"
                                     : greeting + "加入岚拓，请点击链接：" + site + kRegisterLink + code + " 完成注册!";
    DbResult issued = issue_mail_code(node.db, address, code, now);
    // Returning here keeps a mail from carrying a code that was not stored.
    if (!issued.ok) return Value::of({{"result", issued.error}, {"status", false}});
    Value outcome = sendmail(node.host, node.settings, mail_account(node.settings, "mail"), address,
                             subject.empty() ? kCodeMailSubject : subject, body);
    // `status` true means the code was stored and the mail handed to sendmail; how the sending
    // went is in `result`.
    return Value::of({{"result", outcome}, {"status", true}});
}

}  // namespace vy
