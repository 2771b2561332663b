// The picker's online flag read from the host cache, on each test database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "accounts/schema.h"
#include "core/app/fake_host.h"
#include "core/lib/cache_keys.h"
#include "core/lib/schema.h"
#include "messaging/schema.h"
#include "org/picker.h"
#include "org/schema.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy {
namespace {

constexpr int64_t kUser = 7200001;
constexpr int64_t kFriend = 7200002;

class PickerOnlineTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), accounts_tables());
        ensure_tables(db(), messaging_tables());
        ensure_tables(db(), org_tables());
        SettingsLoad load = load_settings(std::nullopt, testing::TempDir());
        ASSERT_TRUE(load.ok()) << load.error;
        settings_ = std::move(load.settings);
        // The node is built from *settings_, so the settings have to be loaded and moved into
        // place first.
        node_ = std::make_unique<Node>(Node{*settings_, host_, db()});
        ASSERT_TRUE(db().exec("INSERT INTO userfriend (vyid, friendvyid) VALUES (?, ?)", {kUser, kFriend}).ok);
    }
    Value friends() {
        Call call{*node_, Road::Internal, "fun", "userlist_get", Value::of({{"itype", 1}, {"vyid", kUser}}), nullptr,
                  nullptr, nullptr};
        return userlist_get(call);
    }

    test::FakeHost host_;
    std::optional<Settings> settings_;
    // Declared last so that it is destroyed first, while the host and settings it was built from
    // still exist.
    std::unique_ptr<Node> node_;
};

TEST_P(PickerOnlineTest, TheListOfLoggedInUsersSetsTheFlag) {
    // With nothing in the cache the key is missing altogether, so a reader can tell "unknown" from
    // the 0 that means offline.
    EXPECT_FALSE(friends()["slist"][1].has("online"));
    host_.cache_set(kOnlineListKey, "[\"VYID7200009\"]");
    EXPECT_EQ(friends()["slist"][1]["online"], Value(0));
    // An entry is VYID followed by the user id, so VYID7200002 marks kFriend, while VYID7200009 by
    // itself leaves the flag at 0.
    host_.cache_set(kOnlineListKey, "[\"VYID7200009\",\"VYID7200002\"]");
    EXPECT_EQ(friends()["slist"][1]["online"], Value(1));
    // The text breaks off inside a string; treating it as an empty list would wrongly show every
    // friend as offline.
    host_.cache_set(kOnlineListKey, "[\"VYID72000");
    EXPECT_THROW(friends(), std::runtime_error) << "a list that is not JSON is the error reply";
}

INSTANTIATE_TEST_SUITE_P(PickerOnline, PickerOnlineTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy
