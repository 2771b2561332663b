// Applications to join an organisation: a row of `orgapply` and a type-121 message from the
// applicant to the organisation's creator. Invitation follow-up calls both on the internal
// road; the organisation module's gateway entry comes with the rest of that module.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// `vyid` (acting; the applicant), `orgid`, `deptno`, `msg` (the application text),
// `desname`, `applyfrom`; the other fields go along to the message. {result, status, vyid,
// orgid} of the insert; {result -1, status false, vyid, orgid} when the organisation has no
// row (nothing is stored or sent).
Value org_setuserapply(Call& call);

// The answer needs the member add, which is not built yet: {result -1, status false, vyid,
// orgid}, nothing written, so an application it would agree stays pending.
Value org_setorganswer(Call& call);

}  // namespace vy
