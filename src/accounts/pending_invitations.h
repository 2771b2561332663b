// Scan-code invitations and the pending invitations of a user: a scan code names a batch
// and its wish list for good, and each recorded scan adds the scanning user to that batch.
// The pending list is read anew from the invitation rows that reached the user's phone,
// address or account.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Misses of the link-code lookup a client address may make within the window, after which
// every lookup from it misses until the window passes.
constexpr int64_t kCodeLookupMissBound = 20;
constexpr int64_t kCodeLookupWindowSeconds = 600;
// The most invitations one pending list reads and answers (`register.max_pending`).
constexpr int64_t kDefaultMaxPending = 500;

// `vyid` (acting; the inviter), `inviapply`. {result of the insert, status true, batchid,
// qrurl, scode}; -1 without an inviter; a failed insert gives its error with status false
// and no code.
Value reg_getsqrcode(Call& call);

// `scode`: the phone or address whose live SMS or mail code it is. {result 0, status true,
// smail|sphone, scode}; -1 for a code not above 0, -2 when none matches (and for every code
// from a client address past its bound of misses).
Value reg_getmailorsphone(Call& call);

// `ivyid` (acting; the scanning user), `scode`: records the scan and answers as
// reg_getprocess; -1 without a user, -2 without a code, -3 for an unknown code, -4 for a
// user without an account row.
Value reg_setqrprocess(Call& call);

// `ivyid` (acting), `sphone`, `smail`, `scode`: records a scan when a code is given, then
// {result 0, status true, slist}: one record {vyid, vyname, invifriend, invigroup, inviorg}
// per invitation row that reached the phone, address or account. From a client only the
// token user's own phone and address count.
Value reg_getprocess(Call& call);

}  // namespace vy
