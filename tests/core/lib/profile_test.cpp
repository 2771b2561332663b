/*
 * Checks the display records for users, groups, organisations and departments, the counters of an
 * item, and the plain HTTP fetch. The database tests share ProfileTest, which creates the tables,
 * and run once for every label that test_database_labels returns. They insert rows with run and
 * compare complete records, so an additional or missing field fails as well. The HTTP tests need
 * no database: OneShotServer plays the remote side on a loopback port and hands back the request
 * it received.
 */
#include "core/lib/profile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/value_printer.h"

#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/schema.h"
#include "core/lib/helpers.h"
#include "core/lib/http_client.h"
#include "core/lib/json.h"
#include "core/lib/schema.h"
#include "core/modules/scope_schema.h"
#include "dapp/plugin_schema.h"
#include "dapp/schema.h"
#include "messaging/schema.h"
#include "org/schema.h"
#include "support/test_databases.h"

namespace vy {

// Shows values as JSON in failure messages (the same definition in every test that needs it).
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr int64_t kOrg = 7001;

// Common base of ProfileDisplay and ProfileCounters. Those are separate suites, so each needs its
// own INSTANTIATE_TEST_SUITE_P line; without it their tests would not run.
class ProfileTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Tables of several modules are needed together because the tests fill user, login, room,
        // organisation and plugin tables.
        for (const auto& tables :
             {scope_tables(), accounts_tables(), messaging_tables(), org_tables(), dapp_plugin_tables(), dapp_tables()})
            ensure_tables(db(), tables);
    }

    void run(std::string_view sql, const std::vector<Value>& params = {}) {
        DbResult result = db().exec(sql, params);
        // In a helper the fatal check leaves run only, not the test that called it; the test goes
        // on without the rows, so look at the first failure reported.
        ASSERT_TRUE(result.ok) << result.error << " in " << sql;
    }

    // Reads all columns so that a test can also check which ones were left unset.
    Value extension_of(const std::string& dappuuid) {
        return db().first("SELECT * FROM plugin_extension WHERE dappuuid = ?", {dappuuid}).row;
    }
};

// The record expected when no user can be shown: the requested id is kept and the name says that
// the account is gone. Its picture differs from the one for an existing user without an avatar,
// which is /img/default/user/defaultIcon1.png.
Value default_user(int64_t vyid) {
    return Value::of({{"vyid", vyid},
                      {"svyname", "已注销"},
                      {"sphone", ""},
                      {"avatar", "/img/nopic.jpg"},
                      {"job", ""},
                      {"company", ""},
                      {"signature", ""}});
}

class ProfileDisplay : public ProfileTest {};

TEST_P(ProfileDisplay, UsersWithTheirAvatarFallBacks) {
    // Bob's avatar is an empty text and Cy's is NULL; both must count as having none. The NULL
    // columns must come out as empty text, not as missing fields.
    run("INSERT INTO userreg (vyid, svyname, sphone, avatar, job, company, signature) VALUES "
        "(11, 'Ann', '13800000011', '/file/ann.png', 'cook', 'Acme', 'hi'), "
        "(12, 'Bob', '13800000012', '', NULL, NULL, NULL), "
        "(13, 'Cy', NULL, NULL, NULL, NULL, NULL)");
    // Bob has two WeChat identities and a phone whose text also names a WeChat login row.
    run("INSERT INTO userauth (vyid, certtype, certitem) VALUES (12, 2, 'union-a'), (12, 2, 'union-b'), "
        "(12, 1, '13800000012'), (11, 2, 'union-ann')");
    // The head image is found by matching openid with a certitem of certtype 2. Bob's phone number
    // is stored under certtype 1, so 9.png must not be picked, and Ann's own avatar must win over
    // ann.png. Of Bob's two identities, 2.png from union-b is expected.
    run("INSERT INTO wxlogintmp (openid, headimgurl) VALUES ('union-a', 'http://wx/1.png'), "
        "('union-b', 'http://wx/2.png'), ('13800000012', 'http://wx/9.png'), ('union-ann', 'http://wx/ann.png')");

    struct Case {
        const char* name;
        // The third argument of getvyidinfo is 0 for the normal lookup. With 1, even the existing
        // user 11 gives the default record.
        int64_t vyid, kind;
        Value expected;
    };
    const std::vector<Case> cases{
        {"id 0", 0, 0, default_user(0)},
        {"removed account", 99, 0, default_user(99)},
        {"own avatar kept",
         11,
         0,
         Value::of({{"vyid", 11},
                    {"svyname", "Ann"},
                    {"sphone", "13800000011"},
                    {"avatar", "/file/ann.png"},
                    {"job", "cook"},
                    {"company", "Acme"},
                    {"signature", "hi"}})},
        {"WeChat head image",
         12,
         0,
         Value::of({{"vyid", 12},
                    {"svyname", "Bob"},
                    {"sphone", "13800000012"},
                    {"avatar", "http://wx/2.png"},
                    {"job", ""},
                    {"company", ""},
                    {"signature", ""}})},
        {"no picture at all",
         13,
         0,
         Value::of({{"vyid", 13},
                    {"svyname", "Cy"},
                    {"sphone", ""},
                    {"avatar", "/img/default/user/defaultIcon1.png"},
                    {"job", ""},
                    {"company", ""},
                    {"signature", ""}})},
        {"another kind", 11, 1, default_user(11)},
    };
    for (const Case& c : cases) EXPECT_EQ(getvyidinfo(db(), c.vyid, c.kind), c.expected) << c.name;

    // One read of several users, a repeated one among them, gives each the same record.
    std::map<int64_t, Value> many = getvyidinfos(db(), {13, 0, 12, 99, 11, 12});
    // Six ids were asked for and 12 came twice, which leaves 13, 0, 12, 99 and 11. Ids without an
    // account have entries too. The size is checked first because many[...] below would silently
    // add a missing id.
    ASSERT_EQ(many.size(), 5u);
    for (const Case& c : cases) {
        // getvyidinfos takes no kind, and the skipped case expects the default record for id 11,
        // which here is Ann's.
        if (c.kind != 0) continue;
        EXPECT_EQ(many[c.vyid], c.expected) << c.name << " (read with the others)";
    }
}

TEST_P(ProfileDisplay, GroupsAndOrganisations) {
    // Room 5002 has an empty logo and a NULL gagorder. The logo is replaced by the default
    // picture, whereas gagorder is left out of the record altogether.
    run("INSERT INTO room (roomid, roomname, logopath, createvyid, gagorder) VALUES "
        "(5001, 'Team', '/file/team.png', 11, 1), (5002, 'Bare', '', 12, NULL)");
    EXPECT_EQ(getroominfo(db(), 5001),
              Value::of({{"roomid", 5001}, {"roomname", "Team"}, {"logopath", "/file/team.png"}, {"createvyid", 11},
                         {"gagorder", 1}}));
    EXPECT_EQ(getroominfo(db(), 5002), Value::of({{"roomid", 5002},
                                                  {"roomname", "Bare"},
                                                  {"logopath", "/img/default/noroompic.png"},
                                                  {"createvyid", 12}}));
    // A group that does not exist keeps the id asked for and gets the default logo, the creator 0
    // and no gagorder.
    const Value removed_group = Value::of(
        {{"roomid", 5999}, {"roomname", "已注销"}, {"logopath", "/img/default/noroompic.png"}, {"createvyid", 0}});
    EXPECT_EQ(getroominfo(db(), 5999), removed_group);
    EXPECT_EQ(getroominfo(db(), 0)["roomname"], Value("已注销"));

    // Only type 3 gets a name. Organisation 7002 below uses type 8, so its orgtypename is expected
    // to be empty while the number 8 itself is still reported.
    run("INSERT INTO orgtype (orgtypeid, orgtypename, orderid) VALUES (3, 'School', 1)");
    run("INSERT INTO orgreg (orgid, orgname, orgshortname, orgtype, createvyid, companylogo, companybackground, "
        "companydesc, companyaddress, companyemail, telphone, province, city, area, street, homepage) VALUES "
        "(7001, 'Acme Ltd', 'Acme', 3, 11, '/file/acme.png', '/file/bg.png', 'desc', 'addr', 'a@acme', '010', "
        "'P', 'C', 'A', 'S', '/home/acme')");
    // Nearly everything is unset here. The record must turn the NULL name into an empty text and
    // the NULL creator into 0, and leave out the address and contact fields completely.
    run("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid) VALUES (7002, NULL, 8, NULL)");
    EXPECT_EQ(getorginfo(db(), 7001), Value::of({{"orgid", 7001},
                                                 {"orgname", "Acme Ltd"},
                                                 {"companylogo", "/file/acme.png"},
                                                 {"province", "P"},
                                                 {"city", "C"},
                                                 {"area", "A"},
                                                 {"street", "S"},
                                                 {"orgtypename", "School"},
                                                 {"createvyid", 11},
                                                 {"companybackground", "/file/bg.png"},
                                                 {"orgtype", 3},
                                                 {"homepage", "/home/acme"},
                                                 {"companydesc", "desc"},
                                                 {"companyaddress", "addr"},
                                                 {"companyemail", "a@acme"},
                                                 {"telphone", "010"},
                                                 {"orgshortname", "Acme"}}));
    EXPECT_EQ(getorginfo(db(), 7002), Value::of({{"orgid", 7002},
                                                 {"orgname", ""},
                                                 {"companylogo", "/img/default/noorgpic.png"},
                                                 {"orgtypename", ""},
                                                 {"createvyid", 0},
                                                 {"orgtype", 8}}));
    // A missing organisation gives just these four fields; the type and its name are not filled
    // with blanks.
    const Value removed_org = Value::of(
        {{"orgid", 7999}, {"orgname", "已注销"}, {"companylogo", "/img/default/noorgpic.png"}, {"createvyid", 0}});
    EXPECT_EQ(getorginfo(db(), 7999), removed_org);
}

TEST_P(ProfileDisplay, DepartmentsWithTheirParents) {
    run("INSERT INTO orgreg (orgid, orgname) VALUES (?, 'Acme')", {kOrg});
    // Department 002001 names 002 as its parent, but no such row is inserted, which sets up the
    // case of the missing parent.
    run("INSERT INTO orgdept (orgid, deptno, parentno, deptname) VALUES (?, '001', '', 'Sales'), "
        "(?, '001001', '001', 'North'), (?, '002001', '002', 'Orphan')",
        {kOrg, kOrg, kOrg});
    // Builds the record for an existing organisation. parentno is expected to be empty throughout,
    // even for North, whose stored parent is 001; the parent shows through parentdeptname alone.
    auto dept = [](int64_t orgid, const char* orgname, const char* deptno, const char* deptname,
                   const char* parentdeptname) {
        return Value::of({{"orgid", orgid},
                          {"orgname", orgname},
                          {"deptno", deptno},
                          {"deptname", deptname},
                          {"parentno", ""},
                          {"parentdeptname", parentdeptname}});
    };
    // Without the organisation, the result is its removed-organisation record extended by the
    // department fields, with the placeholder for both department names. The number asked for is
    // still returned.
    auto missing_org = [](int64_t orgid, const char* deptno) {
        return Value::of({{"orgid", orgid},
                          {"orgname", "已注销"},
                          {"companylogo", "/img/default/noorgpic.png"},
                          {"createvyid", 0},
                          {"deptno", deptno},
                          {"deptname", "部门已注销"},
                          {"parentno", ""},
                          {"parentdeptname", "部门已注销"}});
    };
    struct Case {
        const char* name;
        int64_t orgid;
        const char* deptno;
        Value expected;
    };
    // An empty deptno stands for the organisation itself, which is then named as its own
    // department and has no parent. A top department, whose stored parentno is empty, shows the
    // organisation's name as its parent: Sales belongs to Acme, and North to Sales.
    const std::vector<Case> cases{
        {"organisation 0", 0, "001", missing_org(0, "001")},
        {"missing organisation", 7999, "001", missing_org(7999, "001")},
        {"the organisation itself", kOrg, "", dept(kOrg, "Acme", "", "Acme", "部门已注销")},
        {"top department", kOrg, "001", dept(kOrg, "Acme", "001", "Sales", "Acme")},
        {"sub-department", kOrg, "001001", dept(kOrg, "Acme", "001001", "North", "Sales")},
        {"missing department", kOrg, "009", dept(kOrg, "Acme", "009", "部门已注销", "部门已注销")},
        {"missing parent", kOrg, "002001", dept(kOrg, "Acme", "002001", "Orphan", "部门已注销")},
    };
    // The third value is the number as stored text, so leading zeros matter.
    for (const Case& c : cases) EXPECT_EQ(getdeptinfo(db(), c.orgid, c.deptno), c.expected) << c.name;
}

TEST_P(ProfileDisplay, IdZeroReadsNothing) {
    // With the tables gone, any query on them would fail and print a message, which makes an
    // unnecessary read visible even when the returned record is right.
    for (const char* table : {"userreg", "room", "orgreg"}) run(std::string("DROP TABLE ") + table);
    // Capturing starts after the drops, so output from those statements cannot disturb the check
    // at the end.
    CaptureStdout();
    EXPECT_EQ(getvyidinfo(db(), 0), default_user(0));
    EXPECT_EQ(getroominfo(db(), 0)["logopath"], Value("/img/default/noroompic.png"));
    EXPECT_EQ(getorginfo(db(), 0)["orgname"], Value("已注销"));
    EXPECT_EQ(getdeptinfo(db(), 0, "")["deptname"], Value("部门已注销"));
    EXPECT_EQ(GetCapturedStdout(), "") << "a failed statement prints itself";
}

// Repeats the display tests for every database label; test_database_name supplies the readable
// suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Profile, ProfileDisplay, testing::ValuesIn(test_database_labels()), test_database_name);

class ProfileCounters : public ProfileTest {
protected:
    // Adds one reaction of a user to an item. The tests below count itype 0 as praise and 1 as a
    // review. A new uuid as sid keeps the rows distinct, so one user may react to an item several
    // times.
    void react(const std::string& dappuuid, int64_t vyid, int64_t itype) {
        run("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid) VALUES (?, 'app1', ?, ?, ?)",
            {uuid(), dappuuid, itype, vyid});
    }
};

TEST_P(ProfileCounters, PerItemReadsOfTheViewer) {
    react("item", 11, 0);
    react("item", 12, 1);
    run("INSERT INTO plugin_favorites (sid, appid, dappuuid, vyid, title) VALUES ('fav-1', 'app1', 'item', 11, 't')");
    // The three checks differ in one condition at a time: the viewer's own like, a viewer who only
    // commented, and an item without any reaction.
    EXPECT_EQ(getminepraise(db(), 11, "item"), 1);
    EXPECT_EQ(getminepraise(db(), 12, "item"), 0) << "a comment is no like";
    EXPECT_EQ(getminepraise(db(), 11, "other"), 0);

    MineFavorite kept = getminefavorites(db(), 11, "item");
    EXPECT_EQ(kept.favorited, 1);
    EXPECT_EQ(kept.sid, Value("fav-1"));
    // A viewer without a favourite gets 0 and an absent sid, even though user 11 has one for the
    // same item.
    MineFavorite none = getminefavorites(db(), 12, "item");
    EXPECT_EQ(none.favorited, 0);
    EXPECT_TRUE(none.sid.is_absent());

    // There is no extension row yet, and that has to read as zeros rather than as an error.
    ReadCount unread = getreadcount(db(), "item");
    EXPECT_EQ(unread.readcount, 0);
    EXPECT_EQ(unread.readtimecount, 0);
    run("INSERT INTO plugin_extension (sid, appid, dappuuid, readcount, readtimecount) VALUES ('e1', 'app1', 'item', "
        "3, 95)");
    ReadCount read = getreadcount(db(), "item");
    EXPECT_EQ(read.readcount, 3);
    EXPECT_EQ(read.readtimecount, 95);
}

TEST_P(ProfileCounters, RecountCreatesTheExtensionRowThenUpdatesIt) {
    // Gives the item two likes, one review and two reactions of other types that must not be
    // counted. The row for "other" would raise the review count to 2 if the item were ignored.
    react("item", 11, 0);
    react("item", 12, 0);
    react("item", 12, 1);
    react("item", 13, 2);
    react("item", 13, 3);
    react("other", 11, 1);
    EXPECT_EQ(setcommentscount(db(), "app1", "item"), 1);
    Value row = extension_of("item");
    EXPECT_EQ(row["appid"], Value("app1"));
    EXPECT_EQ(numint(row["praisecount"]), 2);
    EXPECT_EQ(numint(row["reviewcount"]), 1);
    // A row created by the recount must have its own sid and a creation date, while the release
    // and examination columns stay unset.
    EXPECT_TRUE(row["createdate"].is_present());
    EXPECT_TRUE(row["sid"].is_present());
    for (const char* unset : {"releasetype", "releaseitem", "examinestatus", "examinevyid"})
        EXPECT_TRUE(row[unset].is_absent()) << unset;

    // Removes one of the two likes, so the next recount has to lower the stored number to 1
    // instead of adding to it.
    run("DELETE FROM plugin_comments WHERE itype = 0 AND vyid = 11");
    // The row exists now, so this call updates the counters. Passing app2 must not change the
    // stored appid, which is checked below.
    EXPECT_EQ(setcommentscount(db(), "app2", "item"), 1);
    // Some databases, MySQL by default, report the rows changed and not the rows matched, so an
    // update with equal numbers may report 0. The result must be 1 all the same.
    EXPECT_EQ(setcommentscount(db(), "app2", "item"), 1) << "an unchanged recount still counts as written";
    row = extension_of("item");
    EXPECT_EQ(numint(row["praisecount"]), 1);
    EXPECT_EQ(row["appid"], Value("app1"));
    // A single row after three calls proves that the later ones updated it instead of inserting
    // another.
    EXPECT_EQ(numint(db().first("SELECT COUNT(*) AS n FROM plugin_extension").row["n"]), 1);

    // An item nobody has reacted to still gets its row, with zero counts.
    EXPECT_EQ(setcommentscount(db(), "app1", "silent"), 1);
    EXPECT_EQ(numint(extension_of("silent")["praisecount"]), 0);

    run("DROP TABLE plugin_extension");
    // The failing statement prints its error. The capture keeps that out of the test log and has
    // to be ended by the matching Get call, even though the text is not used.
    CaptureStdout();
    // A failed write is reported to the caller as -5, not as an exception.
    EXPECT_EQ(setcommentscount(db(), "app1", "item"), -5);
    GetCapturedStdout();
}

TEST_P(ProfileCounters, ListCategoryNames) {
    // The rows cover each step of the search: app1 has two names for type 1, whose orderid puts
    // News before Late; its name for type 2 is empty, while the row without an app has Events;
    // type 0 exists for app7 alone.
    run("INSERT INTO dapp_glisttype (sid, moduleid, appid, itype, sname, orderid) VALUES "
        "('g1', 'mod', 'app1', 1, 'Late', 2), ('g2', 'mod', 'app1', 1, 'News', 1), "
        "('g3', 'mod', 'app1', 2, '', 2), ('g4', 'mod', '', 2, 'Events', 1), ('g5', 'mod', 'app7', 0, 'Misc', 1)");
    struct Case {
        const char* name;
        const char* moduleid;
        const char* appid;
        int64_t itype;
        const char* expected;
    };
    // The app's own categories come first, then those of the whole module, whichever app they
    // belong to: app9 has none and receives Misc from app7. Nothing is taken from another module,
    // and without a match the result is an empty text.
    const std::vector<Case> cases{
        {"the app's first category by order", "mod", "app1", 1, "News"},
        {"an empty name falls back to the module", "mod", "app1", 2, "Events"},
        {"another app's category of the module", "mod", "app9", 0, "Misc"},
        {"none", "mod", "app1", 5, ""},
        {"another module", "other", "app9", 2, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(getglisttypename(db(), c.moduleid, c.appid, c.itype), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Profile, ProfileCounters, testing::ValuesIn(test_database_labels()), test_database_name);

// Answers one HTTP request on a loopback port with a fixed response and keeps the request.
class OneShotServer {
public:
    // The socket is already listening when the constructor returns, so a client may connect at
    // once even if the thread has not reached accept yet.
    explicit OneShotServer(std::string response) : response_(std::move(response)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the system choose a free one;
        // getsockname then reads back the number that url needs.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(addr.sin_port);
        // Started last, because serve uses the listener and the response, and both have to be
        // ready by then.
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        ::shutdown(listener_, SHUT_RDWR);  // ends a wait for a client that never came
        // request() may have joined the thread already, and joining twice would throw. The
        // listener is closed after the thread has ended, so accept never works on a closed
        // descriptor.
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    // The path must begin with a slash, as it follows the port number directly.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The request it answered; call after the client is done.
    std::string request() {
        // Waiting for the thread makes request_ complete and readable without a lock. It can be
        // called once per server, since a second join would throw, and it blocks for as long as no
        // client has connected.
        thread_.join();
        return request_;
    }

private:
    void serve() {
        int link = ::accept(listener_, nullptr, nullptr);
        // Reached when the destructor shuts the listener down while accept is still waiting.
        if (link < 0) return;
        char buf[4096];
        // The header may arrive in several pieces, so the end mark is searched in everything
        // received so far. Reading stops at the empty line, which is enough for a GET request
        // without a body.
        while (request_.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(link, buf, sizeof buf, 0);
            // A client that closes early or fails ends the reading; what has arrived is kept for
            // request().
            if (n <= 0) break;
            request_.append(buf, size_t(n));
        }
        ::send(link, response_.data(), response_.size(), MSG_NOSIGNAL);
        ::close(link);
    }

    std::string response_, request_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(ProfileHttp, GetsTheBodyWithTheFixedHeaders) {
    // The body comes in two chunks of 5 and 3 bytes, followed by the final chunk of size 0. Joined
    // without their size lines they give the 8 bytes {"a":12}.
    OneShotServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                         "5\r\n{\"a\":\r\n3\r\n12}\r\n0\r\n\r\n");
    EXPECT_EQ(httpgetdata(server.url("/api?x=1")), "{\"a\":12}");
    std::string request = server.request();
    EXPECT_EQ(request.rfind("GET /api?x=1 HTTP/1.1\r\n", 0), 0u) << request;
    // The exact spelling is checked, including the missing space after some colons. The line
    // breaks at both ends make sure that a whole header line matches, not a part of another.
    for (const char* header : {"\r\nContent-Type: application/json\r\n", "\r\nencode:UTF-8\r\n",
                               "\r\nAccept-Encoding:gzip,deflate\r\n"})
        EXPECT_NE(request.find(header), std::string::npos) << header << " in " << request;
}

TEST(ProfileHttp, DecodesAGzipBody) {
    const unsigned char gzipped[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xab,
                                     0x56, 0xca, 0xcf, 0x56, 0xb2, 0x52, 0x4a, 0xaf, 0xca, 0x2c, 0x50,
                                     0xaa, 0x05, 0x00, 0x6a, 0xcc, 0x0a, 0x91, 0x0d, 0x00, 0x00, 0x00};
    // The length is passed explicitly because the compressed data contains zero bytes.
    std::string body(reinterpret_cast<const char*>(gzipped), sizeof gzipped);
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // The caller must receive the expanded text, with no sign that it travelled compressed.
    EXPECT_EQ(httpgetdata(server.url("/")), "{\"ok\":\"gzip\"}");
}

TEST(ProfileHttp, NothingArrivedGivesTheEmptyText) {
    // Lets the system pick a free port and then gives it up, so the number is valid but nobody
    // answers there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), size), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    std::string closed_port = std::to_string(ntohs(addr.sin_port));
    ::close(probe);  // bound but never listening: the port refuses
    // A refused connection comes back as an empty text, so a caller cannot tell it from an empty
    // body.
    EXPECT_EQ(httpgetdata("http://127.0.0.1:" + closed_port + "/"), "");
    // This path exists on ordinary Unix systems, so the empty result shows that local files are
    // not read through a URL.
    EXPECT_EQ(httpgetdata("file:///etc/passwd"), "");
}

}  // namespace
}  // namespace vy
