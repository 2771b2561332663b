// The two SMS gateways every SMS of the node goes through: the query-string gateway
// (settings `smsgateway.url/name/password/productid`) and the signed gateway (settings
// `smssign.host/appid/secret`), and the probe functions that drive them directly.
//
// Each send is one request; its reply body is returned whole, as received. Requests carry
// the account's password or signature, so nothing here prints them.
#pragma once

#include <string_view>

#include "core/lib/http_client.h"
#include "core/lib/settings.h"

namespace vy {

// The brand every verification SMS ends with.
inline constexpr std::string_view kSmsSignature = "【VY岚拓】";

// GET {url}/submitdata/service.asmx/g_Submit?sname=&spwd=&scorpid=&sprdid=&sdst=&smsg=
HttpResponse send_querystring_sms(const Settings& settings, std::string_view phone, std::string_view text);

// GET {host}/simpleinter/sendSMS?appId=&timestamp=&sign=&mobiles=&content=&customSmsId=4000006,
// signed with MD5(appId, secret, timestamp).
HttpResponse send_signed_sms(const Settings& settings, std::string_view phone, std::string_view text);

// The probe's shortcut: the text with the signature, through the query-string gateway.
HttpResponse sendsms(const Settings& settings, std::string_view phone, std::string_view text);

// POST {host}/simpleinter/sendSMS?appId=&timestamp=&sign= whose body is the request record
// enciphered under the account's secret (AES-128-CBC, a 16-byte secret) as upper-case hex.
// A secret that is no 16-byte key sends nothing and gives the reason as the error.
HttpResponse smshttp(const Settings& settings, std::string_view phone, std::string_view text);

// POST {host}/simpleinter/getBalance?appId=&timestamp=&sign= with the JSON body
// {requestTime, requestValidPeriod}.
HttpResponse smsgetBalance(const Settings& settings);

}  // namespace vy
