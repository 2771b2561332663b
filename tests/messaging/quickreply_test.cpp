/*
 * Exercises quickreply_get and quickreply_set by sending operations as a given user and then
 * reading the quickreply table back. The fixture seeds two default rows owned by user 0. A user's
 * first read copies them, and later reads and writes work on those copies. The row count is
 * therefore the main evidence: 2 means only defaults, 4 means one user holds copies. The tests run
 * once per database label.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/lib/json.h"
#include "messaging/replies.h"
#include "messaging/replies_fixture.h"
#include "support/value_printer.h"

namespace vy {
namespace {

constexpr int64_t kUser = 5001, kOther = 5002;

class QuickReplyTest : public MessagingTablesTest {
protected:
    void SetUp() override {
        MessagingTablesTest::SetUp();
        // The rows belong to createvyid 0, which marks them as defaults rather than a user's own.
        // Their old fixed dates let a test tell a fresh copy from its source.
        for (const char* text : {"On my way", "Call you later"})
            ASSERT_TRUE(db().exec("INSERT INTO quickreply (sourcetype, sourceid, createvyid, replyid, replymsg, "
                                  "createdate, editdate, ispublic, isorg, status) VALUES (0, 0, 0, ?, ?, "
                                  "'2020-01-01 00:00:00', '2020-01-01 00:00:00', 0, 0, 0)",
                                  {vycuuid(), text})
                            .ok);
    }

    // The payload names kOther on purpose, whoever asks. The handler must take the owner from the
    // acting user, so a row with createvyid 5002 in the answer would mean the payload was
    // believed.
    Value get(int64_t vyid) { return as_user(vyid, "quickreply_get", Value::of({{"vyid", kOther}})); }
    Value set(int64_t vyid, Value data) { return as_user(vyid, "quickreply_set", std::move(data)); }

    // Keeps the order of the returned list, so comparing the result also checks the order of the
    // replies.
    std::vector<std::string> texts(const Value& list) {
        std::vector<std::string> out;
        for (const auto& [key, row] : list.as_record()) out.push_back(row["replymsg"].as_text());
        return out;
    }
    Value stored(const std::string& replyid) {
        return db().first("SELECT createvyid, replymsg, status FROM quickreply WHERE replyid = ?", {replyid}).row;
    }
};

TEST_P(QuickReplyTest, FirstReadCopiesTheDefaultsOnceAndAgainWhenAllAreGone) {
    Value first = get(kUser);
    EXPECT_EQ(first["code"], Value(0));
    Value list = first["replylist"];
    EXPECT_EQ(texts(list), (std::vector<std::string>{"On my way", "Call you later"}));
    std::set<std::string> ids;
    for (const auto& [key, row] : list.as_record()) {
        EXPECT_EQ(numint(row["createvyid"]), kUser);
        EXPECT_EQ(numint(row["status"]), 0);
        EXPECT_EQ(row["createdate"].as_text().size(), 19u);
        // A copy gets its own creation time; carrying over the default's 2020 date would fail
        // here.
        EXPECT_NE(row["createdate"], Value("2020-01-01 00:00:00"));
        ids.insert(row["replyid"].as_text());
    }
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(count_rows("quickreply"), 4);  // the defaults stay, the token user got the copies

    // Comparing whole rows, ids included, shows that the second read returns the stored copies
    // instead of making new ones.
    EXPECT_EQ(get(kUser)["replylist"], list);
    EXPECT_EQ(count_rows("quickreply"), 4);

    // With edittype 2 each copy is deleted, which takes the table from 4 rows back to the 2
    // defaults. The next read finds nothing owned by the user and copies again, giving 4.
    for (const std::string& id : ids)
        EXPECT_EQ(set(kUser, Value::of({{"edittype", 2}, {"replyid", id}}))["code"], Value(0));
    EXPECT_EQ(texts(get(kUser)["replylist"]), (std::vector<std::string>{"On my way", "Call you later"}));
    EXPECT_EQ(count_rows("quickreply"), 4);
}

TEST_P(QuickReplyTest, WritesOnlyTheUsersOwnRows) {
    // Without an edittype the call adds a row. The sent replyid is replaced by a new 36-character
    // one, and the sent vyid has no say in who owns the row.
    Value added = set(kUser, Value::of({{"replyid", "ignored"}, {"replymsg", "Be right back"}, {"vyid", kOther}}));
    EXPECT_EQ(added["code"], Value(0));
    EXPECT_EQ(added["replymsg"], Value("Be right back"));
    const std::string id = added["replyid"].as_text();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(numint(stored(id)["createvyid"]), kUser);

    // Editing or deleting another user's row still answers code 0, so the reply alone proves
    // nothing; the stored text has to be read back.
    Value foreign = set(kOther, Value::of({{"edittype", 1}, {"replyid", id}, {"replymsg", "hijacked"}}));
    EXPECT_EQ(foreign["code"], Value(0));
    EXPECT_EQ(set(kOther, Value::of({{"edittype", 2}, {"replyid", id}}))["code"], Value(0));
    EXPECT_EQ(stored(id)["replymsg"], Value("Be right back"));

    EXPECT_EQ(set(kUser, Value::of({{"edittype", 1}, {"replyid", id}, {"replymsg", "Back soon"}}))["code"], Value(0));
    EXPECT_EQ(stored(id)["replymsg"], Value("Back soon"));
    // The row holds status 1 once it has been edited, while copied defaults start at 0.
    EXPECT_EQ(numint(stored(id)["status"]), 1);

    // An edittype of 3 also deletes, but unlike 2 it requires a replymsg, as the missing-field
    // cases show.
    EXPECT_EQ(set(kUser, Value::of({{"edittype", 3}, {"replyid", id}, {"replymsg", "x"}}))["code"], Value(0));
    EXPECT_TRUE(stored(id).is_absent());
}

TEST_P(QuickReplyTest, RefusesMissingFields) {
    struct Case {
        Value data;
        Value reply;
    };
    // A missing replyid gives -2 and a missing or empty replymsg gives -3. With edittype 2 and no
    // fields at all the answer is -2, since a deletion of that kind needs just the id.
    const std::vector<Case> cases = {
        {Value::of({{"edittype", 1}, {"replymsg", "x"}}), Value::of({{"code", -2}, {"err", "replyid is null"}})},
        {Value::of({{"edittype", 2}}), Value::of({{"code", -2}, {"err", "replyid is null"}})},
        {Value::of({{"replymsg", ""}}), Value::of({{"code", -3}, {"err", "replymsg is null"}})},
        {Value::of({{"edittype", 1}, {"replyid", "r"}}), Value::of({{"code", -3}, {"err", "replymsg is null"}})},
        {Value::of({{"edittype", 3}, {"replyid", "r"}}), Value::of({{"code", -3}, {"err", "replymsg is null"}})},
    };
    for (const Case& c : cases) {
        Value reply = set(kUser, c.data);
        // The reply echoes cmd and op; dropping them leaves the code and error text to compare
        // exactly.
        reply.remove("cmd");
        reply.remove("op");
        EXPECT_EQ(reply, c.reply) << json_write(c.data);
    }
    // Still the two defaults: a refused write neither adds a row nor triggers the copying that a
    // read does.
    EXPECT_EQ(count_rows("quickreply"), 2);

    Value nobody = Value::of({{"code", -1}, {"err", "vyid is null"}, {"cmd", "fun"}, {"op", "quickreply_get"}});
    // An internal call has no logged-in user to fall back on, so a vyid of 0 counts as missing,
    // just like an absent one.
    EXPECT_EQ(internal("quickreply_get", Value::of({{"vyid", 0}})), nobody);
    EXPECT_EQ(internal("quickreply_set", Value::of({{"replymsg", "x"}}))["code"], Value(-1));
    EXPECT_EQ(count_rows("quickreply"), 2);
}

TEST_P(QuickReplyTest, AFailedStatementIsReported) {
    // Dropping the table makes the update itself fail, which is reported as -1 with the sent
    // fields echoed, unlike an update that matches no row and answers 0.
    db().exec("DROP TABLE quickreply");
    Value reply = set(kUser, Value::of({{"edittype", 1}, {"replyid", "r"}, {"replymsg", "x"}}));
    EXPECT_EQ(reply["code"], Value(-1));
    EXPECT_EQ(reply["err"], Value("操作失败"));
    EXPECT_EQ(reply["replyid"], Value("r"));
    EXPECT_EQ(reply["replymsg"], Value("x"));
}

// TEST_P bodies run only through this instantiation, once for each database label.
INSTANTIATE_TEST_SUITE_P(QuickReply, QuickReplyTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
