/*
 * Logs users in and out through the dispatch table and watches the cached online list, which
 * logins extend and logouts shorten. The token payload returned by a login serves as the token
 * user of the later logout, so log_in comes first in most tests. A logout takes the user off the
 * list but leaves the online record in the cache.
 */
#include "accounts/logout.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "accounts/login_fixture.h"

namespace vy {
namespace {

constexpr int64_t kFirstUser = 4000300;

class Logout : public LoginFixture {
protected:
    // Logs the users kFirstUser, kFirstUser + 1, ... in and gives their token payloads.
    std::vector<Value> log_in(int count) {
        // Users log in one after another, so the online list holds key(0), key(1) and so on in
        // that order, which the expected lists rely on.
        std::vector<Value> users;
        for (int i = 0; i < count; ++i) {
            int64_t vyid = kFirstUser + i;
            add_account(vyid, "137000003" + std::to_string(10 + i));
            Value reply = password_login(vyid);
            EXPECT_EQ(reply["code"], Value(0)) << json_write(reply);
            users.push_back(reply["data"]);
        }
        return users;
    }
    Value logout(const Value* tokenuser, Road road = Road::Gateway) {
        return run("logoutfortype", Value::record(), road, tokenuser);
    }
    static Value success() {
        return Value::of({{"code", 0}, {"msg", "logout success"}, {"cmd", "fun"}, {"op", "logoutfortype"}});
    }
    static std::string key(int i) { return "VYID" + std::to_string(kFirstUser + i); }
};

TEST_P(Logout, WithoutATokenUserItRefuses) {
    log_in(1);
    Value refused = Value::of({{"code", -1}, {"msg", "logout error"}, {"cmd", "fun"}, {"op", "logoutfortype"}});
    EXPECT_EQ(logout(nullptr), refused);
    // The internal road gets no exception: without a token user there is nobody to take off the
    // list.
    EXPECT_EQ(logout(nullptr, Road::Internal), refused);
    EXPECT_EQ(online_list(), Value::list({key(0)}));
}

TEST_P(Logout, RemovesOnlyTheCallerAndKeepsTheOnlineRecord) {
    std::vector<Value> users = log_in(3);
    EXPECT_EQ(logout(&users[1]), success());
    EXPECT_EQ(online_list(), Value::list({key(0), key(2)}));
    EXPECT_EQ(logout(&users[1]), success()) << "a repeated logout";
    EXPECT_EQ(online_list(), Value::list({key(0), key(2)}));

    Value cached = cached_json(key(1));
    EXPECT_EQ(numint(cached["vyid"]), kFirstUser + 1) << "the online record stays";

    EXPECT_EQ(password_login(kFirstUser + 1)["code"], Value(0));
    EXPECT_EQ(online_list(), Value::list({key(0), key(2), key(1)})) << "a new login puts the user back";
}

TEST_P(Logout, WithNoOnlineListAnswersSuccessAndWritesNone) {
    // Built by hand because a real login would create the list that must be missing here.
    Value tokenuser = Value::of({{"vyid", kFirstUser}, {"user", key(0)}});
    EXPECT_EQ(logout(&tokenuser), success());
    EXPECT_TRUE(online_list().is_absent());
}

TEST_P(Logout, ConcurrentLogoutsAndLoginsLoseNoEntry) {
    constexpr int kUsers = 16;
    std::vector<Value> users = log_in(kUsers);
    std::vector<std::thread> calls;
    for (int i = 0; i < kUsers; ++i)
        calls.emplace_back([&, i] {
            // Even users leave while odd ones, already online, log in again and so keep their
            // places. Whatever the thread order, the odd keys must remain in ascending order.
            if (i % 2 == 0)
                logout(&users[i]);
            else
                password_login(kFirstUser + i);
        });
    for (std::thread& t : calls) t.join();
    Value expected = Value::record();
    for (int i = 1; i < kUsers; i += 2) expected.push(key(i));
    EXPECT_EQ(online_list(), expected);
}

INSTANTIATE_TEST_SUITE_P(Logout, Logout, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
