/*
 * Signs a client page's address for WeChat's JS-SDK and returns the signature with the values it
 * was made from. `wxshare` obtains the ticket, lets `share_signature` build the record and merges
 * it into its reply, while `wxshare_page_ticket` requests a ticket under other credentials and
 * drops the result.
 */
#include "accounts/wechat_share.h"

#include "accounts/wechat_api.h"
#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

constexpr const char* kDefaultPage = "/mobile.html";

}  // namespace

Value share_signature(const Settings& settings, const std::string& htmlpage, const std::string& ticket,
                      std::time_t now) {
    const std::string timestamp = local_time_as("%Y%H%M%S", now);
    const std::string noncestr = vycappid() + timestamp;
    // Host and page are joined without a separator, so `htmlpage` has to bring its own leading
    // slash.
    const std::string surl = "https://" + settings.text("server", "host", "") + htmlpage;
    // WeChat hashes the same string on its side, so the keys must stay in alphabetical order, with
    // the values exactly as returned below.
    const std::string signature =
        sha1_hex("jsapi_ticket=" + ticket + "&noncestr=" + noncestr + "&timestamp=" + timestamp + "&url=" + surl);
    return Value::of({{"appid", settings.text("wxset", "publicappid", "")},
                      {"timestamp", timestamp},
                      {"noncestr", noncestr},
                      {"signature", signature},
                      {"ticket", ticket},
                      {"surl", surl}});
}

Value wxshare(Call& call) {
    std::string htmlpage = request_text(call.data["htmlpage"]);
    if (htmlpage.empty()) htmlpage = kDefaultPage;
    const Settings& settings = call.node.settings;
    const std::string ticket = wechat::jsapi_ticket(call.node, wechat::official_account_credentials(settings));
    Value reply = Value::of({{"result", 1}, {"status", true}});
    const Value signature = share_signature(settings, htmlpage, ticket, std::time(nullptr));
    for (const auto& [key, value] : signature.as_record()) reply.set(key, value);
    return reply;
}

void wxshare_page_ticket(Node& node) { wechat::jsapi_ticket(node, wechat::open_platform_credentials(node.settings)); }

}  // namespace vy
