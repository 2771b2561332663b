// The signatures of the payment services' notifications, checked with the keys of the
// `payment` settings; without the service's key every notification fails.
//
// WeChat Pay signs its fields sorted by name, "k=v" joined by "&" (empty values and `sign`
// left out) with "&key=" and the merchant key after them: MD5, or HMAC-SHA256 under that key
// when `sign_type` says so, as upper-case hex in `sign`. Alipay signs its fields sorted the
// same way (`sign` and `sign_type` left out) with RSA2, SHA-256 with RSA, base64 in `sign`,
// under Alipay's public key.
#pragma once

#include <string>

#include "core/lib/value.h"

namespace vy {

// The text that both services sign: the fields by name, without `left_out` and empty values.
std::string signed_content(const Value& fields, std::initializer_list<const char*> left_out);

bool wechat_signature_valid(const Value& fields, const std::string& merchant_key);
bool alipay_signature_valid(const Value& fields, const std::string& public_key_pem);

}  // namespace vy
