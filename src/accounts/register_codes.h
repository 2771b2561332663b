// The sending operations of the register module (command word "register"): a mail code for
// binding an address, and a given text to a phone through the signed SMS gateway.
#pragma once

#include "core/lib/call.h"

namespace vy {

// Issues an 8-digit mail code for `tomail` and mails it; {result: the mailer's outcome,
// status true}.
Value reg_sendmailforcode(Call& call);
// Sends `smsg` to `sphone` through the signed gateway; {result 1, status true, data: the
// gateway's reply}. Administrators only.
Value reg_sendsms(Call& call);

}  // namespace vy
