// Chat-page toolbars through the dispatch table, on both databases: entries per page in
// order with their dapp's module and style, the dapp's app id filled from either of its
// names, edits and deletes, and who may write.
#include "dapp/toolbar.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// The tests send named operations through as_user: add writes an entry as the administrator and
// hands back its sid, list reads one page as an ordinary user, and the assertions compare the
// replies. They depend on SetUp, which gives kAdmin its right and stores the one dapp row that
// entries are matched against. The stored state is judged through the list reply, not by querying
// the toolbar's table. The suite is instantiated for each test database label.
constexpr int64_t kAdmin = 7200;
constexpr int64_t kUser = 7201;
constexpr const char* kApp = "app-tool";

class ToolbarTest : public MessagingNodeTest {
protected:
    // kUser is left out of the admins list, which the refusal test relies on.
    void SetUp() override {
        MessagingNodeTest::SetUp();
        set_setting("auth", Value::of({{"admins", Value::list({kAdmin})}}));
        // The row's sid and appid differ, so a reply shows which of the two names an entry was
        // saved under.
        ASSERT_TRUE(db().exec("INSERT INTO dapp (sid, appid, vyid, title, dappmodule, istyle) "
                              "VALUES ('dapp-tool', ?, ?, 'Tool', 'mod-a', 'sty-a')",
                              {kApp, kUser})
                        .ok);
    }
    // No edittype is sent, yet the reply must report 0, so leaving it out means a new entry. The
    // button name is derived: "no-such-dapp" is stored as "no-such-dapp-button".
    Value add(const std::string& dappcmd, const std::string& dappid, int64_t orderid) {
        Value reply = as_user(kAdmin, "toolbar_set",
                              Value::of({{"dappcmd", dappcmd},
                                         {"dappid", dappid},
                                         {"dappname", dappid + "-button"},
                                         {"orderid", orderid},
                                         {"itype", 2}}));
        EXPECT_EQ(reply["result"], Value(1)) << json_write(reply);
        EXPECT_EQ(reply["status"], Value(true));
        EXPECT_EQ(reply["edittype"], Value(0));
        return reply["sid"];
    }
    // Reading as kUser also shows that a page can be listed without administrator rights.
    Value list(const std::string& dappcmd) {
        Value reply = as_user(kUser, "toolbar_getlist", Value::of({{"dappcmd", dappcmd}}));
        EXPECT_EQ(reply["dappcmd"], Value(dappcmd));
        return reply["toolbarlist"];
    }
};

TEST_P(ToolbarTest, APagesEntriesInOrderWithTheirDappsModuleAndStyle) {
    // The entries go in with orderid 3, 2, 1 and must come back as 1, 2, 3, so plain insertion
    // order would fail.
    add("chat", "no-such-dapp", 3);
    add("chat", "dapp-tool", 2);  // by the dapp's sid
    add("chat", kApp, 1);         // by its app id
    // With orderid 0 this entry would come first on the chat page if pages were not kept apart.
    add("other", "dapp-tool", 0);
    Value entries = list("chat");
    ASSERT_EQ(entries.seq_len(), 3u);
    EXPECT_EQ(entries[1]["dappid"], Value(kApp));
    EXPECT_EQ(entries[2]["dappid"], Value("dapp-tool"));
    EXPECT_EQ(entries[3]["dappid"], Value("no-such-dapp"));
    // Positions in the list start at 1, so here i is both the position and the expected orderid.
    for (int64_t i : {1, 2}) {
        EXPECT_EQ(entries[i]["appid"], Value(kApp)) << i;
        EXPECT_EQ(entries[i]["dappmodule"], Value("mod-a")) << i;
        EXPECT_EQ(entries[i]["dappstyle"], Value("sty-a")) << i;
        EXPECT_EQ(entries[i]["orderid"], Value(i)) << i;
        EXPECT_EQ(entries[i]["status"], Value(0)) << i;
    }
    // Without a matching dapp the appid is present but empty, while the module and style keys are
    // missing altogether, hence the has checks.
    EXPECT_EQ(entries[3]["appid"], Value(""));
    EXPECT_FALSE(entries[3].has("dappmodule"));
    EXPECT_FALSE(entries[3].has("dappstyle"));
    EXPECT_EQ(entries[3]["dappname"], Value("no-such-dapp-button"));
    EXPECT_EQ(entries[3]["itype"], Value(2));
    EXPECT_FALSE(entries[3]["createdate"].as_text().empty());
    EXPECT_EQ(list("none"), Value::record());
}

TEST_P(ToolbarTest, AnEditMarksTheEntryAndADeleteRemovesIt) {
    Value sid = add("chat", "no-such-dapp", 1);
    // The creation date is read before the edit so that the later comparison can show it was kept.
    std::string created = list("chat")[1]["createdate"].as_text();
    // The edit moves the entry from an unknown dapp to a known one, so appid and dappmodule have
    // to be filled in afterwards.
    Value edited = as_user(kAdmin, "toolbar_set",
                           Value::of({{"edittype", 1},
                                      {"sid", sid},
                                      {"dappcmd", "chat"},
                                      {"dappid", "dapp-tool"},
                                      {"dappname", "Tool"},
                                      {"orderid", 5}}));
    EXPECT_EQ(edited["result"], Value(1));
    EXPECT_EQ(edited["sid"], sid);
    EXPECT_EQ(edited["edittype"], Value(1));
    Value entry = list("chat")[1];
    EXPECT_EQ(entry["status"], Value(1));
    EXPECT_FALSE(entry["editdate"].as_text().empty());
    EXPECT_EQ(entry["createdate"], Value(created));
    EXPECT_EQ(entry["dappname"], Value("Tool"));
    EXPECT_EQ(entry["dappicon"], Value("")) << "an absent text is stored empty";
    EXPECT_EQ(entry["appid"], Value(kApp)) << "the edit names a dapp";
    EXPECT_EQ(entry["dappmodule"], Value("mod-a"));

    // A delete needs only the edit type and the sid. The whole reply is compared, so an extra or
    // missing field fails too.
    Value deleted = as_user(kAdmin, "toolbar_set", Value::of({{"edittype", 2}, {"sid", sid}}));
    EXPECT_EQ(
        deleted,
        Value::of(
            {{"result", 1}, {"status", true}, {"sid", sid}, {"edittype", 2}, {"cmd", "fun"}, {"op", "toolbar_set"}}));
    EXPECT_EQ(list("chat"), Value::record());
}

TEST_P(ToolbarTest, OnlyAdministratorsWriteAndAnUnknownEditTypeWritesNothing) {
    Value sid = add("chat", kApp, 1);
    std::string before = json_write(list("chat"));
    // One request for each kind of write: add, edit and delete.
    const Value requests[] = {
        Value::of({{"dappcmd", "chat"}, {"dappid", kApp}}),
        Value::of({{"edittype", 1}, {"sid", sid}, {"dappcmd", "chat"}, {"dappname", "x"}}),
        Value::of({{"edittype", 2}, {"sid", sid}}),
    };
    for (const Value& request : requests) {
        Value reply = as_user(kUser, "toolbar_set", request);
        EXPECT_EQ(reply["result"], Value(-403)) << json_write(request);
        EXPECT_EQ(json_write(list("chat")), before);
    }
    // An unknown edit type reaches the caller as an exception even for the administrator, and the
    // page must still be unchanged.
    EXPECT_THROW(as_user(kAdmin, "toolbar_set", Value::of({{"edittype", 3}, {"sid", sid}})), std::runtime_error);
    EXPECT_EQ(json_write(list("chat")), before);
}

INSTANTIATE_TEST_SUITE_P(Dapp, ToolbarTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
