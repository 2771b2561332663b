// Real-money orders: recorded by the paying user, confirmed only by the payment service's
// own signed notification for that order and amount, and credited once as a points recharge
// (100 points per money unit). Keys are the `payment` settings: `wechat_key` (the merchant
// key) and `alipay_public_key` (Alipay's RSA public key, PEM); without one, every
// confirmation of that service is refused.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Without `notify_status`: records the order of `userid` (the acting user) for `money_num`
// (above 0, two places at most, else the error reply) and answers the insert's
// {result, status}. With it: `notify` carries the service's notification fields; once they
// verify for this order and its amount, the unpaid order becomes paid in one conditional
// update, and only the caller whose update changed it credits the points (a failed credit
// turns it back to unpaid). Answers the update's {result (rows changed), status}, or
// {result 0, status false, msg} for a notification that does not verify.
Value integral_wechatmoney(Call& call);
// {result {status} or absent, status} of the order `out_trade_no`, `pay_type`.
Value integral_wmoneystatus(Call& call);
// {result {openid2, status 1} or {status 0}, status} of `vyid`'s WeChat login; clients other
// than administrators ask for their own.
Value integral_searchopenid(Call& call);

}  // namespace vy
