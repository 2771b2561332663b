// The custom module's node-protocol entry on a fake host: a "custom" message runs the
// operation it names, the message's own `vyid` as the creator, and the answer goes back on
// the message's link; other commands and other roads run nothing.
#include "content/custom_forms.h"

#include <gtest/gtest.h>

#include <memory>

#include "content/schema.h"
#include "core/app/fake_host.h"
#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "core/lib/tabletext.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy {
namespace {

// Members are destroyed in reverse order of declaration, so `node_` goes before the settings and
// the host it was built from.
class CustomFormsParse : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // The tables and the settings are in place before the Node is built from them, so keep
        // this order.
        ensure_tables(db(), content_tables());
        settings_.tree = default_settings();
        node_ = std::make_unique<Node>(Node{settings_, host_, db()});
    }
    // Calls the entry as a node message would reach it. The Call points at the member `link_`,
    // whose `cid` of 5 is what the tests expect as the link of the answer.
    Value parse(Road road, Value message) {
        Call call{*node_, road, "custom", "parse", std::move(message), nullptr, &link_, nullptr};
        return custom_form_functions().at("parse")(call);
    }
    int64_t forms() { return numint(db().rowsa("SELECT COUNT(*) AS n FROM customtabledefine").at(0)["n"]); }

    Settings settings_;
    test::FakeHost host_;
    std::unique_ptr<Node> node_;
    Value link_ = Value::of({{"cid", 5}});
};

TEST_P(CustomFormsParse, RunsTheNamedOperationAndAnswersOnTheLink) {
    // The true returned here says that the message was taken. The outcome of the operation travels
    // separately, in the `data` of the message sent.
    EXPECT_EQ(parse(Road::NodeProtocol,
                    Value::of({{"cmd", "custom"}, {"op", "setcustomtable"}, {"vyid", 42}, {"sessionid", "s9"}})),
              Value(true));
    ASSERT_EQ(host_.sent().size(), 1u);
    EXPECT_EQ(host_.sent()[0].link, 5);
    // The answer's `op` is fixed, and the operation shows up in `opname` with `_result` added. The
    // `sessionid` is echoed from the request.
    EXPECT_EQ(tabletext_read(host_.sent()[0].text).value,
              Value::of({{"cmd", "custom"},
                         {"op", "funindex_result"},
                         {"opname", "setcustomtable_result"},
                         {"data", Value::of({{"result", 0}, {"status", true}})},
                         {"sessionid", "s9"}}));
    EXPECT_EQ(numint(db().rowsa("SELECT vyid FROM customtabledefine").at(0)["vyid"]), 42);

    // Clears the first answer, so that the empty check below speaks only for the next four calls.
    host_.forget_sent();
    // Naming `parse` itself or an unknown operation still returns true but sends nothing. A
    // foreign command or the gateway road returns false.
    EXPECT_EQ(parse(Road::NodeProtocol, Value::of({{"cmd", "custom"}, {"op", "parse"}})), Value(true));
    EXPECT_EQ(parse(Road::NodeProtocol, Value::of({{"cmd", "custom"}, {"op", "nothing"}})), Value(true));
    EXPECT_EQ(parse(Road::NodeProtocol, Value::of({{"cmd", "fun"}, {"op", "setcustomtable"}})), Value(false));
    EXPECT_EQ(parse(Road::Gateway, Value::of({{"cmd", "custom"}, {"op", "setcustomtable"}})), Value(false));
    EXPECT_TRUE(host_.sent().empty());
    // Still the one form from the first call, so none of the later messages created another.
    EXPECT_EQ(forms(), 1);
}

INSTANTIATE_TEST_SUITE_P(CustomFormsParse, CustomFormsParse, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy
