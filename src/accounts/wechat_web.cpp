#include "accounts/wechat_web.h"

#include <algorithm>
#include <stdexcept>

#include "accounts/user_lookup.h"
#include "accounts/wechat_api.h"
#include "accounts/wechat_bind_ticket.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/urlencoded.h"

namespace vy {

namespace {

// The return-address keys the page reads from its query, in the order the address uses them.
constexpr const char* kReturnKeys[] = {"vywxloginpage", "vywxloginid", "logintype", "dir",   "id",    "sid",
                                       "useruuid",      "appid",       "actid",     "modid", "orgid", "type"};

// A query value as the address carries it, so that it can add no key or section of its own.
std::string encoded(const Value& query, const char* key) { return url_encode(request_text(query[key])); }

std::string required(const Value& query, const char* key) {
    std::string value = encoded(query, key);
    if (value.empty()) throw std::runtime_error(std::string("the WeChat login needs ") + key);
    return value;
}

// Appends `prefix` and the value when the query has one.
void append_present(std::string& address, const Value& query, const char* key, const char* prefix) {
    const std::string value = encoded(query, key);
    if (!value.empty()) address += prefix + value;
}

// P becomes P, "#/", the value and "?" when the query has the value.
bool add_section(std::string& page, const Value& query, const char* key) {
    const std::string value = encoded(query, key);
    if (value.empty()) return false;
    page += "#/" + value + "?";
    return true;
}

bool has_control_bytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A path of this site ("/..." but not "//host"), or an address under one of the listed
// prefixes, ending there or going on with a path, query or section.
bool allowed_page(std::string_view page, const std::vector<std::string>& prefixes) {
    if (page.empty() || has_control_bytes(page)) return false;
    if (page[0] == '/') return page.size() == 1 || (page[1] != '/' && page[1] != '\\');
    return std::any_of(prefixes.begin(), prefixes.end(), [page](const std::string& prefix) {
        if (prefix.empty() || !page.starts_with(prefix)) return false;
        return prefix.back() == '/' || page.size() == prefix.size() ||
               std::string_view("/?#").find(page[prefix.size()]) != std::string_view::npos;
    });
}

// A return-address key as the page read it: empty when the query lacks it.
Value query_values(Web& web) {
    Value query = Value::record();
    for (const char* key : kReturnKeys) query.set(key, request_text(web.get(key)));
    return query;
}

// The account to bind to: the one a valid ticket names; 0 when the request asks for none.
int64_t binding_account(Node& node, Web& web) {
    const std::string ticket = request_text(web.get("bindticket"));
    if (ticket.empty() && numint(web.get("vyid")) <= 0) return 0;
    const int64_t vyid = ticket.empty() ? 0 : redeem_bind_ticket(node, ticket);
    if (vyid <= 0) throw std::runtime_error("the WeChat binding needs a valid binding ticket");
    return vyid;
}

}  // namespace

std::string wechat_return_address(const Value& query, int64_t code, const std::vector<std::string>& page_prefixes) {
    std::string page = request_text(query["vywxloginpage"]);
    if (page.empty()) throw std::runtime_error("the WeChat login needs vywxloginpage");
    if (!allowed_page(page, page_prefixes)) throw std::runtime_error("the WeChat login's return page is not allowed");
    const std::string loginid = required(query, "vywxloginid");
    const std::string outcome = "&vywxloginid=" + loginid + "&code=" + std::to_string(code);
    const std::string shape = request_text(query["logintype"]);
    if (shape == "actsignup") {
        const std::string sid = required(query, "sid");
        const std::string useruuid = required(query, "useruuid");
        add_section(page, query, "dir");
        std::string address = page + "&sid=" + sid + outcome + "&signup=1&useruuid=" + useruuid;
        append_present(address, query, "appid", "&appid=");
        return address;
    }
    if (shape == "logingoback") {
        const bool by_id = add_section(page, query, "id");
        const bool by_dir = add_section(page, query, "dir");
        if (!by_id && !by_dir) page += "#/?";
        std::string address = page;
        append_present(address, query, "sid", "&sid=");
        address += outcome;
        append_present(address, query, "useruuid", "&useruuid=");
        append_present(address, query, "appid", "&appid=");
        append_present(address, query, "actid", "&actid=");
        append_present(address, query, "modid", "&modid=");
        append_present(address, query, "orgid", "&id=");
        append_present(address, query, "type", "&type=");
        return address;
    }
    return page + "?vywxloginid=" + loginid + "&code=" + std::to_string(code);
}

std::string wechat_web_login(Node& node, Web& web) {
    const Value query = query_values(web);
    const std::vector<std::string> page_prefixes = node.settings.texts("wxset", "returnpages");
    wechat_return_address(query, 0, page_prefixes);  // a request the address cannot be built for asks nothing of WeChat
    const int64_t bind_to = binding_account(node, web);

    const wechat::AppCredentials app =
        wechat::web_login_credentials(node.settings, numint(web.get("vywxlogintype")));
    const wechat::WebIdentity identity =
        wechat::web_login_identity(node.settings, app, request_text(web.get("code")));
    vyuser::WechatLogin login{request_text(query["vywxloginid"]), identity.unionid, identity.nickname,
                              identity.headimgurl,               identity.expires_in, Value(identity.openid)};
    int64_t code = vyuser::savewxinfo(node, login);
    if (bind_to > 0) code = vyuser::bindingvyid(node, identity.unionid, bind_to);
    return wechat_return_address(query, code, page_prefixes);
}

}  // namespace vy
