// Invitations of the register module: a batch of people invited by phone, mail or account
// number, each a row of `invitation` carrying the batch's wish list. A phone gets an SMS
// with a link holding its new SMS code, an address a mail with its new mail code, an
// account a type-23 message whose text is the batch id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

namespace invitee_kind {
constexpr int64_t kPhone = 1;
constexpr int64_t kMail = 2;
constexpr int64_t kScanCode = 8;
constexpr int64_t kAccount = 9;
}  // namespace invitee_kind

// The most invitees one batch takes, `register.max_invitees`: each phone invitee's SMS
// replaces that phone's live code.
constexpr int64_t kDefaultMaxInvitees = 50;

// `vyid` (acting; the inviter), `invilist` [{inviname, itype, snode, remark}], `inviapply`.
// {result 0, status true, batchid}; -1 without an inviter, -2 without a list, -3 for a list
// longer than the bound (nothing written or sent).
Value reg_inviuser(Call& call);

// The account that holds `item` as a credential of any type; 0 when none does.
int64_t credential_account(Database& db, std::string_view item);

// The type-23 message from the inviter to the account, its text the batch id.
void send_invitation_message(Node& node, int64_t inviter, int64_t to, const std::string& batchid);

// Issues a new 6-digit SMS code for the phone and sends the invitation link with it: to the
// login page when `onregvyid` holds an account, else to the registration page. Within the
// code send limits for the phone and `client` (empty: not counted); past them the refusal
// {result "too many codes", status false, sphone}, nothing stored or sent.
Value reg_getsmscode(Node& node, const std::string& phone, int64_t onregvyid, std::string_view client);

// Issues a new 8-digit mail code for the address and mails the invitation link with it,
// greeting with the inviter's name. {result: the mailer's outcome, status true}; within the
// send limits as reg_getsmscode.
Value reg_sendmail(Node& node, int64_t inviter, const std::string& address, int64_t onregvyid,
                   const std::string& subject, std::string_view client);

// The `webserver.site` address that links begin with, and the pages the links open.
std::string site_address(const Settings& settings);
inline constexpr const char* kLoginLink = "/login.html?scode=";
inline constexpr const char* kRegisterLink = "/register.html?scode=";

// {result, status false}: the refusals of the register module's invitation operations.
inline Value invitation_refusal(int64_t result) { return Value::of({{"result", result}, {"status", false}}); }

}  // namespace vy
