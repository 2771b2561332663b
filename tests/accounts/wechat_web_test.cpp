/*
 * Pins down the address that wechat_return_address builds from a login query, and the image
 * addresses that raised_to_https rewrites. The tests call these functions directly, without a
 * database or a host, and feed them from case tables. A query Value, a code number and a list of
 * page prefixes go in, and either the whole address is compared or std::runtime_error is expected.
 * Comparing whole strings also fixes the order of the keys in the address.
 */
#include "accounts/wechat_web.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/wechat_api.h"
#include "support/value_printer.h"

namespace vy {
namespace {

// The extras are set after the defaults, so a case can replace the page or the login id but can't
// remove either. Cases that need one missing build their Value without this helper.
Value query(std::initializer_list<std::pair<Key, Value>> extra) {
    Value q = Value::of({{"vywxloginpage", "/p.html"}, {"vywxloginid", "L1"}});
    for (const auto& [key, value] : extra) q.set(key, value);
    return q;
}

TEST(WechatReturnAddress, EachShapeBuildsItsAddress) {
    struct Case {
        const char* name;
        Value query;
        std::string address;
    } cases[] = {
        {"actsignup", query({{"logintype", "actsignup"}, {"sid", "S"}, {"useruuid", "U"}}),
         "/p.html&sid=S&vywxloginid=L1&code=1&signup=1&useruuid=U"},
        {"actsignup with dir and appid",
         query({{"logintype", "actsignup"}, {"sid", "S"}, {"useruuid", "U"}, {"dir", "act"}, {"appid", "A"}}),
         "/p.html#/act?&sid=S&vywxloginid=L1&code=1&signup=1&useruuid=U&appid=A"},
        {"logingoback with id and dir", query({{"logintype", "logingoback"}, {"id", "I"}, {"dir", "D"}, {"sid", "S"}}),
         "/p.html#/I?#/D?&sid=S&vywxloginid=L1&code=1"},
        {"logingoback with every value",
         query({{"logintype", "logingoback"},
                {"dir", "D"},
                {"type", "T"},
                {"orgid", "5"},
                {"modid", "M"},
                {"actid", "C"},
                {"appid", "A"},
                {"useruuid", "U"}}),
         "/p.html#/D?&vywxloginid=L1&code=1&useruuid=U&appid=A&actid=C&modid=M&id=5&type=T"},
        {"logingoback with orgid 5", query({{"logintype", "logingoback"}, {"orgid", "5"}}),
         "/p.html#/?&vywxloginid=L1&code=1&id=5"},
        {"logingoback without sid", query({{"logintype", "logingoback"}, {"dir", "D"}}),
         "/p.html#/D?&vywxloginid=L1&code=1"},
        {"any other shape", query({{"logintype", "other"}, {"sid", "S"}, {"dir", "D"}}), "/p.html?vywxloginid=L1&code=1"},
        {"no shape", query({}), "/p.html?vywxloginid=L1&code=1"},
    };
    // The second argument comes back as `code=1`. The prefix list can be empty because `/p.html`
    // is a path on this site. An `orgid` of 5 leaves as `id=5`, while the `id` of the query
    // becomes a section, `#/I?`, ahead of the one from `dir`.
    for (const Case& c : cases) EXPECT_EQ(wechat_return_address(c.query, 1, {}), c.address) << c.name;
}

// The page may send the browser only to this site or to the listed client pages, and a value
// can add no key or section of its own to the address.
TEST(WechatReturnAddress, OnlyAllowedPagesAndEncodedValues) {
    // The first prefix has no closing slash, so a plain starts-with test would be too weak:
    // `/login.html` and `?x=1` may follow it, but `.evil.example` and `@evil.example` would change
    // the host.
    const std::vector<std::string> prefixes = {"https://app.example.org", "https://m.example.org/h5/"};
    struct Case {
        const char* page;
        bool allowed;
    } cases[] = {
        {"/p.html", true},
        {"https://app.example.org", true},
        {"https://app.example.org/login.html", true},
        {"https://app.example.org?x=1", true},
        {"https://m.example.org/h5/index.html", true},
        {"https://app.example.org.evil.example/p.html", false},
        {"https://app.example.org@evil.example/p.html", false},
        {"https://m.example.org/other.html", false},
        {"https://evil.example/p.html", false},
        {"//evil.example/p.html", false},
        {"/\\evil.example/p.html", false},
        {"/p.html\r\nSet-Cookie: a=b", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        // Without a `logintype` the address takes its shortest form, so the expected text is just
        // the page followed by the login id and the code.
        Value q = Value::of({{"vywxloginpage", c.page}, {"vywxloginid", "L1"}});
        if (c.allowed)
            EXPECT_EQ(wechat_return_address(q, 0, prefixes), std::string(c.page) + "?vywxloginid=L1&code=0") << c.page;
        else
            EXPECT_THROW(wechat_return_address(q, 0, prefixes), std::runtime_error) << c.page;
    }
    // The separators inside the values arrive escaped: `a#/b?` becomes `a%23%2Fb%3F`, and the
    // `&code=1` inside the login id becomes `%26code%3D1`. The one real code key is therefore the
    // 2 passed as the argument.
    EXPECT_EQ(wechat_return_address(query({{"vywxloginid", "L1&code=1"}, {"logintype", "logingoback"},
                                           {"dir", "a#/b?"}, {"sid", "S&admin=1"}}),
                                    2, {}),
              "/p.html#/a%23%2Fb%3F?&sid=S%26admin%3D1&vywxloginid=L1%26code%3D1&code=2");
}

TEST(WechatReturnAddress, MissingRequiredValuesRefuse) {
    struct Case {
        const char* name;
        Value query;
    } cases[] = {
        {"actsignup without sid", query({{"logintype", "actsignup"}, {"useruuid", "U"}})},
        {"actsignup without useruuid", query({{"logintype", "actsignup"}, {"sid", "S"}})},
        {"no login id", Value::of({{"vywxloginpage", "/p.html"}})},
        {"no page", Value::of({{"vywxloginid", "L1"}})},
    };
    for (const Case& c : cases) EXPECT_THROW(wechat_return_address(c.query, 0, {}), std::runtime_error) << c.name;
}

TEST(WechatHeadImage, HttpIsRaisedToHttps) {
    EXPECT_EQ(wechat::raised_to_https("http://img.example/a.png"), "https://img.example/a.png");
    EXPECT_EQ(wechat::raised_to_https("https://img.example/a.png"), "https://img.example/a.png");
    // A path on this site has no scheme to raise, so it comes back unchanged.
    EXPECT_EQ(wechat::raised_to_https("/img/a.png"), "/img/a.png");
}

}  // namespace
}  // namespace vy
