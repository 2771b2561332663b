#include "accounts/schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

constexpr size_t kCodeLength = 64;   // phone numbers, area and industry codes
constexpr size_t kKeyLength = 191;   // indexed whole on MySQL: credentials, WeChat ids
constexpr size_t kPathLength = 1024; // avatars and image URLs

TableSpec userreg() {
    return {"userreg",
            {row_id(), number("vyid"), text("svypassword"), text("sphone", kCodeLength), text("svyname"),
             text("signature", kPathLength), text("sarea"), text("stel", kCodeLength), text("gender", kCodeLength),
             text("company"), text("job"), text("stoken", kPathLength), text("avatar", kPathLength),
             number("istatus"), date_time("createdate"), number("firstlogin"), date_time("lastlogindate")},
            {{{"vyid"}, true}, {{"sphone"}}, {{"istatus", "createdate"}}}};
}

// The profile codes are matched whole or on their leading characters.
TableSpec userregsub() {
    return {"userregsub",
            {number("vyid"),
             date_time("regdate"),
             date_time("editdate"),
             text("platform", kCodeLength),
             number("iversion"),
             text("platformver", kCodeLength),
             text("email"),
             number("issyspic"),
             text("spic", kPathLength),
             number("pictype"),
             text("syspic", kPathLength),
             text("picpath", kPathLength),
             text("address"),
             text("homepage", kPathLength),
             text("fax", kCodeLength),
             text("age", kCodeLength),
             text("job"),
             text("vocation"),
             text("location"),
             long_text("notes"),
             text("cardbackground", kPathLength),
             text("province"),
             text("city"),
             text("area"),
             text("area_code", kCodeLength),
             text("area_name"),
             text("areaaddress"),
             long_text("areainfo"),
             text("industry_code", kCodeLength),
             text("industry_name"),
             long_text("industryinfo"),
             text("home_code", kCodeLength),
             text("home_name"),
             text("homeaddress"),
             long_text("homeinfo"),
             text("school_code", kCodeLength),
             text("school_name")},
            {{{"vyid"}, true}, {{"area_code"}}, {{"industry_code"}}, {{"home_code"}}, {{"school_code"}}}};
}

// A credential belongs to one account; some lookups match the item whatever its type.
TableSpec userauth() {
    return {"userauth",
            {row_id(), number("vyid"), number("certtype"), text("certitem", kKeyLength), number("istatus"),
             date_time("certdate")},
            {{{"certtype", "certitem"}, true}, {{"vyid", "certtype"}}, {{"certitem"}}}};
}

// The older user module's credentials: one item may be held by several accounts, once by each;
// new numbers follow the largest one.
TableSpec userotherauth() {
    return {"userotherauth",
            {row_id(), number("vyid"), number("certtype"), text("certitem", kKeyLength), number("istatus"),
             date_time("certdate")},
            {{{"vyid", "certtype", "certitem"}, true}, {{"certtype", "certitem"}}}};
}

TableSpec wxlogintmp() {
    return {"wxlogintmp",
            {text("openid", kKeyLength), text("nickname"), text("headimgurl", kPathLength), number("expires_in"),
             text("vywxloginid", kKeyLength), date_time("createdate"), number("istatus"),
             text("openid2", kKeyLength)},
            {{{"openid"}, true}, {{"vywxloginid"}}}};
}

// One live code per phone or address; `wrongtries` counts the wrong codes tried against it.
TableSpec smscode() {
    return {"smscode",
            {text("scode", kCodeLength), text("sphone", kCodeLength), date_time("createdate"), number("codetype"),
             number("wrongtries")},
            {{{"sphone"}, true}, {{"scode"}}}};
}

TableSpec smailcode() {
    return {"smailcode",
            {text("scode", kCodeLength), text("smail", kKeyLength), date_time("createdate"), number("wrongtries")},
            {{{"smail"}, true}, {{"scode"}}}};
}

// Recent wrong codes, code sends and wrong passwords, one row per event (see throttle.h).
TableSpec attempts() {
    return {"attempts", {row_id(), text("kind", kCodeLength), text("subject", kKeyLength), number("at")},
            {{{"kind", "subject", "at"}}, {{"kind", "at"}}}};
}

// Blocks of user numbers: `vyidcur` moves up to `vyidmax`, then the block is used up (`istatus` 1).
TableSpec vyidlist() {
    return {"vyidlist",
            {row_id(), number("vyidcur"), number("vyidmax"), number("istatus"), date_time("usedate")},
            {{{"istatus"}}}};
}

// The scan-login id of a waiting web page and the websocket link it waits on; ids past their
// lifetime go by their time of issue.
TableSpec logincode() {
    return {"logincode", {text("websocketname"), text("logincode", kKeyLength), date_time("createdate")},
            {{{"logincode"}}, {{"createdate"}}}};
}

// One invitee of a batch; rows are never updated. Pending invitations are found by the
// invited phone, address or account, sent batches by the inviter.
TableSpec invitation() {
    return {"invitation",
            {row_id(), text("sid", kCodeLength), text("batchid", kCodeLength), number("vyid"), text("inviname"),
             number("itype"), text("sphone", kCodeLength), text("smail", kKeyLength), number("ivyid"),
             long_text("inviapply"), text("remark", kPathLength), date_time("createdate")},
            {{{"batchid"}}, {{"vyid", "createdate"}}, {{"ivyid"}}, {{"sphone"}}, {{"smail"}}}};
}

// A scan code lives for good and names one batch.
TableSpec sqrcode() {
    return {"sqrcode",
            {number("vyid"), text("scode", kCodeLength), text("batchid", kCodeLength), text("qrurl", kPathLength),
             long_text("inviapply"), date_time("createdate")},
            {{{"scode"}, true}}};
}

// One row of a one-off bulk import, filled by the site; its columns are the keys of an
// import row, so its rows can be sent back as an import request.
TableSpec aaa_imp20191104() {
    std::vector<ColumnSpec> columns{text("phone", kCodeLength), text("name"), text("smail", kKeyLength),
                                    text("password"), text("company"), number("orderid"), text("job"),
                                    text("province"), text("city"), text("area"), text("deptno", kCodeLength)};
    for (int level = 1; level <= 9; ++level) columns.push_back(text("deptname" + std::to_string(level)));
    columns.push_back(number("deptmaster"));
    return {"aaa_imp20191104", std::move(columns)};
}

// The devices and labels of an account; edits name one row by its `id`.
TableSpec userdevice() {
    return {"userdevice",
            {row_id(), number("vyid"), text("deviceid", kKeyLength), text("devicename"), text("devicepath", kPathLength),
             number("istatus")},
            {{{"vyid", "deviceid"}}}};
}

TableSpec userlabel() {
    return {"userlabel", {row_id(), number("vyid"), number("labeltype"), long_text("labelcontent")}, {{{"vyid"}}}};
}

}  // namespace

std::vector<TableSpec> accounts_tables() {
    return {userreg(),   userregsub(), userauth(),   wxlogintmp(), smscode(),   smailcode(),      attempts(),
            vyidlist(),  logincode(),  invitation(), sqrcode(),    userdevice(), userlabel(), aaa_imp20191104(),
            userotherauth()};
}

}  // namespace vy
