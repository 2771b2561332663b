// The WeChat mini-program page `wxxcx`: its query key `a` names the action. "code2session"
// relays WeChat's session answer for a login code, "getphone" deciphers the phone-number
// payload WeChat gave the mini-program, "test" deciphers the page's sample; anything else
// answers {msg "welcome!"}. Nothing is stored.
//
// Credentials: the entry of `wxxcx_config` named by `mod` (default "default"); a key the entry
// lacks comes from the page's own `appid` and `secret` of `wxxcx_page`, which also holds the
// sample (`sample_appid`, `sample_session_key`, `sample_iv`, `sample_data`, in Base64).
#pragma once

#include <string>

#include "core/lib/call.h"
#include "core/lib/web.h"

namespace vy {

// The JSON body of the page's answer. Throws when the action fails: a `mod` without an entry,
// a missing field, data that is not Base64 or does not decipher to a JSON record with a
// `watermark` record, or no answer from WeChat.
std::string wxxcx_reply(Node& node, Web& web);

}  // namespace vy
