// The first database-backed operations over real HTTP, on each database.
#include <gtest/gtest.h>

#include <ctime>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"

namespace vy::test {
namespace {

// Drives a running node through POST /route and checks its replies as parsed JSON. The fixture's
// settings make user 9001 the administrator, and its request helper signs a new bearer token for
// whichever user a test names. Two of the tests carry the sid from a reply into later requests, so
// their steps depend on order. This key goes into both the settings and the signatures, which is
// why the tokens verify.
constexpr const char* kKey = "registry-test-key";

class RegistryGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        database_ = make_test_database(GetParam());
        std::string settings = std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
                               "\"\nurl = \"localhost\"\nadmins = [9001]\n\n" + toml_database_section(database_);
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings);
    }
    // The node is stopped here while database_ is still alive, because it runs on that database.
    void TearDown() override { node_.reset(); }

    // The request travels as JSON inside the form field data, so it is written as JSON first and
    // percent-encoded second. A body that is not JSON is recorded as a failure along with the raw
    // reply, but the test goes on with whatever value the parser gave.
    Value call(int64_t vyid, const Value& request) {
        Value user = Value::of({{"vyid", vyid}});
        std::string token = token_sign(user, kKey, std::time(nullptr)).payload.as_text();
        HttpReply reply = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                                    "data=" + url_encode(json_write(request)), {{"Authorization", "Bearer " + token}});
        Parsed parsed = json_read(reply.body);
        EXPECT_TRUE(parsed.ok()) << reply.raw;
        return parsed.value;
    }

    TestDatabase database_;
    std::unique_ptr<NodeProcess> node_;
};

TEST_P(RegistryGateway, ParametersAndCounters) {
    Value counter = call(1, Value::of({{"functionname", "getparameter"}, {"parametername", "maxroomid"}}));
    EXPECT_EQ(counter["result"], Value(1)) << json_write(counter);
    EXPECT_EQ(numint(counter["parametervalue"]), 100000);

    Value add = Value::of({{"functionname", "setparameter"}, {"edittype", 0}, {"parametername", "site_title"},
                           {"parametertype", 2}, {"parametervalue", "hello"}});
    // User 1 is not in the admins list, so the request that 9001 may make is refused with -403.
    Value refused = call(1, add);
    EXPECT_EQ(refused["result"], Value(-403));
    EXPECT_EQ(refused["cmd"], Value("fun"));
    Value added = call(9001, add);
    ASSERT_EQ(added["result"], Value(1)) << json_write(added);
    Value read = call(1, Value::of({{"functionname", "getparameter"}, {"parametername", "site_title"}}));
    EXPECT_EQ(read["parametervalue"], Value("hello"));

    Value edit = add;
    // One operation does all three changes by edittype: 0 adds, 1 changes, 2 removes. The sid
    // returned by the add names the row to change.
    edit.set("edittype", 1).set("sid", added["sid"]).set("parametervalue", "changed");
    EXPECT_EQ(call(9001, edit)["result"], Value(1));
    EXPECT_EQ(call(1, Value::of({{"functionname", "getparameter"}, {"parametername", "site_title"}}))["parametervalue"],
              Value("changed"));
    Value remove = edit;
    remove.set("edittype", 2);
    EXPECT_EQ(call(9001, remove)["result"], Value(1));
    EXPECT_NE(call(1, Value::of({{"functionname", "getparameter"}, {"parametername", "site_title"}}))["result"],
              Value(1));
}

TEST_P(RegistryGateway, OperationProtocolResolvesThroughTheRegistry) {
    // The row is written over the test's own connection while the node is already running, so it
    // must be found without a restart. The request carries -5 and no function name; the op in the
    // reply shows that the name came from the row.
    Database db(database_.options);
    ASSERT_TRUE(db.exec("INSERT INTO operations (opercode, opername) VALUES (?, ?)", {-5, "getparameter"}).ok);
    Value reply = call(1, Value::of({{"protocoltype", 3},
                                     {"operation", Value::of({{"prot_opercode", -5}})},
                                     {"protocol", Value::of({{"parametername", "maxvyid"}})}}));
    EXPECT_EQ(reply["cmd"], Value("fun"));
    EXPECT_EQ(reply["op"], Value("getparameter"));
    EXPECT_EQ(reply["result"], Value(1)) << json_write(reply);
    EXPECT_EQ(numint(reply["parametervalue"]), 10000);
}

TEST_P(RegistryGateway, ShortUrlsBelongToTheirOwner) {
    Value empty = call(501, Value::of({{"functionname", "listshorturl"}}));
    EXPECT_EQ(empty["slist"], Value::record());
    Value first = call(501, Value::of({{"functionname", "setshorturl"}, {"title", "one"}, {"url", "http://a"}}));
    ASSERT_EQ(first["status"], Value(true)) << json_write(first);
    std::string sid = first["sid"].as_text();
    Value list = call(501, Value::of({{"functionname", "listshorturl"}}));
    ASSERT_EQ(list["slist"].seq_len(), 1u);
    // Sequences of Value count from 1, so with a length of 1 this is the sole card.
    EXPECT_EQ(list["slist"][1]["title"], Value("one"));
    // Reading by sid is open to another user, here 777; the edits below show that changing is not.
    Value got = call(777, Value::of({{"functionname", "getshorturl"}, {"sid", sid}}));
    EXPECT_EQ(got["data"]["url"], Value("http://a"));

    Value edit = Value::of({{"functionname", "editshorturl"}, {"sid", sid}, {"title", "stolen"}});
    EXPECT_EQ(numint(call(777, edit)["result"]), 0);  // another user's card: no row matched
    EXPECT_EQ(call(777, Value::of({{"functionname", "getshorturl"}, {"sid", sid}}))["data"]["title"], Value("one"));
    EXPECT_EQ(numint(call(501, edit)["result"]), 1);
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
