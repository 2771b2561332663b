/*
 * Checks how a room file's members are split into those who have it and those who do not, and how
 * a download report moves them. The fixture stores one room message with five members at delivery
 * statuses 0 to 3. The tests then ask get_file_status or report through setloadfilestatus as a
 * chosen user, and read the reply or the message rows. Reports write the same statuses that the
 * query later reads, so the last test checks one through the other.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/lib/json.h"
#include "messaging/replies.h"
#include "messaging/replies_fixture.h"
#include "support/value_printer.h"

namespace vy {
namespace {

constexpr int64_t kSender = 6001, kRoom = 810;
const std::string kFileMessage = "m-file";

class FileStatusTest : public MessagingTablesTest {
protected:
    // The base SetUp has to come first, since the rows below need its tables. The sender gets no
    // delivery row, so 6001 is expected in neither list.
    void SetUp() override {
        MessagingTablesTest::SetUp();
        add_user(kSender, "Sender");
        add_member(kRoom, kSender);
        add_room_message(kFileMessage, kSender, kRoom, "/file/report.pdf", 0);
        // Members at each delivery status; 6099 has no account row.
        const std::vector<std::pair<int64_t, int64_t>> members = {{6010, 0}, {6011, 1}, {6012, 2}, {6013, 3}, {6099, 3}};
        for (const auto& [vyid, status] : members) {
            // 6099 gets a membership and a delivery but no account, which lets a test see an entry
            // without name and avatar.
            if (vyid != 6099) add_user(vyid, "Member " + std::to_string(vyid), "/m" + std::to_string(vyid) + ".png");
            add_member(kRoom, vyid);
            add_delivery(kFileMessage, kSender, kRoom, vyid, status);
        }
    }

    // The asking user is the first argument; msgid is overwritten, so the data cannot choose
    // another message here.
    Value file_status(int64_t vyid, Value data) {
        data.set("msgid", kFileMessage);
        return as_user(vyid, "get_file_status", std::move(data));
    }

    // Collects ids into a set, so the order of the entries does not matter to the tests.
    static std::set<int64_t> members_of(const Value& list) {
        std::set<int64_t> out;
        for (const auto& [key, entry] : list.as_record()) out.insert(numint(entry["tovyid"]));
        return out;
    }
};

TEST_P(FileStatusTest, SplitsTheMembersBySeenOrDownloaded) {
    struct Case {
        Value status;
        std::set<int64_t> done, pending;
    };
    // An absent status counts as 2 and splits at delivery status 2, so 6012 is done. Both 3 and
    // "1" split at 3, which moves 6012 to the pending side.
    const std::vector<Case> cases = {
        {Value(), {6012, 6013, 6099}, {6010, 6011}},
        {Value(2), {6012, 6013, 6099}, {6010, 6011}},
        {Value(3), {6013, 6099}, {6010, 6011, 6012}},
        {Value("1"), {6013, 6099}, {6010, 6011, 6012}},
    };
    for (const Case& c : cases) {
        Value reply = file_status(kSender, Value::of({{"status", c.status}}));
        EXPECT_EQ(reply["code"], Value(0));
        EXPECT_EQ(reply["msgid"], Value(kFileMessage));
        // The reply gives the status as asked, in number form: "1" comes back as 1, although it
        // splits like 3.
        EXPECT_EQ(reply["status"], Value(c.status.is_absent() ? 2 : numint(c.status)));
        EXPECT_EQ(members_of(reply["sdownlist"]), c.done) << json_write(c.status);
        EXPECT_EQ(members_of(reply["snodownlist"]), c.pending) << json_write(c.status);
    }
}

TEST_P(FileStatusTest, EntriesCarryTheMembersAccount) {
    Value reply = file_status(kSender, Value::of({{"status", 3}}));
    for (const auto& [key, entry] : reply["sdownlist"].as_record()) {
        if (numint(entry["tovyid"]) == 6013) {
            EXPECT_EQ(entry["svyname"], Value("Member 6013"));
            EXPECT_EQ(entry["avatar"], Value("/m6013.png"));
        } else {
            EXPECT_TRUE(entry["svyname"].is_absent());
            EXPECT_TRUE(entry["avatar"].is_absent());
        }
        // With an account an entry has three fields; without one it has tovyid alone, the other
        // keys being left out.
        EXPECT_EQ(entry.size(), numint(entry["tovyid"]) == 6013 ? 3u : 1u);
    }
}

TEST_P(FileStatusTest, OnlyTheSenderAndMembersMayAsk) {
    EXPECT_EQ(file_status(6011, Value())["code"], Value(0));
    // Out of the room, the sender may still ask, because having sent the message is enough.
    db().exec("DELETE FROM roomuser WHERE vyid = ?", {kSender});
    EXPECT_EQ(file_status(kSender, Value())["code"], Value(0));
    Value refused = Value::of({{"code", -403}, {"msg", "permission denied"}, {"cmd", "fun"}, {"op", "get_file_status"}});
    // 6500 is not a member and names the sender in the data; the refusal shows that the caller
    // counts, not the vyid field.
    EXPECT_EQ(file_status(6500, Value::of({{"vyid", kSender}})), refused);
    // An unknown message gets the same refusal as a forbidden one.
    EXPECT_EQ(as_user(kSender, "get_file_status", Value::of({{"msgid", "no-such-message"}})), refused);
}

TEST_P(FileStatusTest, ADownloadReportRaisesTheMessageButNeverLowersIt) {
    add_direct("d-file", kSender, 6010, "/file/a.zip");
    add_direct("d-recalled", kSender, 6010, "/file/b.zip");
    // Puts both stored rows at 4, above the 3 that a download report sets.
    db().exec("UPDATE message SET status = 4 WHERE msgid = 'd-recalled'");
    // The data names 6013 whoever reports. The room check below finds 6011 moved, so the report
    // counts for the caller.
    auto report = [&](int64_t vyid, const std::string& msgid, const Value& msgtype) {
        return as_user(vyid, "setloadfilestatus",
                       Value::of({{"code", "f1"}, {"msgid", msgid}, {"msgtype", msgtype}, {"vyid", 6013}}));
    };
    // A direct message has two rows; ordering by sendtype keeps the result stable.
    auto direct_statuses = [&](const std::string& msgid) {
        std::vector<int64_t> statuses;
        for (const Value& row : db().rowsa("SELECT status FROM message WHERE msgid = ? ORDER BY sendtype", {msgid}))
            statuses.push_back(numint(row["status"]));
        return statuses;
    };

    EXPECT_EQ(report(6010, "d-file", "0")["result"], Value(0));
    EXPECT_EQ(direct_statuses("d-file"), (std::vector<int64_t>{3, 3}));
    EXPECT_EQ(report(6010, "d-recalled", 0)["result"], Value(0));
    EXPECT_EQ(direct_statuses("d-recalled"), (std::vector<int64_t>{4, 4}));

    // With msgtype 1 the report goes to the room delivery: 6011 rises from 1 to 3, while 6012
    // stays at 2 and so is missing from the list below.
    EXPECT_EQ(report(6011, kFileMessage, 1)["result"], Value(0));
    Value downloaded = file_status(kSender, Value::of({{"status", 3}}));
    EXPECT_EQ(members_of(downloaded["sdownlist"]), (std::set<int64_t>{6011, 6013, 6099}));
}

INSTANTIATE_TEST_SUITE_P(FileStatus, FileStatusTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
