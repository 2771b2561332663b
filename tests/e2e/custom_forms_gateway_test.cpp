// Form definitions through the gateway on each test database: storage slots by type and
// rank, default lengths, the token's user as creator, and a failing field row (a test
// trigger) that leaves nothing of the form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/content_node.h"
#include "support/refusing_trigger.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Saves form definitions through the custom module and checks what the node stored: one row for
// the form and one per field, tied together by the form's sid. save() sends each request as the
// same ordinary user, field() builds one entry of the field list, and the rows are then read
// directly from the database. The second test depends on its order, as its later counts include
// the two forms saved at its start.
constexpr int64_t kUser = 6100101;

class CustomFormsGateway : public ContentNode {
protected:
    Value save(Value fields) { return call("custom", "setcustomtable", kUser, std::move(fields)); }
    // A null length stands for one the user did not fill in. The default value is derived from the
    // name, so a value stored with the wrong field would be noticed.
    static Value field(const std::string& name, const std::string& type, Value length = Value()) {
        return Value::of(
            {{"clmname", name}, {"clmtype", type}, {"clmlen", length}, {"clmdefvalue", "d-" + name}, {"clmorder", 3}});
    }
};

TEST_P(CustomFormsGateway, FieldsGetSlotsByTypeAndRankAndTheFormItsCreator) {
    // The list mixes lengths that are null, 0, a number and numeric text, and ends with "x", a
    // type outside the s, i and d that get numbered slots. The vyid of 999 must be ignored in
    // favour of the token's user.
    Value reply =
        save(Value::of({{"tbname", "visits"},
                        {"tbtitle", "Visits"},
                        {"tbtype", 2},
                        {"vyid", 999},
                        {"tbinfo", "who came"},
                        {"clmlist", Value::list({field("a", "s"), field("b", "i", 0), field("c", "s", 20),
                                                 field("d", "d"), field("e", "i", "35"), field("f", "x")})}}));
    EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", true}}));

    std::vector<Value> forms = rows(
        "SELECT sid, tbname, tbtitle, vyid, tbtype, tbinfo, tblogo, status "
        "FROM customtabledefine");
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(numint(forms[0]["vyid"]), kUser) << "the token's user, whatever the request says";
    EXPECT_EQ(forms[0]["tbname"], Value("visits"));
    EXPECT_EQ(numint(forms[0]["tbtype"]), 2);
    EXPECT_EQ(forms[0]["tbinfo"], Value("who came"));
    EXPECT_EQ(forms[0]["tblogo"], Value("")) << "empty when absent";
    EXPECT_EQ(numint(forms[0]["status"]), 0);

    // Slots count separately per type: "a" and "c" are the first and second "s" field, so they get
    // sfield0 and sfield1, although "b" stands between them. The type "x" gets the unnumbered
    // xfield. A length that is null or 0 becomes 60, and the text "35" becomes 35.
    struct Slot {
        const char* name;
        const char* slot;
        int64_t length;
    } expected[] = {{"a", "sfield0", 60}, {"b", "ifield0", 60}, {"c", "sfield1", 20},
                    {"d", "dfield0", 60}, {"e", "ifield1", 35}, {"f", "xfield", 60}};
    std::vector<Value> fields = rows(
        "SELECT tbid, clmname, clmfield, clmtype, clmlen, clmdefvalue, clmorder, status FROM customtabledefineclm", {});
    // Must stop the test on a mismatch, since fields[0] is read below.
    ASSERT_EQ(fields.size(), std::size(expected));
    for (const Slot& slot : expected) {
        SCOPED_TRACE(slot.name);
        // The query has no ORDER BY, so rows are found by name rather than by position.
        auto row = std::find_if(fields.begin(), fields.end(),
                                [&](const Value& r) { return r["clmname"] == Value(slot.name); });
        ASSERT_NE(row, fields.end());
        // The field row points to its form by the form's sid.
        EXPECT_EQ((*row)["tbid"], forms[0]["sid"]);
        EXPECT_EQ((*row)["clmfield"], Value(slot.slot));
        EXPECT_EQ(numint((*row)["clmlen"]), slot.length);
        EXPECT_EQ((*row)["clmdefvalue"], Value(std::string("d-") + slot.name));
        EXPECT_EQ(numint((*row)["clmorder"]), 3);
        EXPECT_EQ(numint((*row)["status"]), 0);
    }
    EXPECT_EQ(fields[0]["clmtype"].is_text(), true) << "the type letter is stored as text";
}

TEST_P(CustomFormsGateway, AnEmptyListStoresTheFormAloneAndAFailingFieldLeavesNothing) {
    // An empty field list and, below, an absent one both store the form without fields.
    EXPECT_EQ(save(Value::of({{"tbname", "bare"}, {"clmlist", Value::record()}})),
              Value::of({{"result", 0}, {"status", true}}));
    EXPECT_EQ(save(Value::of({{"tbname", "none"}})), Value::of({{"result", 0}, {"status", true}}));
    EXPECT_EQ(count("customtabledefine"), 2);
    EXPECT_EQ(count("customtabledefineclm"), 0);

    // From here on the database itself refuses a field row named "boom", so the failure happens in
    // the middle of a save.
    refuse_inserts(db(), "customtabledefineclm", "clmname", "boom");
    // The refused field stands second: "fine" and the form row precede it and have to be undone
    // with it. The reply names the field that failed.
    EXPECT_EQ(save(Value::of({{"tbname", "broken"},
                              {"clmlist", Value::list({field("fine", "s"), field("boom", "i"), field("late", "d")})}})),
              Value::of({{"result", -2}, {"status", false}, {"errorfield", "boom"}}));
    EXPECT_EQ(count("customtabledefine"), 2) << "no form row left";
    EXPECT_EQ(count("customtabledefineclm"), 0);

    // A name of 70000 characters is refused with -413, whether it is the form's or a field's.
    std::string long_name(70000, 'n');
    EXPECT_EQ(save(Value::of({{"tbname", long_name}}))["result"], Value(-413));
    EXPECT_EQ(save(Value::of({{"tbname", "t"}, {"clmlist", Value::list({field(long_name, "s")})}}))["result"],
              Value(-413));
    // Still the two forms from the start, so neither oversized request left a form row.
    EXPECT_EQ(count("customtabledefine"), 2);
}

INSTANTIATE_TEST_SUITE_P(CustomFormsGateway, CustomFormsGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
