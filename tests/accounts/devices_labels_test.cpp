/*
 * Checks how an account's devices and labels are added, edited, deleted and listed, once for each
 * test database. Edits go through one request for devices and one for labels, where edittype 0
 * adds, 1 changes and 2 deletes. The helpers add rows through these same requests and read the new
 * id from the table, which later edits use to name a row. The tests then check that rows not
 * named, and rows of another account, stay as they were.
 */
#include "accounts/devices_labels.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/user_admin_fixture.h"
#include "core/lib/json.h"

namespace vy {
namespace {

constexpr int64_t kOwner = 7200001;
constexpr int64_t kOther = 7200002;

class DevicesLabelsTest : public UserAdminTest {
protected:
    // Both helpers act as kOwner, so naming a row of kOther in the data tests that an id alone
    // gives no access to it.
    Value set_device(Value data) { return as_user(kOwner, sys_user_setdevice, std::move(data)); }
    Value set_label(Value data) { return as_user(kOwner, sys_user_setlabel, std::move(data)); }
    // The new id is read back by account and deviceid, so a test should use each deviceid only
    // once for an account or it may get the id of an older row.
    int64_t add_device(int64_t vyid, const std::string& deviceid) {
        as_user(vyid, sys_user_setdevice, Value::of({{"edittype", 0}, {"deviceid", deviceid}, {"devicename", deviceid}}));
        return numint(db().first("SELECT id FROM userdevice WHERE vyid = ? AND deviceid = ?", {vyid, deviceid}).row["id"]);
    }
    int64_t add_label(int64_t vyid, const std::string& content) {
        as_user(vyid, sys_user_setlabel, Value::of({{"edittype", 0}, {"labeltype", 1}, {"labelcontent", content}}));
        return numint(db().first("SELECT id FROM userlabel WHERE vyid = ? AND labelcontent = ?", {vyid, content}).row["id"]);
    }
    Value device(int64_t id) { return db().first("SELECT * FROM userdevice WHERE id = ?", {id}).row; }
};

TEST_P(DevicesLabelsTest, DeviceEditsActOnTheRowNamed) {
    const int64_t phone = add_device(kOwner, "phone");
    const int64_t laptop = add_device(kOwner, "laptop");
    const int64_t others = add_device(kOther, "other");
    Value edited = set_device(Value::of({{"id", laptop}, {"edittype", 1}, {"deviceid", "laptop-2"}, {"devicename", "new"}}));
    // The result is the number of rows changed: 1 here, and 0 below when the id belongs to another
    // account, which is not reported as an error.
    EXPECT_EQ(edited, Value::of({{"result", 1}, {"status", true}, {"vyid", kOwner}, {"edittype", 1}}));
    EXPECT_EQ(device(laptop)["deviceid"], Value("laptop-2"));
    EXPECT_EQ(numint(device(laptop)["istatus"]), 1);
    EXPECT_EQ(device(phone)["deviceid"], Value("phone")) << "the other device stays";
    EXPECT_EQ(set_device(Value::of({{"id", others}, {"edittype", 1}, {"deviceid", "mine"}}))["result"], Value(0));
    EXPECT_EQ(device(others)["deviceid"], Value("other")) << "another account's row is out of reach";

    // An edit without id is taken only when the account has a single device. With phone and laptop
    // both present it is refused with -1 and neither row changes.
    EXPECT_EQ(set_device(Value::of({{"edittype", 1}, {"deviceid", "both"}})),
              Value::of({{"result", false}, {"status", -1}, {"vyid", kOwner}}))
        << "without id, two devices are too many";
    EXPECT_EQ(device(phone)["deviceid"], Value("phone"));

    // Two devices are still present, so this delete finds its row by deviceid. It leaves phone as
    // the only device, which is what lets the next edit work without an id.
    EXPECT_EQ(set_device(Value::of({{"edittype", 2}, {"deviceid", "laptop-2"}}))["result"], Value(1));
    EXPECT_EQ(set_device(Value::of({{"edittype", 1}, {"deviceid", "only"}}))["result"], Value(1));
    EXPECT_EQ(device(phone)["deviceid"], Value("only")) << "without id, the only device";
    // An unknown edittype gives an empty value as the reply, not a record with an error status.
    EXPECT_EQ(set_device(Value::of({{"edittype", 7}})), Value());
    EXPECT_EQ(internal(sys_user_setdevice, Value::of({{"vyid", 0}, {"edittype", 0}})),
              Value::of({{"result", false}, {"status", -1}, {"vyid", 0}}));
}

TEST_P(DevicesLabelsTest, DeviceListPagesFromOne) {
    for (const char* id : {"d1", "d2", "d3"}) add_device(kOwner, id);
    Value first = as_user(kOwner, sys_user_getdevice, Value::of({{"page", 1}, {"pagesize", 2}}));
    // The request counts pages from 1 but the reply counts from 0, so page 1 comes back as 0.
    EXPECT_EQ(first["page"], Value(0));
    // The total is the number of rows on this page, not of all devices: 2 although the account has
    // three. Page 2 then starts at the third device, d3.
    EXPECT_EQ(first["total"], Value(2));
    EXPECT_EQ(first["userdevice"].seq_len(), 2u);
    EXPECT_EQ(first["userdevice"][1]["vyid"], Value(kOwner));
    Value second = as_user(kOwner, sys_user_getdevice, Value::of({{"page", 2}, {"pagesize", 2}}));
    EXPECT_EQ(second["userdevice"][1]["deviceid"], Value("d3"));
    EXPECT_EQ(as_user(kOwner, sys_user_getdevice, Value::of({{"page", 1}, {"pagesize", 0}}))["total"], Value(0));
    // A missing page has no default and throws, while a pagesize of 0 above is answered with an
    // empty page.
    EXPECT_THROW(as_user(kOwner, sys_user_getdevice, Value::of({{"pagesize", 2}})), std::runtime_error);
}

TEST_P(DevicesLabelsTest, LabelEditsAndDeletesByIdLeaveTheRest) {
    const int64_t work = add_label(kOwner, "work");
    const int64_t home = add_label(kOwner, "home");
    add_label(kOwner, "club");
    add_label(kOther, "theirs");
    EXPECT_EQ(set_label(Value::of({{"id", work}, {"edittype", 1}, {"labeltype", 4}, {"labelcontent", "office"}}))["result"],
              Value(1));
    Value labels = as_user(kOwner, sys_user_getlabel, Value::record());
    EXPECT_EQ(labels["total"], Value(3));
    EXPECT_EQ(labels["userlabel"][1]["labelcontent"], Value("office"));
    EXPECT_EQ(labels["userlabel"][1]["labeltype"], Value(4));
    EXPECT_EQ(labels["userlabel"][2]["labelcontent"], Value("home"));

    // Three labels are left here, so an edit without id is refused. A delete without id is not: it
    // takes all labels of the account.
    EXPECT_EQ(set_label(Value::of({{"edittype", 1}, {"labelcontent", "all"}}))["status"], Value(-1));
    EXPECT_EQ(set_label(Value::of({{"id", home}, {"edittype", 2}}))["result"], Value(1));
    EXPECT_EQ(as_user(kOwner, sys_user_getlabel, Value::record())["total"], Value(2)) << "the rest stay";
    // Home is already gone, so the two rows removed are office and club. The label of kOther must
    // survive this.
    EXPECT_EQ(set_label(Value::of({{"edittype", 2}}))["result"], Value(2)) << "without id, every label goes";
    EXPECT_EQ(as_user(kOwner, sys_user_getlabel, Value::record())["total"], Value(0));
    EXPECT_EQ(as_user(kOther, sys_user_getlabel, Value::record())["total"], Value(1));
}

TEST_P(DevicesLabelsTest, AnAccountKeepsAtMostTheSettingsRows) {
    set_setting("accounts", "max_labels", 2);
    add_label(kOwner, "one");
    add_label(kOwner, "two");
    // With the limit at 2 the third label is refused with -2, and the table keeps its two rows.
    EXPECT_EQ(set_label(Value::of({{"edittype", 0}, {"labelcontent", "three"}})),
              Value::of({{"result", false}, {"status", -2}, {"vyid", kOwner}}));
    EXPECT_EQ(count_rows("userlabel"), 2);
    set_setting("limits", "text_bytes", 8);
    // The id has 15 bytes against a limit of 8. This refusal has status false, not a negative
    // number, and writes no row.
    EXPECT_EQ(set_device(Value::of({{"edittype", 0}, {"deviceid", "far-too-long-id"}}))["status"], Value(false));
    EXPECT_EQ(count_rows("userdevice"), 0);
}

INSTANTIATE_TEST_SUITE_P(DevicesLabels, DevicesLabelsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
