/*
 * Checks how one-time codes are drawn, issued, checked and used up. The issue and check calls take
 * the current time as an argument, so the tests move through minutes and days without waiting.
 * Most database tests loop over the table from code_kinds(), which puts the SMS and mail functions
 * behind one signature, and run the same steps on both. Within a test the steps build on each
 * other through the stored code row and the wrong tries counted so far, so their order matters.
 */
#include "accounts/codes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/schema.h"
#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy {
namespace {

// Seconds since the epoch of a local time.
int64_t local(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies; the zero left by the
    // initializer would claim standard time and could shift summer dates by an hour.
    t.tm_isdst = -1;
    return int64_t(std::mktime(&t));
}

// A fixed instant instead of the real clock makes ages such as kNoon + 299 exact, however slowly
// the test runs.
const int64_t kNoon = local(2024, 3, 5, 12, 0, 0);

// A first digit other than 0 means four-digit codes run from 1000 to 9999, so a code keeps its
// length even when handled as a number. Were all digits drawn evenly, about one code in ten would
// start with 0, and 2000 draws would show it.
TEST(CodesDraw, EveryCodeHasItsDigits) {
    for (int digits : {4, 6, 8}) {
        for (int i = 0; i < 2000; ++i) {
            std::string code = draw_code(digits);
            ASSERT_EQ(code.size(), size_t(digits)) << code;
            ASSERT_NE(code.front(), '0') << code;
            ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
        }
    }
}

// The SMS and the mail codes follow one rule; every case runs on both.
struct CodeKind {
    const char* name;
    // Pasted into SQL by rows_of, so it has to be a plain table name.
    const char* table;
    // The arguments are recipient, code and the time of issue.
    std::function<DbResult(Database&, const std::string&, const std::string&, int64_t)> issue;
    // The time is that of the check; the final flag says whether a passing check also deletes the
    // code.
    std::function<CodeCheck(Database&, const std::string&, const std::string&, int64_t, bool)> check;
};

std::vector<CodeKind> code_kinds() {
    return {{"sms", "smscode",
             [](Database& db, const std::string& to, const std::string& code, int64_t now) {
                 // Type 0 is fixed here because mail codes take no type and both kinds need the
                 // same signature.
                 return issue_sms_code(db, to, code, 0, now);
             },
             [](Database& db, const std::string& to, const std::string& code, int64_t now, bool use_up) {
                 // The last parameter, the wanted code type, is left at its default, so the shared
                 // tests ask for no particular type.
                 return check_sms_code(db, to, code, now, use_up, kWrongCodesDefault);
             }},
            {"mail", "smailcode", issue_mail_code,
             [](Database& db, const std::string& to, const std::string& code, int64_t now, bool use_up) {
                 return check_mail_code(db, to, code, now, use_up, kWrongCodesDefault);
             }}};
}

class CodesTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), accounts_tables());
    }
    // Counts the rows of all recipients together, so tests with several recipients expect the sum.
    int64_t rows_of(const CodeKind& kind) {
        return numint(db().first(std::string("SELECT COUNT(*) AS n FROM ") + kind.table).row["n"]);
    }
};

TEST_P(CodesTest, IssuingReplacesTheLiveCode) {
    for (const CodeKind& kind : code_kinds()) {
        ASSERT_TRUE(kind.issue(db(), "to-a", "1111", kNoon).ok) << kind.name;
        ASSERT_TRUE(kind.issue(db(), "to-a", "2222", kNoon + 10).ok) << kind.name;
        ASSERT_TRUE(kind.issue(db(), "to-b", "1111", kNoon + 10).ok) << kind.name;
        // Three issues leave two rows: the second code of to-a took the place of the first, and
        // to-b has its own.
        EXPECT_EQ(rows_of(kind), 2) << kind.name;
        // 1111 is live for to-b at this moment, so this passes only if the lookup goes by
        // recipient as well as code.
        EXPECT_EQ(kind.check(db(), "to-a", "1111", kNoon + 20, false).verdict, CodeVerdict::NotFound) << kind.name;
        EXPECT_TRUE(kind.check(db(), "to-a", "2222", kNoon + 20, false).ok()) << kind.name;
        EXPECT_TRUE(kind.check(db(), "to-b", "1111", kNoon + 20, false).ok()) << kind.name;
    }
}

// A code is valid while its age is below 300 seconds: 299 still passes, 300 does not.
TEST_P(CodesTest, AgeCountsWholeSecondsWithTheDate) {
    struct Case {
        const char* name;
        int64_t issued;
        int64_t checked;
        CodeVerdict verdict;
    };
    // The last two cases need the date. From 23:59 to 00:01 is 120 seconds, though the clock time
    // runs backwards; from 10:00 to 10:02 the next day is 86520 seconds, which would look like 120
    // if the date were ignored.
    const std::vector<Case> cases = {
        {"just issued", kNoon, kNoon, CodeVerdict::Valid},
        {"299 seconds", kNoon, kNoon + 299, CodeVerdict::Valid},
        {"300 seconds", kNoon, kNoon + 300, CodeVerdict::Expired},
        {"across midnight, 120 seconds", local(2024, 3, 5, 23, 59, 0), local(2024, 3, 6, 0, 1, 0), CodeVerdict::Valid},
        {"yesterday at the same hour and two minutes", local(2024, 3, 4, 10, 0, 0), local(2024, 3, 5, 10, 2, 0),
         CodeVerdict::Expired},
    };
    for (const CodeKind& kind : code_kinds()) {
        for (const Case& c : cases) {
            // Each case issues anew, which replaces a code that an expired case left behind.
            kind.issue(db(), "to", "4321", c.issued);
            CodeCheck check = kind.check(db(), "to", "4321", c.checked, true);
            EXPECT_EQ(check.verdict, c.verdict) << kind.name << ": " << c.name;
            EXPECT_EQ(std::string(check.message()), c.verdict == CodeVerdict::Valid     ? ""
                                                    : c.verdict == CodeVerdict::Expired ? "scode is timeout"
                                                                                        : "scode not found")
                << kind.name << ": " << c.name;
        }
    }
}

TEST_P(CodesTest, UsingUpDeletesTheCodeAndCheckingAloneKeepsIt) {
    for (const CodeKind& kind : code_kinds()) {
        kind.issue(db(), "to", "5555", kNoon);
        // Checking without use lets a caller test a code early and still spend it in a later step.
        EXPECT_TRUE(kind.check(db(), "to", "5555", kNoon + 1, false).ok()) << kind.name;
        EXPECT_TRUE(kind.check(db(), "to", "5555", kNoon + 2, true).ok()) << kind.name;
        // The same code one second later is unknown, not expired, because its row is gone.
        EXPECT_EQ(kind.check(db(), "to", "5555", kNoon + 3, true).verdict, CodeVerdict::NotFound) << kind.name;
        EXPECT_EQ(rows_of(kind), 0) << kind.name;
    }
}

TEST_P(CodesTest, FiveWrongTriesUseTheCodesUpUntilTheNextIssue) {
    for (const CodeKind& kind : code_kinds()) {
        kind.issue(db(), "to", "7777", kNoon);
        // Four wrong tries are one short of the limit, so the right code must still pass on the
        // next line.
        for (int i = 0; i < 4; ++i) kind.check(db(), "to", "0000", kNoon + 1, true);
        EXPECT_TRUE(kind.check(db(), "to", "7777", kNoon + 2, false).ok()) << kind.name << ": after four wrong tries";
        // An empty code counts as a wrong try as well. It is the fifth, so the right code is
        // refused afterwards and its row is gone.
        kind.check(db(), "to", "", kNoon + 3, true);
        EXPECT_EQ(kind.check(db(), "to", "7777", kNoon + 4, true).verdict, CodeVerdict::NotFound) << kind.name;
        EXPECT_EQ(rows_of(kind), 0) << kind.name;

        // Past the window of the phone's wrong tries, a new code starts a fresh count.
        const int64_t later = kNoon + kWrongCodesDefault.seconds;
        // The last wrong try was at kNoon + 3, so later + 5 lies two seconds past its window.
        kind.issue(db(), "to", "8888", later + 5);
        // Had the earlier five tries still counted, these four would leave the new code unusable.
        for (int i = 0; i < 4; ++i) kind.check(db(), "to", "0000", later + 6, true);
        EXPECT_TRUE(kind.check(db(), "to", "8888", later + 7, true).ok()) << kind.name << ": the count starts again";
    }
}

TEST_P(CodesTest, AgedRightCodesAndMissingCodesCountNoWrongTry) {
    for (const CodeKind& kind : code_kinds()) {
        // Six tries are more than the limit of five, yet with no code issued there is nothing to
        // guess and no row may appear.
        for (int i = 0; i < 6; ++i) kind.check(db(), "to", "1234", kNoon, true);
        EXPECT_EQ(rows_of(kind), 0) << kind.name << ": a try without a code writes nothing";

        kind.issue(db(), "to", "1234", kNoon);
        // The code is right but 400 seconds old. All six answers must stay Expired: a counted try
        // would use the code up by the fifth and turn the answer into NotFound.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(kind.check(db(), "to", "1234", kNoon + 400, true).verdict, CodeVerdict::Expired) << kind.name;
        // The aged code is still the phone's live code; four wrong tries leave a fresh one usable.
        kind.issue(db(), "to", "4321", kNoon + 500);
        for (int i = 0; i < 4; ++i) kind.check(db(), "to", "0000", kNoon + 501, true);
        EXPECT_TRUE(kind.check(db(), "to", "4321", kNoon + 502, true).ok()) << kind.name;
    }
}

TEST_P(CodesTest, ConcurrentUsesOfOneCodePassOnce) {
    for (const CodeKind& kind : code_kinds()) {
        kind.issue(db(), "to", "2468", kNoon);
        // Threads only add to this counter; the assertion waits until after the joins, when the
        // total is final.
        std::atomic<int> passed{0};
        std::vector<std::thread> users;
        for (int i = 0; i < 8; ++i)
            users.emplace_back([&] {
                // Finding the code and deleting it must act as one step. If two threads could both
                // find the row before either deleted it, more than one would pass.
                if (kind.check(db(), "to", "2468", kNoon + 1, true).ok()) ++passed;
            });
        // The joins must stay inside the loop, because the threads hold references to kind and
        // passed.
        for (std::thread& t : users) t.join();
        EXPECT_EQ(passed.load(), 1) << kind.name;
    }
}

TEST_P(CodesTest, TheCodeTypeIsStoredWithTheCode) {
    issue_sms_code(db(), "to", "1357", 1, kNoon);
    issue_sms_code(db(), "other", "1357", 0, kNoon);
    EXPECT_EQ(numint(db().first("SELECT codetype FROM smscode WHERE sphone = 'to'").row["codetype"]), 1);
    EXPECT_EQ(numint(db().first("SELECT codetype FROM smscode WHERE sphone = 'other'").row["codetype"]), 0);
    // The stored date comes from the time passed in, as local time text, and not from the
    // machine's clock.
    EXPECT_EQ(db().first("SELECT createdate FROM smscode WHERE sphone = 'to'").row["createdate"],
              Value(local_time_text(std::time_t(kNoon))));
}

// A check that asks for a type passes only codes of that type; the right code of another type
// is no wrong try, and an aged code of the type is still told as aged.
TEST_P(CodesTest, ACheckOfOneTypeFindsOnlyCodesOfThatType) {
    issue_sms_code(db(), "typed", "2468", 1, kNoon);
    issue_sms_code(db(), "untyped", "2468", 0, kNoon);
    EXPECT_TRUE(check_sms_code(db(), "typed", "2468", kNoon + 1, false, kWrongCodesDefault, 1).ok());
    // At exactly 300 seconds the type still matches, so the answer is Expired and not NotFound.
    EXPECT_EQ(check_sms_code(db(), "typed", "2468", kNoon + 300, false, kWrongCodesDefault, 1).verdict,
              CodeVerdict::Expired);
    EXPECT_EQ(check_sms_code(db(), "untyped", "2468", kNoon + 1, false, kWrongCodesDefault, 1).verdict,
              CodeVerdict::NotFound);
    // The refusal above came from the type alone, so the wrong-try counter of the row must still
    // be 0.
    EXPECT_EQ(numint(db().first("SELECT wrongtries FROM smscode WHERE sphone = 'untyped'").row["wrongtries"]), 0);
    // Without a wanted type the same code passes, which shows that the refused check left it
    // usable.
    EXPECT_TRUE(check_sms_code(db(), "untyped", "2468", kNoon + 2, true, kWrongCodesDefault).ok());
}

INSTANTIATE_TEST_SUITE_P(Codes, CodesTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
