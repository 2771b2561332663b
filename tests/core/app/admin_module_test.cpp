// The admin module's node-protocol pair on a fake host: `parse` runs the named function of the
// module and answers on the message's link; `funindex_result` passes answers on to every link.
#include <gtest/gtest.h>

#include <memory>

#include "core/app/fake_host.h"
#include "core/app/modules.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "support/value_printer.h"

namespace vy {
namespace {

// Calls the admin module's operations straight from the shipped module table, without the event or
// gateway code in front of them. The fixture builds a node on a fake host, and `run` makes a
// `Call` with a chosen road, data and token user. The tests then compare the return value, or the
// `Forbidden` exception, with the frames the host recorded. The access rules are checked from both
// sides: who gets an answer, and that a refused call sends nothing.
constexpr int64_t kAdmin = 9101;

class AdminModuleOnFakeHost : public testing::Test {
protected:
    void SetUp() override {
        settings_.tree = default_settings();
        settings_.workdir = testing::TempDir();
        settings_.tree.set("auth", Value::of({{"type", "jwt"}, {"admins", Value::list({kAdmin})}}));
        DatabaseOptions options;
        options.dialect = Dialect::Sqlite;
        options.path = testing::TempDir() + "/admin-module-unused.sqlite3";
        db_ = std::make_unique<Database>(options);
        node_ = std::make_unique<Node>(Node{settings_, host_, *db_});
    }

    // The table is built once and shared by later calls. `tokenuser` stays null unless a test
    // passes one, which stands for a call without a signed-in user. A function name missing from
    // the table makes `at` throw, so a misspelt name fails the test.
    Value run(const std::string& function, Road road, Value data, const Value* tokenuser = nullptr) {
        static const ModuleTable modules = shipped_modules();
        Call call{*node_, road, "admin", function, std::move(data), tokenuser, &link_, nullptr};
        return modules.at("admin").at(function)(call);
    }

    Settings settings_;
    test::FakeHost host_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Node> node_;
    // The link record of the incoming message; `parse` sends its answer to this `cid`, 7.
    Value link_ = Value::of({{"cid", 7}});
};

TEST_F(AdminModuleOnFakeHost, ParseRunsTheNamedFunctionForNodeMessagesOnly) {
    // `op` names the function to run. The answer's `opname` is that name with `_result` added, and
    // the session id is copied from the request.
    EXPECT_EQ(run("parse", Road::NodeProtocol, Value::of({{"cmd", "sysuser"}, {"op", "rely"}, {"sessionid", "s1"}})),
              Value(true));
    ASSERT_EQ(host_.sent().size(), 1u);
    EXPECT_EQ(host_.sent()[0].link, 7);
    Value frame = tabletext_read(host_.sent()[0].text).value;
    EXPECT_EQ(frame["opname"], Value("rely_result"));
    EXPECT_EQ(frame["data"], Value(12));
    EXPECT_EQ(frame["sessionid"], Value("s1"));

    host_.forget_sent();
    // `parse` still returns true for these names but sends nothing: it does not run itself or
    // `funindex_result`, nor a name it does not know.
    for (const char* op : {"parse", "funindex_result", "nosuchfunction"})
        EXPECT_EQ(run("parse", Road::NodeProtocol, Value::of({{"cmd", "sysuser"}, {"op", op}})), Value(true)) << op;
    // False means the message was not for this module: here another `cmd`, and below a call from
    // the gateway road, refused even for an administrator.
    EXPECT_EQ(run("parse", Road::NodeProtocol, Value::of({{"cmd", "fun"}, {"op", "rely"}})), Value(false));
    const Value admin = Value::of({{"vyid", kAdmin}});
    EXPECT_EQ(run("parse", Road::Gateway, Value::of({{"cmd", "sysuser"}, {"op", "rely"}}), &admin), Value(false));
    EXPECT_TRUE(host_.sent().empty());
}

TEST_F(AdminModuleOnFakeHost, AnswerFramesReachEveryLinkForAdministrators) {
    const Value frame = Value::of({{"cmd", "sysuser"}, {"opname", "rely_result"}, {"code", 0}, {"data", 12}});
    const Value user = Value::of({{"vyid", 1}});
    EXPECT_THROW(run("funindex_result", Road::Gateway, frame, &user), Forbidden);
    // No token user is given here, and the node road does not make up for that.
    EXPECT_THROW(run("funindex_result", Road::NodeProtocol, frame), Forbidden);
    EXPECT_TRUE(host_.sent_ws().empty());

    const Value admin = Value::of({{"vyid", kAdmin}});
    EXPECT_TRUE(run("funindex_result", Road::Gateway, frame, &admin).is_absent());
    ASSERT_EQ(host_.sent_ws().size(), 1u);
    // An absent link means the push goes to every websocket link.
    EXPECT_TRUE(host_.sent_ws()[0].link.is_absent());
    // The frame is rewritten on its way out: `opname` becomes `op`, and the other fields pass
    // unchanged.
    EXPECT_EQ(json_read(host_.sent_ws()[0].text).value,
              Value::of({{"cmd", "sysuser"}, {"op", "rely_result"}, {"code", 0}, {"data", 12}}));
}

}  // namespace
}  // namespace vy
